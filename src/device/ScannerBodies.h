// The work of the scanning exports, made of the scanner's device operations with the waits a
// scan needs: starting a scan, reading an image again, listing the scanner's images, clamping
// the document and the pre-scan.
#pragma once

#include "imaging/CExScanData.h"

#include <cstdint>

namespace krv {

class CPosAgent;

// Starts the scan `ticket` of `scan` (its busy flag is set) for the 16-bit image `id`, on the
// remembered scan unit: the paper chosen (mode 16) and the document clamped, then the document
// path must be clear (mode 16: by the clamp status; other modes: status bit 25 clear within
// waitSeconds, 0 meaning 30 s), else the request is cancelled and the result is -300 (or the
// cancel's failure); the scan's request (id, storeOption as its request kind) is recorded and
// the scan sent. On 0 the scan's port lock is parked in `scan` and stays locked; on a failure
// the caller ends the read, which gives back any lock parked for it.
std::int32_t ScnReadImageBody(CPosAgent& agent, CExScanData& scan, CExScanData::Ticket ticket, std::uint16_t id,
                              std::uint32_t mode, std::uint32_t waitSeconds, std::uint32_t extraLength,
                              const std::uint8_t* extraData, std::uint32_t storeOption);

// Reads image `id` again for the re-read `ticket`: from the image list when it holds the image
// (*size in: the buffer's capacity, out: the image's length; status bit 6 when it was cut),
// with nothing sent; else the printer is asked to send it again and the port stays locked
// until the image has been delivered for this read (0), the read ended without it (-80: the
// read counts as accepted once the request went out, so a printer that stops responding ends
// it), or `timeout` ms passed (-70). The re-sent image reaches the caller's variables through its
// delivery, not through this function.
std::int32_t ScnRetransmissionImageBody(CPosAgent& agent, CExScanData& scan, CExScanData::Ticket ticket, std::uint16_t id,
                                        std::uint32_t* size, std::uint8_t* buffer, std::uint8_t* value, std::uint8_t* status,
                                        std::uint8_t* detail, std::uint32_t timeout);

// The ids of the images the scanner holds: *count in: the capacity of `ids`, out: their number.
// -140 when there are more than the capacity (those that fit are written).
std::int32_t ScnGetImageListBody(CPosAgent& agent, std::uint16_t* count, std::uint16_t* ids);

// Clamps the document on the remembered unit; unit '1' chooses its paper first.
std::int32_t ScnClampPaperBody(CPosAgent& agent, CExScanData& scan);

// Prepares the scanner, then the pre-scan with its two values.
std::int32_t ScnPreScanBody(CPosAgent& agent, std::uint8_t* value1, std::int8_t* value2);

} // namespace krv
