// The direct input and output exports and the data-file commands: raw bytes sent and the reply
// collected, a data file loaded into the handle, and one of its commands sent and read.
#include "api/ExportFrame.h"
#include "device/CPosAgent.h"
#include "trace/MicrMask.h"

#include <algorithm>

using namespace krv;

namespace {

// The data records of the direct-I/O exports. They hold the caller's own bytes and the printer's
// replies, which may carry a magnetic-ink line (the check reader's read-back, for one): on a
// printer with a check reader, and for a handle that names no printer whose abilities are known,
// they are masked as check text. The bytes sent keep their last four digits; a read buffer,
// which may hold a reply cut to its capacity or the caller's old contents, shows no digit.
class DirectIoRecords {
public:
  explicit DirectIoRecords(int handle) : masked_(TraceEnabled() && MasksCheckText(handle)) {}

  template <typename Call>
  void Sent(const Call& call, const std::uint8_t* data, std::uint64_t length) const {
    Write(call, data, length, MicrExtent::WholeLine);
  }
  template <typename Call>
  void Read(const Call& call, const std::uint8_t* data, std::uint64_t length) const {
    Write(call, data, length, MicrExtent::Part);
  }

private:
  static bool MasksCheckText(int handle) {
    const std::shared_ptr<CFunctionAgent> agent = FindAgentByHandle(handle);
    const std::shared_ptr<CPosAgent> device = agent ? agent->Device() : nullptr;
    const CPosModelData* model = device ? device->ModelData() : nullptr;
    return model == nullptr || model->IsFunctionSupported("BiMICRReadCheck") != 0;
  }
  template <typename Call>
  void Write(const Call& call, const std::uint8_t* data, std::uint64_t length, MicrExtent extent) const {
    if (masked_) {
      WriteMicrTraceData(data, static_cast<std::size_t>(length), extent);
    } else {
      call.TraceData(data, length);
    }
  }

  bool masked_;
};

// The one body of both direct-I/O exports, after the null tests and the entry line: its
// records, the exchange, then the read length as it now stands (in `narrowed` for the 8-bit
// export) before the exit line and its records.
template <typename Call, typename Length>
int DirectIoBody(Call& call, const DirectIoRecords& records, int handle, std::uint32_t writeLength, const uint8_t* writeData,
                 Length* readLength, uint8_t* readBuffer, uint32_t timeout, uint32_t nulTerminated, uint8_t option) {
  const Length capacity = *readLength;
  records.Sent(call, writeData, writeLength);
  records.Read(call, readBuffer, capacity);
  const int result = call.Run([&] {
    std::uint32_t length = *readLength;
    const int r = DispatchToAgent(handle, kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) {
      return agent.DirectIOEx(writeLength, writeData, &length, readBuffer, timeout, nulTerminated, option);
    });
    *readLength = static_cast<Length>(std::min<std::uint32_t>(length, capacity));
    return r;
  });
  records.Sent(call, writeData, writeLength);
  records.Read(call, readBuffer, std::min(*readLength, capacity));
  return result;
}

} // namespace

KRV_API int KRV_WINAPI BiDirectIO(int handle, uint8_t writeLength, const uint8_t* writeData, uint8_t* readLength,
                                  uint8_t* readBuffer, uint32_t timeout, uint32_t nulTerminated) {
  if (readLength == nullptr || (writeLength != 0 && writeData == nullptr) || (*readLength != 0 && readBuffer == nullptr)) {
    return KRV_ERR_PARAM;
  }
  const DirectIoRecords records(handle);
  ExportCall call(handle, KRV_EXPORT_LINES("BiDirectIO,%.8X,%.2X,[],%.2X,[],%.8X,%.8X"), handle, writeLength, *readLength,
                  timeout, nulTerminated);
  return DirectIoBody(call, records, handle, writeLength, writeData, readLength, readBuffer, timeout, nulTerminated, 0);
}

KRV_API int KRV_WINAPI BiDirectIOEx(int handle, uint32_t writeLength, const uint8_t* writeData, uint32_t* readLength,
                                    uint8_t* readBuffer, uint32_t timeout, uint32_t nulTerminated, uint8_t option) {
  if (readLength == nullptr || (writeLength != 0 && writeData == nullptr) || (*readLength != 0 && readBuffer == nullptr)) {
    return KRV_ERR_PARAM;
  }
  const DirectIoRecords records(handle);
  ExportCall call(handle, KRV_EXPORT_LINES("BiDirectIOEx,%.8X,%.8X,[],%.8X,[],%.8X,%.8X,%.2X"), handle, writeLength,
                  *readLength, timeout, nulTerminated, option);
  return DirectIoBody(call, records, handle, writeLength, writeData, readLength, readBuffer, timeout, nulTerminated, option);
}

KRV_API int KRV_WINAPI BiSendDataFile(int handle, const char* path) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSendDataFile,%.8X,%S"), handle, path);
  return call.Run([&] {
    if (path == nullptr) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitNone, [&](CFunctionAgent& agent) { return agent.SendDataFile(path); });
  });
}

KRV_API int KRV_WINAPI BiDirectSendRead(int handle, const char* command, const char* readType, uint32_t* readSize,
                                        uint8_t* readBuffer, uint32_t timeout, uint32_t nulTerminated) {
  if (readSize == nullptr || (*readSize != 0 && readBuffer == nullptr)) return KRV_ERR_PARAM;
  const DirectIoRecords records(handle);
  ExportCall call(handle, KRV_EXPORT_LINES("BiDirectSendRead,%.8X,%S,%S,%.8X,[],%.8X,%.8X"), handle, command, readType,
                  *readSize, timeout, nulTerminated);
  const std::uint32_t capacity = *readSize;
  records.Read(call, readBuffer, capacity);
  const int result = call.Run([&] {
    if (command == nullptr || readType == nullptr) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitMicr | kWaitScan, [&](CFunctionAgent& agent) {
      return agent.DirectSendRead(command, readType, readSize, readBuffer, timeout, nulTerminated);
    });
  });
  records.Read(call, readBuffer, std::min(*readSize, capacity));
  return result;
}
