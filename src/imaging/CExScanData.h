// The image-side state of one printer: the busy flags of a running check read and scan with the
// port locks those reads keep after their export returned (parked locks), the gate events that
// hold back read data while a device command finishes, the scanner's image list with the
// request of the scan or re-read in progress, and a re-read's wait for its image.
#pragma once

#include "device/CPortHandlerInterface.h"
#include "imaging/ScanBlock.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace krv {

class CExScanData {
public:
  // The two kinds of read that keep the port locked while they wait for their data.
  enum class Read { Micr, Scan };

  CExScanData() = default;
  virtual ~CExScanData();
  CExScanData(const CExScanData&) = delete;
  CExScanData& operator=(const CExScanData&) = delete;

  // The defaults of a newly opened printer, and the gate and response events: 0, or -50 when
  // an event cannot be made (those made before it stay until teardown).
  std::int32_t Initialize();
  // Opens every gate so nothing waits on them any more, and ends both reads: flags cleared,
  // parked locks given back.
  void Release();

  // ---- Reads that keep the port locked ------------------------------------------------------
  // A check read or scan is busy from its start until its data was delivered or it was ended.
  // Every start gets a ticket of its own; the delivery of its data, its end and its parked port
  // lock all carry that ticket, so nothing that belongs to one read can end another (a stale
  // delivery, a losing second start, an abort racing a delivery). Exactly one path gives each
  // parked lock back.
  using Ticket = std::uint64_t; // 0: no read

  // Starts a read: its ticket, or 0 when a read of that kind is already busy. The read is
  // starting until Accept: an abort leaves it alone, its own start decides how it ends.
  Ticket BeginRead(Read read);
  // The printer took the read: from now on it is pending, and an abort may end it.
  void Accept(Read read, Ticket ticket);
  // Parks the port lock the read keeps until it ends. When the read has already ended (its
  // ticket is no longer current) the lock is given back at once.
  void ParkLock(Read read, Ticket ticket, std::unique_ptr<CPortLock> lock);
  // The current read's data is being handed to the application: its ticket (0 when no read is
  // busy). An abort leaves a read that is being delivered alone.
  Ticket BeginDelivery(Read read);
  // The delivery of `ticket` did not happen after all: the read is pending again.
  void CancelDelivery(Read read, Ticket ticket);
  // Ends the read of `ticket` when it is still the current one: flag cleared, parked lock
  // given back. False when that read had already ended.
  bool EndRead(Read read, Ticket ticket);
  // Ends the current read when it is pending (not starting, not being delivered): its ticket,
  // or 0 when none was ended.
  Ticket AbortRead(Read read);
  // Ends the current read whatever its state (close, reset): its ticket, or 0.
  Ticket EndAnyRead(Read read);

  bool IsBusy(Read read) const;
  // The ticket of the current read, 0 when none.
  Ticket CurrentTicket(Read read) const;

  // The scan unit selected for this printer, '0' or '1'.
  std::uint32_t ScanUnit() const { return scanUnit_.load(); }
  void SetScanUnit(std::uint32_t unit) { scanUnit_.store(unit); }

  // ---- Scanned images kept for a re-read, and the request in progress ----------------------
  // A delivered scanner image, or the request of a scan or re-read waiting for its image.
  struct ScanImage {
    std::uint32_t id = 0;              // the 16-bit image id asked for
    std::vector<std::uint8_t> data;    // the image bytes after the header, all of them
    std::uint32_t value = 0;           // the value byte delivered with it
    std::uint32_t status = 0;          // the header's status with the cut bit clear
    std::uint32_t detail = 0;
    std::uint32_t requestKind = '1';   // '0': kept in the list once delivered; '1': not
  };

