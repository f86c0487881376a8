// The printer object's scanner setting methods behind the scanner setting exports: the image
// format and quality, the scan area, the cropping areas, the scan unit the printer object
// remembers, and the clamp status.
#include "api/CFunctionAgent.h"

namespace krv {

// Puts one scanner setting through a fixed chain: the remembered unit is read, unit '1' is refused
// when the rule asks for it, the unit is selected when the setting needs that, and then work runs.
// The first result other than KRV_SUCCESS ends the chain and goes back to the caller, so work may
// count on the selection having succeeded.
template <typename Work>
std::int32_t CFunctionAgent::RunScanSetting(const char* capability, UnitRule unitRule, SelectRule selectRule, Work&& work) {
  return RunMethod(capability, ResetRule::ReportsReset, PortRule::Locked, [&](CPosAgent& device) -> std::int32_t {
    // Read inside the work rather than before RunMethod, so the unit checked here is the same one
    // selected below, with the port already locked against a concurrent SCNSelectScanUnit.
    const std::uint32_t unit = ScanData().ScanUnit();
    // The unit is compared as the character '1' (0x31), not as the number 1. The refusal comes
    // before the selection, so nothing is asked of the device for a setting this unit does not
    // take.
    if (unitRule == UnitRule::NotUnitOne && unit == '1') return KRV_ERR_NOT_SUPPORT;
    if (selectRule == SelectRule::SelectsUnit) {
      if (const std::int32_t r = device.SCNSelectTarget(static_cast<std::uint8_t>(unit)); r != KRV_SUCCESS) return r;
    }
    return work(device);
  });
}

std::int32_t CFunctionAgent::SCNSetImageFormat(std::uint8_t format) {
  return RunScanSetting("BiSCNSetImageFormat", UnitRule::AnyUnit, SelectRule::SelectsUnit,
                        [&](CPosAgent& device) -> std::int32_t {
                          // The format mode has to be selected before the format itself; if that
                          // fails, the format is not sent and the caller gets the selection's
                          // result.
                          if (const std::int32_t r = device.SCNSelectFormatMode(); r != KRV_SUCCESS) return r;
                          return device.SCNSetImageFormat(format);
                        });
}

std::int32_t CFunctionAgent::SCNGetImageFormat(std::uint8_t* format) {
  return RunScanSetting("BiSCNGetImageFormat", UnitRule::AnyUnit, SelectRule::NoSelection,
                        [&](CPosAgent& device) -> std::int32_t {
                          // The device call writes a 32-bit value while the caller owns a single
                          // byte. Passing the caller's pointer on would let the call write three
                          // bytes past it, hence the local variable.
                          std::uint32_t read = *format;
                          const std::int32_t result = device.SCNGetImageFormat(&read);
                          // Only the low byte is kept, and only on success; after a failure the
                          // caller's byte is as it was.
                          if (result == KRV_SUCCESS) *format = static_cast<std::uint8_t>(read);
                          return result;
                        });
}

std::int32_t CFunctionAgent::SCNSetImageQuality(std::uint8_t value1, std::int8_t value2, std::uint8_t value3,
                                                std::uint8_t value4) {
  return RunScanSetting("BiSCNSetImageQuality", UnitRule::AnyUnit, SelectRule::SelectsUnit, [&](CPosAgent& device) {
    // A value4 of '0' is sent as '1'; anything else goes out unchanged, including the number 0,
    // which is not the character '0' (0x30).
    const std::uint8_t level = value4 == '0' ? '1' : value4;
    // The signed value travels as its bit pattern: -1 is sent as 0xFF, and SCNGetImageQuality
    // turns 0xFF back into -1.
    return device.SCNSetImageQuality(value1, static_cast<std::uint8_t>(value2), value3, level);
  });
}

std::int32_t CFunctionAgent::SCNGetImageQuality(std::uint8_t* value1, std::int8_t* value2, std::uint8_t* value3,
                                                std::uint8_t* value4) {
  return RunScanSetting("BiSCNGetImageQuality", UnitRule::AnyUnit, SelectRule::SelectsUnit,
                        [&](CPosAgent& device) -> std::int32_t {
                          // The caller's values stay unless the scanner answered all four.
                          std::uint32_t v1 = *value1;
                          // The cast to an unsigned byte stops sign extension: -2 becomes 0xFE
                          // here, where a direct conversion would give 0xFFFFFFFE.
                          std::uint32_t v2 = static_cast<std::uint8_t>(*value2);
                          std::uint32_t v3 = *value3;
                          std::uint32_t v4 = *value4;
                          const std::int32_t result = device.SCNGetImageQuality(&v1, &v2, &v3, &v4);
                          if (result != KRV_SUCCESS) return result;
                          *value1 = static_cast<std::uint8_t>(v1);
                          *value2 = static_cast<std::int8_t>(static_cast<std::uint8_t>(v2));
                          *value3 = static_cast<std::uint8_t>(v3);
                          *value4 = static_cast<std::uint8_t>(v4);
                          return KRV_SUCCESS;
                        });
}

std::int32_t CFunctionAgent::SCNSetScanArea(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  return RunScanSetting("BiSCNSetScanArea", UnitRule::NotUnitOne, SelectRule::SelectsUnit,
                        [&](CPosAgent& device) { return device.SCNSetScanArea(x1, y1, x2, y2); });
}

// The four pointers go straight to the device call, with no local copies as in SCNGetImageQuality,
// so what they hold after a failure is decided by that call.
std::int32_t CFunctionAgent::SCNGetScanArea(std::uint8_t* x1, std::uint8_t* y1, std::uint8_t* x2, std::uint8_t* y2) {
  return RunScanSetting("BiSCNGetScanArea", UnitRule::NotUnitOne, SelectRule::SelectsUnit,
                        [&](CPosAgent& device) { return device.SCNGetScanArea(x1, y1, x2, y2); });
}

std::int32_t CFunctionAgent::SCNSetCroppingArea(std::uint8_t id, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2,
                                                std::uint8_t y2) {
  return RunScanSetting("BiSCNSetCroppingArea", UnitRule::NotUnitOne, SelectRule::SelectsUnit,
                        [&](CPosAgent& device) { return device.SCNSetCroppingArea(id, x1, y1, x2, y2); });
}

// The size is input and output at once: its current value is passed on along with its address. The
// caller must therefore set it before the call, and must not pass null.
std::int32_t CFunctionAgent::SCNGetCroppingArea(std::uint16_t* size, std::uint8_t* buffer) {
  return RunScanSetting("BiSCNGetCroppingArea", UnitRule::NotUnitOne, SelectRule::SelectsUnit,
                        [&](CPosAgent& device) { return device.SCNGetCroppingArea(buffer, *size, size); });
}

// Refused for unit '1' like the other cropping methods, but sent without selecting the unit first.
std::int32_t CFunctionAgent::SCNDeleteCroppingArea(std::uint8_t id) {
  return RunScanSetting("BiSCNDeleteCroppingArea", UnitRule::NotUnitOne, SelectRule::NoSelection,
                        [&](CPosAgent& device) { return device.SCNDeleteCroppingArea(id); });
}

// Changes the unit that RunScanSetting checks and selects for later settings, and that
// SCNReadImage checks its mode against. No selection is made first, since that would address the
// unit being left.
std::int32_t CFunctionAgent::SCNSelectScanUnit(std::uint8_t unit) {
  return RunScanSetting("BiSCNSelectScanUnit", UnitRule::AnyUnit, SelectRule::NoSelection,
                        [&](CPosAgent& device) -> std::int32_t {
                          const std::int32_t result = device.SCNSelectScanUnit(unit);
                          // Remembered only once the scanner took it.
                          if (result == KRV_SUCCESS) ScanData().SetScanUnit(unit);
                          return result;
                        });
}

// Neither checks nor selects the unit, so the question is put the same way whichever unit is
// remembered.
std::int32_t CFunctionAgent::SCNGetClumpStatus(std::uint8_t* status) {
  return RunScanSetting("BiSCNGetClumpStatus", UnitRule::AnyUnit, SelectRule::NoSelection,
                        [&](CPosAgent& device) { return device.SCNGetClumpStatus(status); });
}

} // namespace krv
