// The printer object's device-control methods: reset and forced reset with the end of pending
// reads, error recovery, the type bytes, counters, drawer, printer information and direct
// input and output.
#include "api/CFunctionAgent.h"

namespace krv {
namespace {

// Set while a reset runs, inside the critical section; cleared on every path out.
class ResetInProgress {
public:
  explicit ResetInProgress(std::atomic<std::uint32_t>& flag) : flag_(flag) { flag_.store(1); }
  ~ResetInProgress() { flag_.store(0); }
  ResetInProgress(const ResetInProgress&) = delete;
  ResetInProgress& operator=(const ResetInProgress&) = delete;

private:
  std::atomic<std::uint32_t>& flag_;
};

} // namespace

bool CFunctionAgent::WaitForReset() const {
  // A check read still pending skips the wait for the scan: both are ended anyway.
  if (IsMicrBusy()) return true;
  return IsScanBusy();
}

std::int32_t CFunctionAgent::RunReset(bool forced, bool endPendingReads) {
  return RunMethod("BiResetPrinter", ResetRule::ReportsReset, forced ? PortRule::Unlocked : PortRule::Locked,
                   [&](CPosAgent& device) {
                     const ResetInProgress inProgress(resetInProgress_);
                     std::uint32_t type = CPosAgent::kPortOther;
                     if (const std::int32_t read = device.GetPortType(&type); read != KRV_SUCCESS) return read;
                     // Serial and Bluetooth printers are not reset.
                     if (type == CPosAgent::kPortCom || type == CPosAgent::kPortBt) return KRV_ERR_NOT_SUPPORT;
                     // Only a reset that will run ends the reads it overrides: their flags are
                     // cleared and their parked port locks given back, check read first.
                     // The application hears of each read that ends unfinished.
                     if (endPendingReads) EndReadsForReset(device.MicrReadMode());
                     return forced ? device.ForceResetPrinter() : device.ResetPrinter();
                   });
}

std::int32_t CFunctionAgent::ResetPrinter(bool endPendingReads) { return RunReset(false, endPendingReads); }
std::int32_t CFunctionAgent::ForceResetPrinter(bool endPendingReads) { return RunReset(true, endPendingReads); }

std::int32_t CFunctionAgent::CancelError() {
  return RunMethod("BiCancelError", ResetRule::ReportsReset, PortRule::Locked,
                   [](CPosAgent& device) { return device.CancelError(); });
}

std::int32_t CFunctionAgent::GetType(std::uint8_t* first, std::uint8_t* second, std::uint8_t* third, std::uint8_t* fourth) {
  return RunMethod("BiGetType", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return GetTypeBody(device, first, second, third, fourth); });
}

std::int32_t CFunctionAgent::GetCounter(std::uint16_t index, std::uint32_t* value) {
  return RunMethod("BiGetCounter", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.GetCounter(index, value); });
}

std::int32_t CFunctionAgent::ResetCounter(std::uint16_t index) {
  return RunMethod("BiResetCounter", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.ResetCounter(index); });
}

std::int32_t CFunctionAgent::OpenDrawer(std::uint8_t drawer, std::uint8_t pulse) {
  // Drawer 1 is connector 0, drawer 2 connector 1.
  return RunMethod("BiOpenDrawer", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.OpenDrawer(static_cast<std::uint8_t>(drawer - 1), pulse); });
}

std::int32_t CFunctionAgent::GetPrnCapability(std::uint8_t id, std::uint8_t* size, std::uint8_t* buffer) {
  return RunMethod("BiGetPrnCapability", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.GetPrnCapability(id, buffer, size); });
}

std::int32_t CFunctionAgent::DirectIOEx(std::uint32_t writeLength, const std::uint8_t* writeData, std::uint32_t* readLength,
                                        std::uint8_t* readBuffer, std::uint32_t timeout, std::uint32_t nulTerminated,
                                        std::uint8_t option) {
  // One capability for both direct-I/O exports.
  return RunMethod("BiDirectIOEx", ResetRule::ReportsReset, PortRule::Locked, [&](CPosAgent& device) {
    return device.DirectIOEx(writeLength, writeData, readLength, readBuffer, timeout, nulTerminated != 0 ? 1 : 0, option);
  });
}

} // namespace krv
