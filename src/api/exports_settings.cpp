// The monitoring and echo settings exports: the status-monitor intervals, the read time-out,
// and the echo (ping) settings of one network printer or of all of them.
#include "api/ExportFrame.h"

using namespace krv;

KRV_API int KRV_WINAPI BiSetMonInterval(int handle, uint16_t first, uint16_t second) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetMonInterval,%.8X,%.4X,%.4X"), handle, first, second);
  return call.Run([&] {
    if (second == 0) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitNone, [](CFunctionAgent& agent) { return agent.SetMonInterval(); });
  });
}

KRV_API int KRV_WINAPI BiSetMonEtherInterval(int handle, uint16_t interval) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetMonEtherInterval,%.8X,%.4X"), handle, interval);
  return call.Run([&] {
    if (interval == 0) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitNone, [&](CFunctionAgent& agent) { return agent.SetMonEtherInterval(interval); });
  });
}

KRV_API int KRV_WINAPI BiSetReadWaitTimeOut(int handle, uint16_t timeout) {
  // Accepted for any handle and kept nowhere.
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetReadWaitTimeOut,%.8X,%.4X"), handle, timeout);
  return call.Run([] { return KRV_SUCCESS; });
}

KRV_API int KRV_WINAPI BiSetDefaultEchoTime(uint8_t count, uint16_t time) {
  // No handle: its lines carry nine blanks for a name.
  ExportCall call(0, KRV_EXPORT_LINES("BiSetDefaultEchoTime,%.2X,%.4X"), count, time);
  return call.Run([&] {
    if (count == 0 || time == 0) return KRV_ERR_PARAM;
    return CPosAgent::SetDefaultEchoTime(time, count);
  });
}

KRV_API int KRV_WINAPI BiSetEtherEchoTime(int handle, uint8_t count, uint16_t time) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetEtherEchoTime,%.8X,%.2X,%.4X"), handle, count, time);
  return call.Run([&] {
    if (count == 0 || time == 0) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitNone, [&](CFunctionAgent& agent) { return agent.SetEtherEchoTime(count, time); });
  });
}
