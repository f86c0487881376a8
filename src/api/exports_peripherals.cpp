// The exports of the printer's peripherals: the ink records, the paper presenter, power and the
// check stamp.
#include "api/ExportFrame.h"

#include <algorithm>
#include <cstring>

using namespace krv;

namespace {

// A text field of a record as its trace line shows it: cut at the field's end when it holds no
// 0 byte, so the line never reads past the field.
template <std::size_t Size>
struct FieldText {
  // One byte longer than the field, so a completely filled field still gets its closing 0. Before
  // From has run the text is empty.
  char text[Size + 1] = {};
  // Points into this same object. A copied FieldText would still point at the text of the one it
  // was copied from, so keep these in place and refill them with From.
  const char* shown = text;
  // The array reference ties the parameter to Size, so a field of another length does not compile
  // instead of being read too far.
  void From(const char (&field)[Size]) {
    std::memcpy(text, field, Size);
    // A 5-byte field holding "ABCDE" without a 0 is copied to indexes 0 to 4 and closed at index
    // 5. A shorter text keeps its own 0 and ends there.
    text[Size] = 0;
  }
};

// The fields of the ink information record in its trace lines.
struct InkInformationLine {
  std::uint8_t level = 0;
  FieldText<5> code;
  std::uint8_t type = 0;
  FieldText<32> model;
  FieldText<32> text;
  // Called twice per export, before and after the agent's call, so the same members carry the
  // record's old values into the entry line and its new ones into the exit line.
  void From(const InkInformationRecord& r) {
    level = r.inkLevel;
    code.From(r.code);
    type = r.cartridgeType;
    model.From(r.modelName);
    text.From(r.cartridgeText);
  }
};

// The fields of the cartridge record in its trace lines.
struct InkCartridgeLine {
  // The widths follow the record and the formats: 16-bit fields print as %.4X, the 32-bit one as
  // %.8X, 8-bit ones as %.2X. Changing a type here means changing both cartridge formats.
  std::uint16_t f1 = 0, f2 = 0, f3 = 0, f4 = 0, f5 = 0;
  std::uint32_t f6 = 0;
  std::uint8_t f7 = 0;
  std::uint16_t f8 = 0, f9 = 0, f10 = 0;
  std::uint8_t f11 = 0, f12 = 0;
  // Takes the thirteenth place among the fields, which is why the numbering goes on with f14.
  FieldText<11> date;
  std::uint8_t f14 = 0, f15 = 0, f16 = 0, f17 = 0, f18 = 0, f19 = 0, type = 0;
  FieldText<10> text;
  void From(const InkCartridgeRecord& r) {
    f1 = r.field1, f2 = r.field2, f3 = r.field3, f4 = r.field4, f5 = r.field5;
    f6 = r.field6;
    f7 = r.field7;
    f8 = r.field8, f9 = r.field9, f10 = r.field10;
    f11 = r.field11, f12 = r.field12;
    date.From(r.date);
    f14 = r.field14, f15 = r.field15, f16 = r.field16, f17 = r.field17, f18 = r.field18, f19 = r.field19;
    type = r.cartridgeType;
    text.From(r.cartridgeText);
  }
};

// Both cartridge exports: one body, their own trace lines.
int InkCartridgeBody(int handle, InkCartridgeRecord* record, const ExportLines& lines) {
  InkCartridgeLine t;
  // Reads the whole record, so the exports must have refused a null one before.
  t.From(*record);
  // Twenty-two values, handle included, in the order of the placeholders. Both exports' formats
  // have to match this one list, so a field added here must be added to each of them.
  ExportCall call(handle, lines, handle, t.f1, t.f2, t.f3, t.f4, t.f5, t.f6, t.f7, t.f8, t.f9, t.f10, t.f11, t.f12, t.date.shown,
                  t.f14, t.f15, t.f16, t.f17, t.f18, t.f19, t.type, t.text.shown);
  return call.Run([&] {
    // Held in a variable instead of returned directly, because the trace fields have to be
    // refreshed between the agent's call and the end of Run.
    const int result =
        DispatchToAgent(handle, kWaitNone, [&](CFunctionAgent& agent) { return agent.GetInkCartridgeStatus(record); });
    // Must happen inside Run, before the exit line is written, or that line would repeat the entry
    // values. It also runs after a failure and then shows the record as the call left it.
    t.From(*record);
    return result;
  });
}

} // namespace

// ---- Ink ---------------------------------------------------------------------------------------