  // The request of the scan or re-read `ticket`: it replaces the one before. Whoever delivers
  // that read's image takes it; when the read ends without an image it is dropped.
  void SetPendingRequest(Ticket ticket, std::uint32_t id, std::uint32_t requestKind);
  // Scan data was handed to the application for the read `ticket` (the scanner notification
  // calls this before it ends the read): that read's request, when it has one, takes the image
  // and, asked with '0', goes into the list in place of an older image of its id; a re-read
  // waiting for that read learns that its image came. A read that already ended (a printer
  // that stopped responding, a reset, a close) has no request left, so the empty result posted
  // for it is never kept nor taken for an image; nor is a block without a whole header.
  void TakeDelivery(Ticket ticket, const ScanBlock& block);

  // The list, in arrival order, one image per id. Each call is one step under the scan-data
  // lock, so a delivery on another thread never changes an image while it is read.
  void AddScanImage(std::unique_ptr<ScanImage> image);
  // Removes the first image of `id`: 0, or -90 when none has it.
  std::int32_t DeleteScanImage(std::uint16_t id);
  void ClearScanImages();
  // Runs `read` on the first image of `id` while the list holds it: false when none has it.
  bool ReadScanImage(std::uint16_t id, const std::function<void(const ScanImage&)>& read) const;
  std::size_t ScanImageCount() const;

  // ---- A re-read's wait for the image it asked the printer for -----------------------------
  // Arms the wait of the re-read `ticket` with its time-out, clearing what an earlier re-read
  // left on the response event: only a delivery for this read can end it.
  void ArmResponse(Ticket ticket, std::uint32_t timeoutMs);
  // Waits on the response event for the armed time: 0 when the image came, -80 when the read
  // ended without it, -70 when the time ran out (also without a response event).
  std::int32_t AwaitResponse();
  // Disarms the wait: the waiting flag and the time-out back to 0.
  void DisarmResponse();
  // Whether a re-read waits (the waiting flag), and its time-out.
  bool IsWaiting() const;
  std::uint32_t ResponseTimeout() const;

  platform::Event* ScanGate() const { return scanGate_.get(); }
  platform::Event* MicrGate() const { return micrGate_.get(); }
  platform::Event* ResponseEvent() const { return responseEvent_.get(); }

private:
  struct ReadState {
    Ticket ticket = 0; // nonzero while busy
    bool accepted = false;
    bool delivering = false;
    std::unique_ptr<CPortLock> parked;
  };
  // The outcome of a re-read's wait.
  enum class Response : std::uint8_t { Waiting, Came, Ended };

  // Ends the state's read under lock_, handing back its parked lock for release after it; the
  // scan's request and a re-read waiting for it end with the read.
  std::unique_ptr<CPortLock> EndLocked(ReadState& state);
  // Answers a re-read waiting for `ticket` with `response`; under lock_.
  void RespondLocked(Ticket ticket, Response response);
  ReadState& StateOf(Read read) { return read == Read::Micr ? micr_ : scan_; }
  const ReadState& StateOf(Read read) const { return read == Read::Micr ? micr_ : scan_; }

  std::atomic<std::uint32_t> scanUnit_{'0'};
  std::unique_ptr<platform::Event> scanGate_;
  std::unique_ptr<platform::Event> micrGate_;
  std::unique_ptr<platform::Event> responseEvent_;

  // Guards the two read states. A parked lock is taken out under it and released after it is
  // left, so exactly one path gives each parked lock back, and no port-manager call is made
  // with it held.
  mutable platform::CriticalSection lock_;
  ReadState micr_;
  ReadState scan_;
  Ticket lastTicket_ = 0;

  // Also under lock_: the request in progress with the read it belongs to, the image list, and
  // the re-read waiting for its image (the waiting flag carries that read's ticket).
  Ticket pendingTicket_ = 0;
  std::unique_ptr<ScanImage> pending_;
  std::vector<std::unique_ptr<ScanImage>> images_;
  Ticket waitingTicket_ = 0;
  std::uint32_t responseTimeout_ = 0;
  Response response_ = Response::Waiting;
};

} // namespace krv
