// The frame's waits for a pending check read or scan.
#include "api/ExportFrame.h"

namespace krv {

std::int32_t WaitMicrScanIdle(const CFunctionAgent& agent, unsigned waits) {
  if ((waits & kWaitMicr) != 0 && agent.IsMicrBusy()) return KRV_ERR_EXEC_MICR;
  if ((waits & kWaitScan) != 0 && agent.IsScanBusy()) return KRV_ERR_EXEC_SCAN;
  return KRV_SUCCESS;
}

} // namespace krv
