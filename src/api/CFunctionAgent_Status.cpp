// The printer object's status methods: the cached status reads, the real-time status, the
// registration and cancellation of the status, ink-status, presenter and battery notifications,
// and the posts of the device agent's events to them.
#include "api/CFunctionAgent.h"

#include "api/CCallbackStatus.h"

#include <array>
#include <cstring>

namespace krv {
namespace {

using Kind = CCallbackSlots::Kind;
using FillResult = CCallbackSlots::FillResult;

// Marks that there is no extended status. It has to be tested before the mask is applied, because
// 0xFFFF & 0x1C is 0x1C and would show the caller all three bits as set.
constexpr std::uint16_t kNoExtendedStatus = 0xFFFF;
// Lets through bits 2, 3 and 4 only: a stored 0x25 reaches the caller as 0x04.
constexpr std::uint16_t kExtendedStatusShown = 0x1C;
// Two bits, 0x1 and 0x8; either of them alone is enough for GetOfflineCode to hand out the code.
constexpr std::uint32_t kStatusOffline = 0x9; // not responding, or offline

// First values of a registration, posted as the slot is filled; each returns what it posted.
std::uint32_t FirstStatus(CCallbackStatus& notification, CPosAgent& device) {
  const std::uint32_t status = device.TakeStatus();
  notification.PostEvent(status);
  return status;
}
std::uint16_t FirstInkStatus(CCallbackInkStatus& notification, CPosAgent& device) {
  const std::uint16_t ink = device.InkStatus();
  notification.PostEvent(ink);
  return ink;
}
std::array<std::uint8_t, 2> FirstBatteryStatus(CCallbackBatteryStatus& notification, CPosAgent& device) {
  std::uint8_t battery[2] = {};
  device.BatteryStatus(battery);
  notification.PostEvent(battery[0], battery[1]);
  return {battery[0], battery[1]};
}
void NoFirstValue(CCallbackPresenter&, CPosAgent&) {}

// A first-value rule that also hands what it posted to `posted`, when given.
template <typename Notification, typename Value>
auto KeepingFirst(Value (*first)(Notification&, CPosAgent&), Value* posted) {
  return [first, posted](Notification& notification, CPosAgent& device) {
    const Value value = first(notification, device);
    if (posted != nullptr) *posted = value;
  };
}

} // namespace

// ---- The device agent's events ---------------------------------------------------------------

void CFunctionAgent::PostStatus(const std::function<void(CStatusPost&)>& post) {
  notifications_.With<CCallbackStatus>(Kind::Status, [&](CCallbackStatus& notification) {
    struct ToNotification final : CStatusPost {
      explicit ToNotification(CCallbackStatus& n) : notification(n) {}
      void Post(std::uint32_t status) override { notification.PostEvent(status); }
      CCallbackStatus& notification;
    } to(notification);
    post(to);
  });
}

void CFunctionAgent::PostInkStatus(std::uint16_t ink) {
  notifications_.With<CCallbackInkStatus>(Kind::InkStatus, [&](CCallbackInkStatus& n) { n.PostEvent(ink); });
}

void CFunctionAgent::PostPresenterEvent(std::uint8_t event) {
  notifications_.With<CCallbackPresenter>(Kind::Presenter, [&](CCallbackPresenter& n) { n.PostEvent(event); });
}

void CFunctionAgent::PostBatteryStatus(std::uint8_t first, std::uint8_t second) {
  notifications_.With<CCallbackBatteryStatus>(Kind::BatteryStatus,
                                              [&](CCallbackBatteryStatus& n) { n.PostEvent(first, second); });
}

// ---- Cached status ---------------------------------------------------------------------------

std::int32_t CFunctionAgent::GetStatus(std::uint32_t* status) {
  // The status comes from the device object's own copy, so the port is not locked. FirstStatus
  // uses the same TakeStatus call for a new status registration.
  return RunMethod("BiGetStatus", ResetRule::BusyOnly, PortRule::Unlocked, [&](CPosAgent& device) {
    *status = device.TakeStatus();
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::GetExtendStatus(std::uint16_t* extended) {
  return RunMethod("BiGetExtendStatus", ResetRule::BusyOnly, PortRule::Unlocked, [&](CPosAgent& device) {
    // Read into a local variable once, so that the test for "none" and the masking below work on
    // the same value even if the status changes in between.
    const std::uint16_t value = device.ExtendedStatus();
    *extended = value == kNoExtendedStatus ? 0 : static_cast<std::uint16_t>(value & kExtendedStatusShown);
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::GetOfflineCode(std::uint8_t* code) {
  return RunMethod("BiGetOfflineCode", ResetRule::BusyOnly, PortRule::Unlocked, [&](CPosAgent& device) {
    // The status word and the offline code are read under one hold of the agent lock. Taken
    // separately, a change in between could pair an offline status with the code of another
    // moment.
    device.WithAgentLock([&] {
      // A status word of 0x8 gives 0x8 & 0x9 = 0x8, so the code is copied; a word of 0x4 gives 0,
      // and only the first byte is cleared.
      if ((device.StatusWord() & kStatusOffline) == 0) {
        code[0] = 0; // the other four bytes keep what the caller had
        // Leaves only the locked block, not the method, which still answers KRV_SUCCESS. A caller
        // tells the two cases apart by the first byte, not by the result.
        return;
      }
      std::uint8_t offline[5] = {};
      device.OfflineCode(offline);
      // Copies all five bytes, so the caller's buffer must have room for five even though the
      // other branch touches just one.
      std::memcpy(code, offline, sizeof offline);
    });
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::GetInkStatus(std::uint16_t* ink) {
  return RunMethod("BiGetInkStatus", ResetRule::BusyOnly, PortRule::Unlocked, [&](CPosAgent& device) {
    *ink = device.InkStatus();
    return KRV_SUCCESS;
  });
}

std::int32_t CFunctionAgent::GetBatteryStatus(std::uint8_t* first, std::uint8_t* second) {
  return RunMethod("BiGetBatteryStatus", ResetRule::BusyOnly, PortRule::Unlocked, [&](CPosAgent& device) {
    // The device call fills a pair, which is then split over the caller's two separate variables.
    std::uint8_t battery[2] = {};
    device.BatteryStatus(battery);
    *first = battery[0];
    *second = battery[1];
    return KRV_SUCCESS;
  });
}

// Unlike the cached reads above, this goes to the device with the port locked, so it can wait for
// other port work and can fail with the device call's result.
std::int32_t CFunctionAgent::GetRealStatus(std::uint32_t* status) {
  return RunMethod("BiGetRealStatus", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.GetRealStatus(status); });
}

// ---- Registration and cancellation -------------------------------------------------------------

std::int32_t CFunctionAgent::Cancel(const char* capability, Kind kind) {
  return RunMethod(capability, ResetRule::BusyOnly, PortRule::Unlocked, [&](CPosAgent&) {
    FinishStopped(notifications_.Stop(kind));
    return KRV_SUCCESS;
  });
}

// The three status registrations use the same Kind::Status and differ in the target they give the
// notification, so CancelStatusBack ends whichever of them is in place. FirstStatus then posts the
// current status.
std::int32_t CFunctionAgent::SetStatusBackFunction(KrvStatusProc function) {
  return Register(
      "BiSetStatusBackFunction", Kind::Status,
      [&] { return std::make_shared<CCallbackStatus>(Handle(), PortName(), function); }, FirstStatus);
}

// The type of the function pointer picks the matching CCallbackStatus constructor; everything else
// equals the plain variant.
std::int32_t CFunctionAgent::SetStatusBackFunctionEx(KrvStatusProcEx function) {
  return Register(
      "BiSetStatusBackFunctionEx", Kind::Status,
      [&] { return std::make_shared<CCallbackStatus>(Handle(), PortName(), function); }, FirstStatus);
}

std::int32_t CFunctionAgent::SetStatusBackWnd(platform::window::Handle window, std::uint32_t* status, std::uint32_t* posted) {
  return Register(
      "BiSetStatusBackWnd", Kind::Status,
      [&] { return std::make_shared<CCallbackStatus>(Handle(), PortName(), window, status); },
      KeepingFirst(FirstStatus, posted));
}

std::int32_t CFunctionAgent::CancelStatusBack() { return Cancel("BiCancelStatusBack", Kind::Status); }

std::int32_t CFunctionAgent::SetInkStatusBackFunction(KrvInkStatusProc function) {
  return Register(
      "BiSetInkStatusBackFunction", Kind::InkStatus,
      [&] { return std::make_shared<CCallbackInkStatus>(Handle(), PortName(), function); }, FirstInkStatus);
}

std::int32_t CFunctionAgent::SetInkStatusBackFunctionEx(KrvInkStatusProcEx function) {
  return Register(
      "BiSetInkStatusBackFunctionEx", Kind::InkStatus,
      [&] { return std::make_shared<CCallbackInkStatus>(Handle(), PortName(), function); }, FirstInkStatus);
}

std::int32_t CFunctionAgent::SetInkStatusBackWnd(platform::window::Handle window, std::uint16_t* ink, std::uint16_t* posted) {
  return Register(
      "BiSetInkStatusBackWnd", Kind::InkStatus,
      [&] { return std::make_shared<CCallbackInkStatus>(Handle(), PortName(), window, ink); },
      KeepingFirst(FirstInkStatus, posted));
}

std::int32_t CFunctionAgent::CancelInkStatusBack() { return Cancel("BiCancelInkStatusBack", Kind::InkStatus); }

// Uses NoFirstValue, so registering does not report where the presenter stands now.
std::int32_t CFunctionAgent::SetPresenterEventBackFunction(KrvPresenterProc function) {
  return Register(
      "BiSetPresenterEventBackFunction", Kind::Presenter,
      [&] { return std::make_shared<CCallbackPresenter>(Handle(), PortName(), function); }, NoFirstValue);
}

std::int32_t CFunctionAgent::SetPresenterEventBackFunctionEx(KrvPresenterProcEx function) {
  return Register(
      "BiSetPresenterEventBackFunctionEx", Kind::Presenter,
      [&] { return std::make_shared<CCallbackPresenter>(Handle(), PortName(), function); }, NoFirstValue);
}

std::int32_t CFunctionAgent::SetPresenterEventBackWnd(platform::window::Handle window, std::uint8_t* event) {
  return Register(
      "BiSetPresenterEventBackWnd", Kind::Presenter,
      [&] { return std::make_shared<CCallbackPresenter>(Handle(), PortName(), window, event); }, NoFirstValue);
}

std::int32_t CFunctionAgent::CancelPresenterEventBack() { return Cancel("BiCancelPresenterEventBack", Kind::Presenter); }

std::int32_t CFunctionAgent::SetBatteryStatusBackFunctionEx(KrvBatteryProcEx function) {
  return Register(
      "BiSetBatteryStatusBackFunctionEx", Kind::BatteryStatus,
      [&] { return std::make_shared<CCallbackBatteryStatus>(Handle(), PortName(), function); }, FirstBatteryStatus);
}

std::int32_t CFunctionAgent::SetBatteryStatusBackWndEx(platform::window::Handle window, std::uint8_t* first,
                                                       std::uint8_t* second, char* name, std::array<std::uint8_t, 2>* posted) {
  return Register(
      "BiSetBatteryStatusBackWndEx", Kind::BatteryStatus,
      [&] { return std::make_shared<CCallbackBatteryStatus>(Handle(), PortName(), window, first, second, name); },
      KeepingFirst(FirstBatteryStatus, posted));
}

std::int32_t CFunctionAgent::CancelBatteryStatusBack() { return Cancel("BiCancelBatteryStatusBack", Kind::BatteryStatus); }

} // namespace krv
