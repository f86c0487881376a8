// Deliveries of the status, ink-status, presenter and battery notifications: the values written
// where the application asked, its target called, both traced.
#include "api/CCallbackStatus.h"

#include "trace/CLogLibraryWrapper.h"

#include <cstring>

namespace krv {

// The targets exclude each other: each constructor sets one form and leaves the others null, and
// the first one found is used. When none is usable, such as a null function or a window without a
// variable, the result stays KRV_ERR_NO_BACK_PROC and is still traced.
template <typename Value, typename Function, typename FunctionEx, const WChar* kEntryLine, const WChar* kExitLine>
std::intptr_t CCallbackOneValue<Value, Function, FunctionEx, kEntryLine, kExitLine>::Notify(CEvent& record) {
  // The cast is unchecked: it relies on PostEvent of this same class, which queues CEventValue
  // records.
  const Value value = static_cast<CEventValue&>(record).value;
  WriteTraceLog(kTraceLevelApi, kEntryLine, Name(), HandleNumber(), value);
  std::intptr_t result = KRV_ERR_NO_BACK_PROC;
  if (fn_ != nullptr) {
    result = fn_(value);
  } else if (fnEx_ != nullptr) {
    result = fnEx_(value, Name());
  } else if (window_ != nullptr && variable_ != nullptr) {
    // Written before the command goes out, so the window's handler can read the value the command
    // announces.
    StoreVariable(variable_, value);
    result = SendCommand(window_);
  }
  WriteTraceLog(kTraceLevelApi, kExitLine, Name(), HandleNumber(), value, result);
  return result;
}

// The body of Notify is visible in this file alone, so these three instantiations give the other
// sources their code. Their arguments must match the base classes in the header exactly, for
// instance uint16_t for ink status; a new kind needs an instantiation of its own.
template class CCallbackOneValue<std::uint32_t, KrvStatusProc, KrvStatusProcEx, callback_lines::kStatusEntry,
                                 callback_lines::kStatusExit>;
template class CCallbackOneValue<std::uint16_t, KrvInkStatusProc, KrvInkStatusProcEx, callback_lines::kInkStatusEntry,
                                 callback_lines::kInkStatusExit>;
template class CCallbackOneValue<std::uint8_t, KrvPresenterProc, KrvPresenterProcEx, callback_lines::kPresenterEntry,
                                 callback_lines::kPresenterExit>;

CCallbackBatteryStatus::CCallbackBatteryStatus(int handle, std::string portName, KrvBatteryProcEx fnEx)
    : CCallback(handle, std::move(portName)), fnEx_(fnEx) {}

CCallbackBatteryStatus::CCallbackBatteryStatus(int handle, std::string portName, platform::window::Handle window,
                                               std::uint8_t* first, std::uint8_t* second, char* name)
    : CCallback(handle, std::move(portName)), window_(window), first_(first), second_(second), nameBuffer_(name) {}

std::intptr_t CCallbackBatteryStatus::Notify(CEvent& record) {
  const auto& battery = static_cast<CEventBatteryStatus&>(record);
  WriteTraceLog(kTraceLevelApi, KRV_W("-> %.9S:CallbackBatteryStatus,%.8X,%.2X,%.2X"), Name(), HandleNumber(), battery.first,
                battery.second);
  std::intptr_t result = KRV_ERR_NO_BACK_PROC;
  if (fnEx_ != nullptr) {
    result = fnEx_(battery.first, battery.second, Name());
  } else if (window_ != nullptr && first_ != nullptr && second_ != nullptr && nameBuffer_ != nullptr) {
    // Reached only with all four pointers set; with one of them null nothing is written or sent,
    // and KRV_ERR_NO_BACK_PROC is returned.
    StoreVariable(first_, battery.first);
    StoreVariable(second_, battery.second);
    std::memcpy(nameBuffer_, Name(), std::strlen(Name()) + 1); // the name copy is shorter than kMaxPath
    result = SendCommand(window_);
  }
  WriteTraceLog(kTraceLevelApi, KRV_W("<- %.9S:CallbackBatteryStatus,%.8X,%.2X,%.2X,<%.16X>"), Name(), HandleNumber(),
                battery.first, battery.second, result);
  return result;
}

} // namespace krv
