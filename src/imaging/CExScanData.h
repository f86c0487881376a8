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
  // parked locks released.
  void Release();

  // Sets or clears a read's busy flag. Clearing releases the lock the read parked; setting
  // with a lock parks it (the caller hands it over), setting without one keeps what is parked.
  void SetBusy(Read read, bool busy, std::unique_ptr<CPortLock> lock = nullptr);
  bool IsBusy(Read read) const;

  // The scan unit selected for this printer, '0' or '1'.
  std::uint32_t ScanUnit() const { return scanUnit_; }
  void SetScanUnit(std::uint32_t unit) { scanUnit_ = unit; }

  platform::Event* ScanGate() const { return scanGate_.get(); }
  platform::Event* MicrGate() const { return micrGate_.get(); }
  platform::Event* ResponseEvent() const { return responseEvent_.get(); }

private:
  struct ReadState {
    bool busy = false;
    std::unique_ptr<CPortLock> parked;
  };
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
};

} // namespace krv
