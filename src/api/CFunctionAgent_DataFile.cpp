// The printer object's data-file commands: loading a data file into the handle's named
// commands, and sending one of them with its reply read.
#include "api/CFunctionAgent.h"

#include <vector>

namespace krv {

std::int32_t CFunctionAgent::SendDataFile(const char* path) {
  // The file is read inside the critical section but without the port lock: nothing is sent.
  return RunMethod("BiSendDataFile", ResetRule::BusyOnly, PortRule::Unlocked, [&](CPosAgent&) {
    WString widePath;
    if (!platform::AnsiToWide(path, widePath)) return KRV_ERR_PARAM;
    return dataFiles_.LoadFile(widePath.c_str());
  });
}

std::int32_t CFunctionAgent::AddDataFileLine(const char* line) {
  return line == nullptr ? KRV_SUCCESS : dataFiles_.AddLine(line);
}

std::int32_t CFunctionAgent::DirectSendRead(const char* command, const char* readType, std::uint32_t* readSize,
                                            std::uint8_t* readBuffer, std::uint32_t timeout, std::uint32_t nulTerminated) {
  return RunMethod("BiDirectSendRead", ResetRule::ReportsReset, PortRule::Locked, [&](CPosAgent& device) {
    std::vector<std::uint8_t> bytes;
    if (!dataFiles_.Find(command, bytes)) return KRV_ERR_PARAM; // defined on this handle, exactly so named
    return DirectSendReadBody(device, static_cast<std::uint32_t>(bytes.size()), bytes.data(), readType, readSize, readBuffer,
                              timeout, nulTerminated != 0);
  });
}

} // namespace krv
