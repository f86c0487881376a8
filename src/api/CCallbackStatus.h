// The notification kinds of the printer's state: status, ink status and presenter events (one
// value each, with a function, an Ex function or a window target) and battery status (two
// bytes, with an Ex function or a window target).
#pragma once

#include "KrvStmApi.h"
#include "api/CCallback.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace krv {

// A variable of the caller's that a window form writes: its deliveries write it while the
// application, or another registration's trace line, may read it, so both sides take it whole,
// in one atomic step.
template <typename Value>
void StoreVariable(Value* variable, Value value) {
  std::atomic_ref<Value>(*variable).store(value, std::memory_order_relaxed);
}
template <typename Value>
Value LoadVariable(Value* variable) {
  return std::atomic_ref<Value>(*variable).load(std::memory_order_relaxed);
}

// A kind whose events carry one value. `Function` takes the value, `FunctionEx` the value and
// the name copy; the window form writes the value into the caller's variable, then sends
// WM_COMMAND to the window's parent. Each delivery is traced with the kind's entry and exit
// lines.
template <typename Value, typename Function, typename FunctionEx, const WChar* kEntryLine, const WChar* kExitLine>
class CCallbackOneValue : public CCallback {
public:
  class CEventValue : public CEvent {
  public:
    explicit CEventValue(Value v) : value(v) {}
    Value value;
  };

  CCallbackOneValue(int handle, std::string portName, Function fn) : CCallback(handle, std::move(portName)), fn_(fn) {}
  CCallbackOneValue(int handle, std::string portName, FunctionEx fnEx)
      : CCallback(handle, std::move(portName)), fnEx_(fnEx) {}
  CCallbackOneValue(int handle, std::string portName, platform::window::Handle window, Value* variable)
      : CCallback(handle, std::move(portName)), window_(window), variable_(variable) {}

  bool PostEvent(Value value) { return Post(std::make_unique<CEventValue>(value)); }

protected:
  std::intptr_t Notify(CEvent& record) override;

private:
  Function fn_ = nullptr;
  FunctionEx fnEx_ = nullptr;
  platform::window::Handle window_ = nullptr;
  Value* variable_ = nullptr;
};

namespace callback_lines {
inline constexpr WChar kStatusEntry[] = KRV_W("-> %.9S:CallbackStatus,%.8X,%.8X");
inline constexpr WChar kStatusExit[] = KRV_W("<- %.9S:CallbackStatus,%.8X,%.8X,<%.16X>");
inline constexpr WChar kInkStatusEntry[] = KRV_W("-> %.9S:CallbackInkStatus,%.8X,%.8X");
inline constexpr WChar kInkStatusExit[] = KRV_W("<- %.9S:CallbackInkStatus,%.8X,%.8X,<%.16X>");
inline constexpr WChar kPresenterEntry[] = KRV_W("-> %.9S:CallbackPresenter,%.8X,%.8X");
inline constexpr WChar kPresenterExit[] = KRV_W("<- %.9S:CallbackPresenter,%.8X,%.8X,<%.16X>");
} // namespace callback_lines

class CCallbackStatus final
    : public CCallbackOneValue<std::uint32_t, KrvStatusProc, KrvStatusProcEx, callback_lines::kStatusEntry,
                               callback_lines::kStatusExit> {
public:
  using CCallbackOneValue::CCallbackOneValue;
  using CEventStatus = CEventValue;
};

class CCallbackInkStatus final
    : public CCallbackOneValue<std::uint16_t, KrvInkStatusProc, KrvInkStatusProcEx, callback_lines::kInkStatusEntry,
                               callback_lines::kInkStatusExit> {
public:
  using CCallbackOneValue::CCallbackOneValue;
  using CEventInkStatus = CEventValue;
};

class CCallbackPresenter final
    : public CCallbackOneValue<std::uint8_t, KrvPresenterProc, KrvPresenterProcEx, callback_lines::kPresenterEntry,
                               callback_lines::kPresenterExit> {
public:
  using CCallbackOneValue::CCallbackOneValue;
  using CEventPresenter = CEventValue;
};

// Battery status: two bytes. The Ex function takes both and the name copy; the window form
// writes both bytes and the name copy into the caller's variables, then sends WM_COMMAND.
class CCallbackBatteryStatus final : public CCallback {
public:
  class CEventBatteryStatus : public CEvent {
  public:
    CEventBatteryStatus(std::uint8_t f, std::uint8_t s) : first(f), second(s) {}
    std::uint8_t first;
    std::uint8_t second;
  };

  CCallbackBatteryStatus(int handle, std::string portName, KrvBatteryProcEx fnEx);
  // `name` holds kMaxPath characters.
  CCallbackBatteryStatus(int handle, std::string portName, platform::window::Handle window, std::uint8_t* first,
                         std::uint8_t* second, char* name);

  bool PostEvent(std::uint8_t first, std::uint8_t second) { return Post(std::make_unique<CEventBatteryStatus>(first, second)); }

protected:
  std::intptr_t Notify(CEvent& record) override;

private:
  KrvBatteryProcEx fnEx_ = nullptr;
  platform::window::Handle window_ = nullptr;
  std::uint8_t* first_ = nullptr;
  std::uint8_t* second_ = nullptr;
  char* nameBuffer_ = nullptr;
};

} // namespace krv
