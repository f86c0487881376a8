// The image-side state of one printer: the busy flags of a running check read and scan with the
// port locks those reads keep after their export returned (parked locks), the gate events that
// hold back read data while a device command finishes, and the re-read response event.
#pragma once

#include "device/CPortHandlerInterface.h"
#include "platform/platform.h"

#include <cstdint>
#include <memory>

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
  std::uint32_t ScanUnit() const { return scanUnit_; }
  void SetScanUnit(std::uint32_t unit) { scanUnit_ = unit; }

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
  // Ends the state's read under lock_, handing back its parked lock for release after it.
  static std::unique_ptr<CPortLock> EndLocked(ReadState& state);
  ReadState& StateOf(Read read) { return read == Read::Micr ? micr_ : scan_; }
  const ReadState& StateOf(Read read) const { return read == Read::Micr ? micr_ : scan_; }

  std::uint32_t scanUnit_ = '0';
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
};

} // namespace krv
