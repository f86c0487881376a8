// Deliveries of check-read results: the variables written (the text cut to the registered
// capacity, with status bit 0x40 when it was cut), the gate awaited, the target called, the
// read ended. The text goes to the trace masked.
#include "api/CCallbackMicr.h"

#include "trace/CLogLibraryWrapper.h"
#include "trace/MicrMask.h"

#include <cstring>

namespace krv {
namespace {

constexpr std::uint8_t kCut = 0x40;

} // namespace

CCallbackMicr::CCallbackMicr(int handle, std::string portName, const ReadBackTarget& target, const Variables& variables,
                             std::shared_ptr<CExScanData> scan)
    : CCallbackReadBack(handle, std::move(portName), target), variables_(variables), capacity_(*variables.size),
      scan_(std::move(scan)) {}

std::intptr_t CCallbackMicr::Notify(CEvent& record) {
  const auto& micr = static_cast<CEventMicr&>(record);
  const Variables& v = variables_;
  *v.size = capacity_;
  *v.status = static_cast<std::uint8_t>(micr.status & ~kCut);
  *v.detail = micr.detail;
  std::size_t n = micr.data.size();
  if (capacity_ < n) {
    n = capacity_;
    *v.status |= kCut;
  }
  std::memset(v.buffer, 0, capacity_);
  if (n != 0) std::memcpy(v.buffer, micr.data.data(), n);
  *v.size = static_cast<std::uint8_t>(micr.data.size());

  // A check-reader command that must not be overtaken holds the gate until it has run.
  if (platform::Event* gate = scan_->MicrGate()) gate->Wait(platform::kInfinite);

  WriteTraceLog(kTraceLevelApi, KRV_W("-> %.9S:CallbackMicr,%.8X,%.2X,%.2X,%.2X"), Name(), HandleNumber(), *v.size, *v.status,
                *v.detail);
  WriteMicrTraceData(micr.data.data(), micr.data.size(), MicrExtent::WholeLine);
  const std::intptr_t result = CallTarget();
  WriteTraceLog(kTraceLevelApi, KRV_W("<- %.9S:CallbackMicr,%.8X,%.2X,%.2X,%.2X,<%.16X>"), Name(), HandleNumber(), *v.size,
                *v.status, *v.detail, result);
  // The buffer holds the line cut to the capacity: a cut line shows none of its digits.
  WriteMicrTraceData(v.buffer, *v.size < capacity_ ? *v.size : capacity_,
                     micr.data.size() <= capacity_ ? MicrExtent::WholeLine : MicrExtent::Part);

  // The read is over: a new one may start, and its port lock goes back.
  scan_->EndRead(CExScanData::Read::Micr, micr.ticket);
  return result;
}

} // namespace krv
