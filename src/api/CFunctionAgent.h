// The printer object behind one API handle. It owns the handle's device agent and image state,
// and has one method per export; every method runs inside the object's critical section, which
// is only ever try-entered, so a second call on the same handle fails at once.
#pragma once

#include "KrvStmApi.h"
#include "api/CCallbackSlots.h"
#include "api/CCallbackMicr.h"
#include "api/CCallbackScanner.h"
#include "api/DataFileCommands.h"
#include "api/XscnSettings.h"
#include "device/CAgentOwner.h"
#include "device/CPortHandlerInterface.h"
#include "device/CPosAgent.h"
#include "imaging/CExScanData.h"
#include "platform/platform.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace krv {

class CFunctionAgent : public CAgentOwner {
public:
  // Whether a refused try-entry answers -400 while a reset runs (the methods that talk to the
  // printer) or always -310.
  enum class ResetRule : std::uint8_t { ReportsReset, BusyOnly };

  CFunctionAgent();
  ~CFunctionAgent() override;
  CFunctionAgent(const CFunctionAgent&) = delete;
  CFunctionAgent& operator=(const CFunctionAgent&) = delete;

  // Opens the printer: a device agent for the port, which opens and identifies it. 0, or the
  // device agent's result. Called once, before the object is registered.
  std::int32_t Open(WChar (&driverName)[kMaxPath], const WChar* portName);
  // Closes the device agent: 0, or its result. A refused close keeps everything as it was (a
  // pending read stays pending with its port lock, the image state stays) but the named
  // data-file commands, which are discarded either way; a close that succeeded ends the reads
  // and releases the image state.
  std::int32_t Close();

  // ---- Calls running on the object -----------------------------------------------------------
  // A call counts from its registry look-up to its return, so that a close closes the port only
  // once none runs; so does the exchange of a device event (the eject before a scanner block).
  // A call that waits for a delivery of one of its notifications does not count meanwhile (the
  // delivery's target may be the one closing the printer): it holds no port lock then, and
  // touches the port no more once the wait is over.

  // A call begins (under the registry lock, or in a device event): false once a close has begun.
  bool EnterCall() override;
  void LeaveCall() override;
  // A close begins (under the registry lock): false when one runs already. From now on no call
  // begins; EndClose after a refused close lets them in again.
  bool BeginClose();
  void EndClose();
  // Waits until no call counts any more.
  void WaitForCalls();
  // Stops counting the calling call for the scope of a wait for a delivery.
  class DeliveryWait {
  public:
    explicit DeliveryWait(CFunctionAgent& agent) : agent_(agent) { agent_.LeaveCall(); }
    ~DeliveryWait() { agent_.ResumeCall(); }
    DeliveryWait(const DeliveryWait&) = delete;
    DeliveryWait& operator=(const DeliveryWait&) = delete;

  private:
    CFunctionAgent& agent_;
  };
  // Waits, as a DeliveryWait, until a notification the calling call stopped delivers nothing
  // more (no port lock may be held).
  void FinishStopped(const std::shared_ptr<CCallback>& stopped);
  // How a shutdown waits for the delivery threads of its notifications: for each to end
  // (after a close), or only for each to deliver nothing more (at module stop, where the
  // threads are reaped afterwards within a bound).
  enum class ShutdownAt : std::uint8_t { Close, ProcessDetach };
  // After a successful close, ends what the object still runs: the notifications stop (none is
  // delivered once this returns, unless it runs inside a notification's target) and parked
  // port locks are given back. Calls still running on other threads finish on their own.
  void Shutdown(ShutdownAt at = ShutdownAt::Close);

  bool IsOpened() const { return opened_.load() != 0; }
  int Handle() const { return handle_.load(); }
  // The 8-bit port name as it was opened (fixed once the object is open).
  const std::string& PortName() const { return portName_; }
  XscnSettings* Xscn() const { return xscn_.load(); }
  // Set by the registry when the handle is registered.
  void SetRegistration(int handle, XscnSettings* settings);

  // The device agent, or null once the close has begun. A caller keeps it alive while it holds
  // the pointer.
  std::shared_ptr<CPosAgent> Device() const;
  CExScanData& ScanData() const override { return *scanData_; }
  const std::shared_ptr<CExScanData>& SharedScanData() const { return scanData_; }