KRV_API int KRV_WINAPI BiGetInkInformation(int handle, InkInformationRecord* record) {
  if (record == nullptr) return KRV_ERR_PARAM;
  InkInformationLine t;
  t.From(*record);
  // The record's address is shown after the handle here; the cartridge lines leave it out.
  ExportCall call(handle, KRV_EXPORT_LINES("BiGetInkInformation,%.8X,%.8X,%.2X,%S,%.2X,%S,%S"), handle, record, t.level,
                  t.code.shown, t.type, t.model.shown, t.text.shown);
  return call.Run([&] {
    const int result =
        DispatchToAgent(handle, kWaitNone, [&](CFunctionAgent& agent) { return agent.GetInkInformation(record); });
    // Refills the members the call object was given, as in InkCartridgeBody, so the exit line
    // shows what the agent filled in.
    t.From(*record);
    return result;
  });
}

KRV_API int KRV_WINAPI BiGetInkCartridgeStatus(int handle, InkCartridgeRecord* record) {
  if (record == nullptr) return KRV_ERR_PARAM;
  return InkCartridgeBody(handle, record,
                          KRV_EXPORT_LINES("BiGetInkCartridgeStatus,%.8X,%.4X,%.4X,%.4X,%.4X,%.4X,%.8X,%.2X,%.4X,%.4X,"
                                           "%.4X,%.2X,%.2X,%S,%.2X,%.2X,%.2X,%.2X,%.2X,%.2X,%.2X,%S"));
}

// This spelling is an exported name of its own and appears as such in the trace. Record, agent
// method and result are those of BiGetInkCartridgeStatus.
KRV_API int KRV_WINAPI BiGetInkCartrigeStatus(int handle, InkCartridgeRecord* record) {
  if (record == nullptr) return KRV_ERR_PARAM;
  return InkCartridgeBody(handle, record,
                          KRV_EXPORT_LINES("BiGetInkCartrigeStatus,%.8X,%.4X,%.4X,%.4X,%.4X,%.4X,%.8X,%.2X,%.4X,%.4X,"
                                           "%.4X,%.2X,%.2X,%S,%.2X,%.2X,%.2X,%.2X,%.2X,%.2X,%.2X,%S"));
}

// ---- Presenter ---------------------------------------------------------------------------------

KRV_API int KRV_WINAPI BiEjectSheet(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiEjectSheet,%.8X"), handle);
  // The presenter exports pass kWaitNone, so a running check read or scan does not hold them up.
  return call.Dispatch(kWaitNone, [](CFunctionAgent& agent) { return agent.EjectSheet(); });
}

KRV_API int KRV_WINAPI BiRetractSheet(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiRetractSheet,%.8X"), handle);
  return call.Dispatch(kWaitNone, [](CFunctionAgent& agent) { return agent.RetractSheet(); });
}

KRV_API int KRV_WINAPI BiSetPresenterTimeOut(int handle, uint8_t timeout, uint8_t second) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiSetPresenterTimeOut,%.8X,%.2X,%.2X"), handle, timeout, second);
  return call.Run([&] {
    // Only `second` is limited, to 0 or 1. Each timeout from 0 to 255 is left for the agent to
    // judge.
    if (second > 1) return KRV_ERR_PARAM;
    return DispatchToAgent(handle, kWaitNone,
                           [&](CFunctionAgent& agent) { return agent.SetPresenterTimeOut(timeout, second); });
  });
}

KRV_API int KRV_WINAPI BiPreparePaperChange(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiPreparePaperChange,%.8X"), handle);
  return call.Dispatch(kWaitNone, [](CFunctionAgent& agent) { return agent.PreparePaperChange(); });
}

// ---- Power and stamp ---------------------------------------------------------------------------

KRV_API int KRV_WINAPI BiAutoPowerOffTime(int handle, uint8_t mode, uint8_t* minutes) {
  if (minutes == nullptr) return KRV_ERR_PARAM;
  ExportCall call(handle, KRV_EXPORT_LINES("BiAutoPowerOffTime,%.8X,%.2X,%.2X"), handle, mode, *minutes);
  return call.Run([&] {
    // Mode 0 passes whatever *minutes holds; mode 1 needs 0 to 60; other modes are refused. So
    // mode 1 with 61 gives KRV_ERR_PARAM, while mode 0 with 61 reaches the agent.
    if (!(mode == 0 || (mode == 1 && *minutes <= 60))) return KRV_ERR_PARAM;
    // The agent gets the pointer and not the value, which is why null is refused in both modes.
    return DispatchToAgent(handle, kWaitNone, [&](CFunctionAgent& agent) { return agent.AutoPowerOffTime(mode, minutes); });
  });
}

KRV_API int KRV_WINAPI BiPowerOff(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiPowerOff,%.8X"), handle);
  return call.Dispatch(kWaitNone, [](CFunctionAgent& agent) { return agent.PowerOff(); });
}

KRV_API int KRV_WINAPI BiStampImprint(int handle) {
  ExportCall call(handle, KRV_EXPORT_LINES("BiStampImprint,%.8X"), handle);
  // The stamp waits for both reads, unlike the other exports of this group.
  return call.Dispatch(kWaitMicr | kWaitScan, [](CFunctionAgent& agent) { return agent.StampImprint(); });
}
