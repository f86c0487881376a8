// The scanner notification: each delivery writes a scanned image, its length and the value,
// status and detail of its header into the application's variables, waits while a command holds
// scan data back, hands the image to the extended-scanner intake when that mode is on, calls the
// application's target, keeps the image for a re-read when its scan asked for that, and then
// ends the scan it belongs to, which gives back the port lock the scan kept.
#pragma once

#include "KrvStmApi.h"
#include "api/CCallbackReadBack.h"
#include "api/XscnSettings.h"
#include "imaging/CExScanData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krv {

// The application's variables of a scanner notification: the buffer holds `*size` bytes at
// registration.
struct CCallbackScannerVariables {
  std::uint32_t* size;
  std::uint8_t* buffer;
  std::uint8_t* value;
  std::uint8_t* status;
  std::uint8_t* detail;
};

class CCallbackScanner final : public CCallbackReadBack {
public:
  using Variables = CCallbackScannerVariables;

  // One scanner data block as the printer sent it: the 46-byte header and the image after it,
  // all of it copied.
  class CEventScanner : public CEvent {
  public:
    CEventScanner(CExScanData::Ticket t, std::vector<std::uint8_t> bytes) : ticket(t), block(std::move(bytes)) {}
    CExScanData::Ticket ticket; // the scan or re-read this block ends
    std::vector<std::uint8_t> block;
  };

  CCallbackScanner(int handle, std::string portName, const ReadBackTarget& target, const Variables& variables,
                   std::shared_ptr<CExScanData> scan, const XscnSettings* xscn);

  // Posts a copy of the `size` bytes of `block` for the read `ticket`. When there is no memory
  // for the copy, its header alone is posted (an empty result), so the read still ends.
  bool PostEvent(CExScanData::Ticket ticket, const std::uint8_t* block, std::uint64_t size);

protected:
  std::intptr_t Notify(CEvent& record) override;

private:
  const Variables variables_;
  const std::uint32_t capacity_; // the size variable's value at registration
  const std::shared_ptr<CExScanData> scan_;
  const XscnSettings* const xscn_;
};

} // namespace krv