  // Waits up to 500 ms (polls of 10 ms) for a read's busy flag to clear; true when it is still
  // set. Called by the exports before they enter.
  bool IsMicrBusy() const;
  bool IsScanBusy() const;

  // ---- Check-read and scan results --------------------------------------------------------

  // Posts a check read's result, for the read `ticket`, to the check-reader notification;
  // false when none is registered.
  bool PostMicrResult(std::uint64_t ticket, std::uint8_t length, const std::uint8_t* text, std::uint8_t status,
                      std::uint8_t detail) override;
  // Posts a scanner data block (header and image) for the read `ticket` to the scanner
  // notification; false when none is registered.
  bool PostScannerBlock(std::uint64_t ticket, const std::uint8_t* block, std::uint64_t size);
  // Hands a scanner data block that came from the printer to the scan pending now (one the
  // printer took, not yet being delivered): posted for its ticket, or, with no notification to
  // take it, the scan stays pending.
  void DeliverScannerBlock(const std::uint8_t* block, std::uint64_t size) override;
  // Gives up the read of `read` when it is pending (not starting, not being delivered) and tells
  // the application, as PostReadEnded does: for a printer that stopped responding. The port lock
  // goes back at once; the read ends when its empty result was delivered.
  void AbortPendingRead(CExScanData::Read read, std::uint8_t micrMode) override;
  // True unless a scan is being started right now.
  bool IsScanStartIdle() const override;
  // Tells the application that the pending read `ticket` was ended before its data came: an
  // empty check result (status 0x30 with the read's mode) or an empty scanner block (status
  // 0x30, detail 0x48, no image). False when nothing was posted.
  bool PostReadEnded(CExScanData::Read read, CExScanData::Ticket ticket, std::uint8_t micrMode);
  // Ends both reads for a reset that is about to run: a pending read is given up as the abort
  // does (its empty result ends it), one that is starting or being delivered just ends; their
  // port locks go back at once.
  void EndReadsForReset(std::uint8_t micrMode);

  // Behind BiLockPrinter and BiUnlockPrinter.
  std::int32_t LockPrinter(int timeout);
  std::int32_t UnlockPrinter();

  // ---- Status and notifications (CFunctionAgent_Status.cpp) ----------------------------------

  // The notification slots, which the device agent's events post to through the four posts below.
  CCallbackSlots& Notifications() { return notifications_; }
  void PostStatus(const std::function<void(CStatusPost&)>& post) override;
  void PostInkStatus(std::uint16_t ink) override;
  void PostPresenterEvent(std::uint8_t event) override;
  void PostBatteryStatus(std::uint8_t first, std::uint8_t second) override;

  // The status values the device agent keeps, without printer traffic or port lock.
  std::int32_t GetStatus(std::uint32_t* status);
  std::int32_t GetExtendStatus(std::uint16_t* extended);
  std::int32_t GetOfflineCode(std::uint8_t* code);
  std::int32_t GetInkStatus(std::uint16_t* ink);
  std::int32_t GetBatteryStatus(std::uint8_t* first, std::uint8_t* second);
  // The status asked of the printer now.
  std::int32_t GetRealStatus(std::uint32_t* status);

  // Registrations (-210 when the kind is registered already, -50 when its delivery thread
  // cannot start) and cancellations (0 also when nothing is registered). The window forms also
  // hand the first value they posted to `posted`, when given, for the trace: the variables
  // themselves belong to the deliveries from then on.
  std::int32_t SetStatusBackFunction(KrvStatusProc function);
  std::int32_t SetStatusBackFunctionEx(KrvStatusProcEx function);
  std::int32_t SetStatusBackWnd(platform::window::Handle window, std::uint32_t* status, std::uint32_t* posted = nullptr);
  std::int32_t CancelStatusBack();
  std::int32_t SetInkStatusBackFunction(KrvInkStatusProc function);
  std::int32_t SetInkStatusBackFunctionEx(KrvInkStatusProcEx function);
  std::int32_t SetInkStatusBackWnd(platform::window::Handle window, std::uint16_t* ink, std::uint16_t* posted = nullptr);
  std::int32_t CancelInkStatusBack();
  std::int32_t SetPresenterEventBackFunction(KrvPresenterProc function);
  std::int32_t SetPresenterEventBackFunctionEx(KrvPresenterProcEx function);
  std::int32_t SetPresenterEventBackWnd(platform::window::Handle window, std::uint8_t* event);
  std::int32_t CancelPresenterEventBack();
  std::int32_t SetBatteryStatusBackFunctionEx(KrvBatteryProcEx function);
  std::int32_t SetBatteryStatusBackWndEx(platform::window::Handle window, std::uint8_t* first, std::uint8_t* second,
                                         char* name, std::array<std::uint8_t, 2>* posted = nullptr);
  std::int32_t CancelBatteryStatusBack();
  // ---- Device control ---------------------------------------------------------------------

