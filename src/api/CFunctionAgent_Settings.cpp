// The printer object's settings and peripherals: monitoring and echo settings, the presenter,
// power and stamp, and the ink records.
#include "api/CFunctionAgent.h"

namespace krv {

// ---- Monitoring and echo settings ----------------------------------------------------------

std::int32_t CFunctionAgent::SetMonInterval() {
  // Nothing is kept or sent: the answer says whether the model has the setting.
  return RunMethod("BiSetMonInterval", ResetRule::BusyOnly, PortRule::Unlocked, [](CPosAgent&) { return KRV_SUCCESS; });
}

// Applies to network ports only. The port type is asked first, and a failure to read it is
// returned before anything is set.
std::int32_t CFunctionAgent::SetMonEtherInterval(std::uint16_t interval) {
  return RunMethod("BiSetMonEtherInterval", ResetRule::BusyOnly, PortRule::Locked, [&](CPosAgent& device) {
    std::uint32_t type = CPosAgent::kPortOther;
    if (const std::int32_t read = device.GetPortType(&type); read != KRV_SUCCESS) return read;
    if (type != CPosAgent::kPortNet) return KRV_SUCCESS; // other ports have no such setting
    // The interval is widened before it is multiplied: 5 becomes 5000, and the largest input,
    // 65535, becomes 65535000, which still fits 32 bits but would not fit the 16 bits of the
    // parameter.
    return device.SetMonEtherInterval(static_cast<std::uint32_t>(interval) * 1000u);
  });
}

// Follows the same path as SetMonEtherInterval: on a port that is not a network port it answers
// KRV_SUCCESS and sets nothing.
std::int32_t CFunctionAgent::SetEtherEchoTime(std::uint8_t count, std::uint16_t time) {
  return RunMethod("BiSetEtherEchoTime", ResetRule::BusyOnly, PortRule::Locked, [&](CPosAgent& device) {
    std::uint32_t type = CPosAgent::kPortOther;
    if (const std::int32_t read = device.GetPortType(&type); read != KRV_SUCCESS) return read;
    if (type != CPosAgent::kPortNet) return KRV_SUCCESS;
    // The device call takes the time first and the count second, the reverse of this method's own
    // parameters. Both are integers, so swapping them by mistake would still compile.
    return device.SetEtherEchoTime(time, count);
  });
}

// ---- Ink -------------------------------------------------------------------------------------

std::int32_t CFunctionAgent::GetInkInformation(InkInformationRecord* record) {
  return RunMethod("BiGetInkInformation", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return GetInkInformationBody(device, record); });
}

std::int32_t CFunctionAgent::GetInkCartridgeStatus(InkCartridgeRecord* record) {
  return RunMethod("BiGetInkCartridgeStatus", ResetRule::ReportsReset, PortRule::Locked, [&](CPosAgent& device) {
    // With a port value of 0 the method succeeds without asking for the cartridge data, so
    // KRV_SUCCESS does not prove that the record was written.
    if (device.Port() == 0) return KRV_SUCCESS;
    return device.GetInkCartridgeInfo(record);
  });
}

// ---- Presenter -------------------------------------------------------------------------------

std::int32_t CFunctionAgent::EjectSheet() {
  return RunMethod("BiEjectSheet", ResetRule::ReportsReset, PortRule::Locked,
                   [](CPosAgent& device) { return device.MovePresenterSheet(0); });
}

// Eject and retract share one device call and differ only in its argument: 0 ejects the sheet, 1
// retracts it.
std::int32_t CFunctionAgent::RetractSheet() {
  return RunMethod("BiRetractSheet", ResetRule::ReportsReset, PortRule::Locked,
                   [](CPosAgent& device) { return device.MovePresenterSheet(1); });
}

std::int32_t CFunctionAgent::SetPresenterTimeOut(std::uint8_t timeout, std::uint8_t second) {
  return RunMethod("BiSetPresenterTimeOut", ResetRule::ReportsReset, PortRule::Locked,
                   [&](CPosAgent& device) { return device.SetPresenterTimeOut(timeout, second); });
}

std::int32_t CFunctionAgent::PreparePaperChange() {
  return RunMethod("BiPreparePaperChange", ResetRule::ReportsReset, PortRule::Locked,
                   [](CPosAgent& device) { return device.PreparePaperChange(); });
}

// ---- Power and stamp -------------------------------------------------------------------------

std::int32_t CFunctionAgent::AutoPowerOffTime(std::uint8_t mode, std::uint8_t* minutes) {
  // The mode decides which way minutes is used: with 1 it is read and sent as the new time, with 0
  // it receives the current one. The pointer must be valid in both cases, and for mode 1 it must
  // already hold the time.
  return RunMethod("BiAutoPowerOffTime", ResetRule::BusyOnly, PortRule::Locked, [&](CPosAgent& device) {
    if (mode == 1) return device.SetAutoPowerOffTime(*minutes);
    // Any other mode, such as 2, is refused here before either device call is made.
    if (mode != 0) return KRV_ERR_PARAM;
    return device.GetAutoPowerOffTime(minutes); // written only from a reply that fits
  });
}

// Runs under BusyOnly, as AutoPowerOffTime does, while StampImprint below uses ReportsReset.
std::int32_t CFunctionAgent::PowerOff() {
  return RunMethod("BiPowerOff", ResetRule::BusyOnly, PortRule::Locked, [](CPosAgent& device) { return device.PowerOff(); });
}

std::int32_t CFunctionAgent::StampImprint() {
  return RunMethod("BiStampImprint", ResetRule::ReportsReset, PortRule::Locked,
                   [](CPosAgent& device) { return device.StampImprint(); });
}

} // namespace krv
