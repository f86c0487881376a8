// Check-reader operations that hold back the delivery of read data while their commands run:
// each resets the gate of a busy read around its operation and signals it again afterwards.
#pragma once

#include <cstdint>

namespace krv {

class CPosAgent;
class CExScanData;

// Switches status back off, cancels the wait for a check, switches status back on again (also
// after a failed cancel), with the scan gate and the check-read gate held for busy reads (held
// and signalled again in that order). `cancelled` tells whether the cancel itself succeeded,
// whatever switching status back on answered.
std::int32_t GatedMicrCancelWaitCheckInsertion(CPosAgent& agent, CExScanData& scan, bool& cancelled);
std::int32_t GatedMicrGetStatus(CPosAgent& agent, CExScanData& scan, std::uint8_t* status);
std::int32_t GatedMicrEjectCheck(CPosAgent& agent, CExScanData& scan);

} // namespace krv