  // The reset exports' wait for pending reads: up to 500 ms for a check read, then (when that
  // ended) up to 500 ms for a scan. True when one is still pending: the reset then ends both,
  // but only once it has passed all its checks.
  bool WaitForReset() const;
  std::int32_t ResetPrinter(bool endPendingReads);
  std::int32_t ForceResetPrinter(bool endPendingReads);
  std::int32_t CancelError();
  std::int32_t GetType(std::uint8_t* first, std::uint8_t* second, std::uint8_t* third, std::uint8_t* fourth);
  std::int32_t GetCounter(std::uint16_t index, std::uint32_t* value);
  std::int32_t ResetCounter(std::uint16_t index);
  // drawer 1 or 2, pulse 1 to 8.
  std::int32_t OpenDrawer(std::uint8_t drawer, std::uint8_t pulse);
  std::int32_t GetPrnCapability(std::uint8_t id, std::uint8_t* size, std::uint8_t* buffer);
  // Behind both direct-I/O exports.
  std::int32_t DirectIOEx(std::uint32_t writeLength, const std::uint8_t* writeData, std::uint32_t* readLength,
                          std::uint8_t* readBuffer, std::uint32_t timeout, std::uint32_t nulTerminated, std::uint8_t option);

  // ---- Monitoring and echo settings ------------------------------------------------------

  std::int32_t SetMonInterval();
  std::int32_t SetMonEtherInterval(std::uint16_t interval);
  std::int32_t SetEtherEchoTime(std::uint8_t count, std::uint16_t time);

  // ---- Data-file commands ----------------------------------------------------------------

  std::int32_t SendDataFile(const char* path);
  // One line of a data file: 0 when ignored or entered, -90 when refused.
  std::int32_t AddDataFileLine(const char* line);
  std::int32_t DirectSendRead(const char* command, const char* readType, std::uint32_t* readSize, std::uint8_t* readBuffer,
                              std::uint32_t timeout, std::uint32_t nulTerminated);

  // ---- Ink, presenter, power and stamp ---------------------------------------------------

  std::int32_t GetInkInformation(InkInformationRecord* record);
  // Behind both cartridge exports (the one capability "BiGetInkCartridgeStatus").
  std::int32_t GetInkCartridgeStatus(InkCartridgeRecord* record);
  std::int32_t EjectSheet();
  std::int32_t RetractSheet();
  std::int32_t SetPresenterTimeOut(std::uint8_t timeout, std::uint8_t second);
  std::int32_t PreparePaperChange();
  // Mode 0 reads the time into *minutes (written only on success), mode 1 sets it.
  std::int32_t AutoPowerOffTime(std::uint8_t mode, std::uint8_t* minutes);
  std::int32_t PowerOff();
  std::int32_t StampImprint();

  // ---- Check reader (CFunctionAgent_Micr.cpp) ------------------------------------------------

  // The check-reader notification's registrations share one slot.
  std::int32_t MICRSetReadBackFunction(KrvReadBackProc function, const CCallbackMicrVariables& variables);
  std::int32_t MICRSetReadBackFunctionEx(KrvReadBackProcEx function, const CCallbackMicrVariables& variables);
  std::int32_t MICRSetReadBackWnd(platform::window::Handle window, const CCallbackMicrVariables& variables);
  std::int32_t MICRSelectDataHandling(std::uint8_t switch0, std::uint8_t switch1, std::uint8_t switch2);
  // Starts the check read `ticket` (begun by the export): -130 without a registered
  // check-reader notification; on 0 the read is pending with its port lock parked.
  std::int32_t MICRReadCheck(std::uint8_t mode, std::uint8_t waitTime, CExScanData::Ticket ticket);
  // On 0 the pending check read has ended.
  std::int32_t MICRCancelWaitCheckInsertion();
  std::int32_t MICRCancelReadBack();
  std::int32_t MICRRetransmissionCheckData(std::uint8_t* size, std::uint8_t* buffer, std::uint8_t* status,
                                           std::uint8_t* detail, std::uint32_t timeout);
  std::int32_t MICRGetStatus(std::uint8_t* status);
  std::int32_t MICREjectCheck();
  std::int32_t MICRLoadCheck();
  std::int32_t MICRCleaning();

