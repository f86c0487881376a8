// Deliveries of scanned images: the variables written (the image cut to the registered capacity
// or by a block that ends early, with status bit 0x40 when it was cut; nothing copied when the
// printer reported the scan as failed), the gate awaited, the extended-scanner intake, the target
// called, the image kept for a re-read, the scan ended. The block's header is read within the
// block: a block too short for its header is delivered as an empty result, and no more image
// bytes are taken than the block holds.
#include "api/CCallbackScanner.h"

#include "imaging/ScanBlock.h"
#include "trace/CLogLibraryWrapper.h"

#include <cstring>
#include <new>

namespace krv {

CCallbackScanner::CCallbackScanner(int handle, std::string portName, const ReadBackTarget& target, const Variables& variables,
                                   std::shared_ptr<CExScanData> scan, const XscnSettings* xscn)
    : CCallbackReadBack(handle, std::move(portName), target), variables_(variables), capacity_(*variables.size),
      scan_(std::move(scan)), xscn_(xscn) {}

bool CCallbackScanner::PostEvent(CExScanData::Ticket ticket, const std::uint8_t* block, std::uint64_t size) {
  if (block == nullptr) size = 0;
  std::unique_ptr<CEventScanner> record;
  try {
    record = std::make_unique<CEventScanner>(ticket, std::vector<std::uint8_t>(block, block + size));
  } catch (const std::bad_alloc&) {
    const std::uint64_t header = size < kScanHeaderSize ? size : kScanHeaderSize;
    record = std::make_unique<CEventScanner>(ticket, std::vector<std::uint8_t>(block, block + header));
  }
  return Post(std::move(record));
}

std::intptr_t CCallbackScanner::Notify(CEvent& record) {
  const auto& event = static_cast<CEventScanner&>(record);
  ScanBlock block;
  ParseScanBlock(event.block.data(), event.block.size(), block);
  const Variables& v = variables_;

  *v.size = capacity_;
  WriteTraceLog(kTraceLevelApi, KRV_W("-> %.9S:CallbackScanner,%.8X,Set read info."), Name(), HandleNumber());
  std::uint8_t status = static_cast<std::uint8_t>(block.status & ~kScanStatusCut);
  std::uint32_t n = block.imageLength;
  if (block.Short()) status |= kScanStatusCut; // the printer's block ended early
  if (capacity_ < n) {
    n = capacity_;
    status |= kScanStatusCut;
  }
  *v.status = status;
  std::memset(v.buffer, 0, capacity_);
  // A scan the printer reports as failed leaves the buffer empty.
  if ((status & kScanStatusErrors) == 0 && n != 0) std::memcpy(v.buffer, block.image, n);
  *v.size = block.imageLength;
  *v.value = block.value;
  *v.detail = block.detail;

  // A command that must not be overtaken holds the gate until it has run.
  if (platform::Event* gate = scan_->ScanGate()) gate->Wait(platform::kInfinite);
  // The extended scanner takes the image in before the application hears of it; how that goes
  // is kept by the scan data for the extended-scanner exports, not told here.
  if (xscn_ != nullptr && xscn_->enabled.load() != 0) (void)scan_->SetScanImage(event.block.data(), event.block.size());

  WriteTraceLog(kTraceLevelApi, KRV_W("-> %.9S:CallbackScanner,%.8X,%.8X,%.8X,%.2X,%.2X,%.2X"), Name(), HandleNumber(), *v.size,
                block.imageLength, *v.value, *v.status, *v.detail);
  const std::intptr_t result = CallTarget();
  WriteTraceLog(kTraceLevelApi, KRV_W("<- %.9S:CallbackScanner,%.8X,%.8X,%.8X,%.2X,%.2X,%.2X,<%.16X>"), Name(), HandleNumber(),
                *v.size, block.imageLength, *v.value, *v.status, *v.detail, result);

  // The scan's request takes the whole image (kept for a re-read when asked), a re-read
  // waiting for it learns that it came, and the scan is over: its port lock goes back.
  scan_->TakeDelivery(event.ticket, block);
  scan_->EndRead(CExScanData::Read::Scan, event.ticket);
  return result;
}

} // namespace krv