  // ---- Scanner settings (CFunctionAgent_ScanSettings.cpp) -------------------------------------

  // Each sends to the scanner under the port lock; those that address a unit select the
  // remembered one first, and the scan-area and cropping methods refuse unit '1' (-100).
  std::int32_t SCNSetImageFormat(std::uint8_t format);
  // Written only on success.
  std::int32_t SCNGetImageFormat(std::uint8_t* format);
  // value4 '0' is sent as '1'; value3 is not sent.
  std::int32_t SCNSetImageQuality(std::uint8_t value1, std::int8_t value2, std::uint8_t value3, std::uint8_t value4);
  // Written only on success.
  std::int32_t SCNGetImageQuality(std::uint8_t* value1, std::int8_t* value2, std::uint8_t* value3, std::uint8_t* value4);
  std::int32_t SCNSetScanArea(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
  std::int32_t SCNGetScanArea(std::uint8_t* x1, std::uint8_t* y1, std::uint8_t* x2, std::uint8_t* y2);
  std::int32_t SCNSetCroppingArea(std::uint8_t id, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
  // *size: the buffer's capacity on entry, the number of areas on return.
  std::int32_t SCNGetCroppingArea(std::uint16_t* size, std::uint8_t* buffer);
  std::int32_t SCNDeleteCroppingArea(std::uint8_t id);
  // The unit is remembered once the scanner took it.
  std::int32_t SCNSelectScanUnit(std::uint8_t unit);
  // Behind both clamp-status exports (the one capability "BiSCNGetClumpStatus").
  std::int32_t SCNGetClumpStatus(std::uint8_t* status);

  // ---- Scanning (CFunctionAgent_Scan.cpp) --------------------------------------------------

  // The scanner notification's registrations share one slot.
  std::int32_t SCNSetReadBackFunction(KrvReadBackProc function, const CCallbackScannerVariables& variables);
  std::int32_t SCNSetReadBackFunctionEx(KrvReadBackProcEx function, const CCallbackScannerVariables& variables);
  std::int32_t SCNSetReadBackWnd(platform::window::Handle window, const CCallbackScannerVariables& variables);
  // Ejects the paper; on 0 the scanner notification is stopped.
  std::int32_t SCNCancelReadBack();
  // Starts the scan `ticket` (begun by the export): -90 for a mode the remembered unit does not
  // take, -130 without a registered scanner notification; on 0 the scan is pending with its
  // port lock parked.
  std::int32_t SCNReadImage(std::uint16_t id, std::uint8_t mode, std::uint8_t waitSeconds, std::uint8_t extraLength,
                            const std::uint8_t* extraData, std::uint8_t storeOption, CExScanData::Ticket ticket);
  // Reads image `id` again for the re-read `ticket` (begun by the export) into the caller's
  // variables: from the image list, or from the printer through a notification of its own, so
  // the registered target is not called. 0 only when the image came.
  std::int32_t SCNRetransmissionImage(std::uint16_t id, const CCallbackScannerVariables& variables, std::uint32_t timeout,
                                      CExScanData::Ticket ticket);
  // id 0: every image, the library's copies and the scanner's; else -90 when the library holds
  // no copy of it.
  std::int32_t SCNDeleteImage(std::uint16_t id);
  std::int32_t SCNGetImageList(std::uint16_t* count, std::uint16_t* ids);
  std::int32_t SCNGetImageRemainingCapacity(std::uint32_t* capacity);
  std::int32_t SCNPreScan(std::uint8_t* value1, std::int8_t* value2);
  // Behind both clamp exports (the one capability "BiSCNClumpPaper").
  std::int32_t SCNClumpPaper();

  // ---- Extended scanner (CFunctionAgent_Xscan.cpp) -------------------------------------------

  // The settings of each scanned image's processing, crop areas and stored images, in the
  // printer's scan-data state; -310 only when the handle is held, never -400.
  std::int32_t XSCNSetAutoSize(std::uint8_t value);
  std::int32_t XSCNGetAutoSize(std::uint8_t* value);
  std::int32_t XSCNSetCutSize(std::uint16_t cut);
  std::int32_t XSCNGetCutSize(std::uint16_t* cut);
  std::int32_t XSCNSetRotate(std::uint8_t value);
  std::int32_t XSCNGetRotate(std::uint8_t* value);
  std::int32_t XSCNSetDocumentSize(std::uint16_t width, std::uint16_t height);
  std::int32_t XSCNGetDocumentSize(std::uint16_t* width, std::uint16_t* height);
  std::int32_t XSCNGetMaxCropAreas(std::uint8_t* count);
  std::int32_t XSCNDefineCropArea(std::uint8_t areaId, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2);
  // Names are null when not given.
  std::int32_t XSCNStoreImage(std::uint32_t imageId, const WChar* name1, const WChar* name2, std::uint8_t areaId);
  std::int32_t XSCNRetrieveImage(std::uint32_t imageId, const WChar* name1, const WChar* name2, std::uint32_t* size,
                                 std::uint8_t* buffer);
  std::int32_t XSCNClearImage(std::uint8_t flags, std::uint32_t imageId, const WChar* name1, const WChar* name2);
  std::int32_t XSCNGetRemainingImages(std::uint8_t* count);

  // Holds the port manager's lock on the printer's port for one method (no exclusive mode).
  class CFunctionLock {
  public:
    explicit CFunctionLock(CPosAgent& device);
    virtual ~CFunctionLock();
    CFunctionLock(const CFunctionLock&) = delete;
    CFunctionLock& operator=(const CFunctionLock&) = delete;
    // 0, or -340, -1000 or -80 when the lock could not be taken.
    std::int32_t Result() const { return result_; }

  private:
    std::unique_ptr<CPortLock> lock_; // unlocks, when it locked, as the guard ends
    std::int32_t result_ = 0;
  };

private:
  // Whether a method takes the port manager's lock on the port for its work.
  enum class PortRule : std::uint8_t { Locked, Unlocked };

  // The frame of every method: the critical section try-entered (-310, or -400 during a reset
  // per `rule`); nothing done and -60 once the device agent is gone; the port lock per `port`
  // (-340, -1000, -80); the capability `capability` of the model (-100; null asks none); then
  // `work` as std::int32_t(CPosAgent&). Everything is given back on every path.
  template <typename Work>
  std::int32_t RunMethod(const char* capability, ResetRule rule, PortRule port, Work&& work);

  // A registration: `make` gives the new, unstarted object; `first` posts its first value
  // (object, device agent) under the agent lock, as the slot is filled.
  template <typename Make, typename First>
  std::int32_t Register(const char* capability, CCallbackSlots::Kind kind, Make&& make, First&& first);
  std::int32_t Cancel(const char* capability, CCallbackSlots::Kind kind);

  // The frame of the scanner setting methods: RunMethod's, then -100 for the remembered unit
  // '1' when the setting has no meaning there, the remembered unit selected first when the
  // setting addresses a unit, then `work`.
  enum class UnitRule : std::uint8_t { AnyUnit, NotUnitOne };
  enum class SelectRule : std::uint8_t { SelectsUnit, NoSelection };
  template <typename Work>
  std::int32_t RunScanSetting(const char* capability, UnitRule unitRule, SelectRule selectRule, Work&& work);
  // The scanner slot lent to a re-read's own notification, and given back.
  std::int32_t LendScannerSlot(const std::shared_ptr<CCallbackScanner>& temporary);
  void GiveBackScannerSlot(CExScanData::Ticket ticket);

  std::int32_t RefusedEntry(ResetRule rule) const;
  // Under resultLock_: gives up the pending read of `read` (CExScanData::AbortRead) and posts its
  // empty result, which ends it once delivered; ended at once when nothing was posted. False
  // when no read was pending.
  bool AbortPendingReadLocked(CExScanData::Read read, std::uint8_t micrMode);
  std::int32_t RunReset(bool forced, bool endPendingReads);
  // The frame of the extended-scanner methods: RunMethod with no port lock and -310 only;
  // `work` gets the scan-data state.
  template <typename Work>
  std::int32_t RunXscnMethod(const char* capability, Work&& work);
  // Where this printer's stored images go, by the process-wide settings.
  CExScanData::Storage XscnStorage() const;
  static std::int32_t CheckCapability(const CPosAgent& device, const char* capability);
  bool WaitWhileBusy(CExScanData::Read read) const;

  // A call counted again after its wait for a delivery, also while a close runs.
  void ResumeCall();
  void CountCallLocked(); // under callsLock_

  platform::CriticalSection section_;
  std::atomic<std::uint8_t> opened_{0};

  platform::CriticalSection callsLock_; // guards the two fields below
  std::uint32_t calls_ = 0;
  bool closing_ = false;
  std::unique_ptr<platform::Event> callsEnded_; // manual reset: set when calls_ drops to 0
  std::string portName_;
  std::atomic<int> handle_{0};

  mutable platform::CriticalSection deviceLock_; // guards device_ only, held for a copy
  std::shared_ptr<CPosAgent> device_;

  std::atomic<XscnSettings*> xscn_{nullptr};
  // Shared with the notification objects that deliver read data, which may outlive a close.
  std::shared_ptr<CExScanData> scanData_;
  // Set only while a reset runs; read without the critical section to tell -400 from -310.
  std::atomic<std::uint32_t> resetInProgress_{0};
  // Manual reset, signalled except while a scan starts.
  std::unique_ptr<platform::Event> scanStartEvent_;
  // Held while a read's result is handed to its notification (found by its ticket and posted),
  // and while the scanner slot is lent to a re-read or given back, so that each result reaches
  // the notification of the read it ends and never the registered one in place of a re-read's.
  // Before the scan-data lock and the slot lock.
  platform::CriticalSection resultLock_;
  CCallbackSlots notifications_;
  // The named data-file commands, discarded by Close.
  DataFileCommands dataFiles_;
};

// Holds a critical section that was try-entered, when the try succeeded, until the scope ends.
class CCriticalSectionGuard {
public:
  explicit CCriticalSectionGuard(platform::CriticalSection& section) : section_(section), owned_(section.TryEnter()) {}
  ~CCriticalSectionGuard() {
    if (owned_) section_.Leave();
  }
  CCriticalSectionGuard(const CCriticalSectionGuard&) = delete;
  CCriticalSectionGuard& operator=(const CCriticalSectionGuard&) = delete;
  bool Owned() const { return owned_; }

private:
  platform::CriticalSection& section_;
  bool owned_;
};

template <typename Work>
std::int32_t CFunctionAgent::RunMethod(const char* capability, ResetRule rule, PortRule port, Work&& work) {
  CCriticalSectionGuard entry(section_);
  if (!entry.Owned()) return RefusedEntry(rule);
  const std::shared_ptr<CPosAgent> device = Device();
  if (!device) return KRV_ERR_HANDLE; // closed meanwhile: nothing done, and not reported as done
  std::optional<CFunctionLock> lock;
  if (port == PortRule::Locked) {
    lock.emplace(*device);
    if (lock->Result() != KRV_SUCCESS) return lock->Result();
  }
  if (const std::int32_t supported = CheckCapability(*device, capability); supported != KRV_SUCCESS) return supported;
  return work(*device);
}

template <typename Make, typename First>
std::int32_t CFunctionAgent::Register(const char* capability, CCallbackSlots::Kind kind, Make&& make, First&& first) {
  return RunMethod(capability, ResetRule::BusyOnly, PortRule::Unlocked, [&](CPosAgent& device) -> std::int32_t {
    if (notifications_.IsFilled(kind)) return KRV_ERR_ALREADY;
    const auto notification = make();
    // A notification whose thread cannot start is not kept: it would hold the slot and gather
    // records that nothing ever takes.
    if (notification->Start() == 0) return KRV_ERR_NO_MEMORY;
    CCallbackSlots::FillResult filled = CCallbackSlots::FillResult::Closed;
    device.WithAgentLock([&] {
      filled = notifications_.Fill(kind, notification);
      if (filled == CCallbackSlots::FillResult::Filled) first(*notification, device);
    });
    if (filled == CCallbackSlots::FillResult::Filled) return KRV_SUCCESS;
    notification->Stop();
    notification->Finish();
    // Closed: the printer was closed meanwhile, and nothing is registered.
    return filled == CCallbackSlots::FillResult::Taken ? KRV_ERR_ALREADY : KRV_SUCCESS;
  });
}

} // namespace krv
