// The device agent of one open printer: its port-manager handle, its model data, the status
// words the device events keep current, and one method per device operation. Its printer
// object creates it, opens it and deletes it at close.
#pragma once

#include "KrvStmApi.h"
#include "definitions/CPosModelData.h"
#include "device/CAgentOwner.h"
#include "device/CPortHandlerInterface.h"
#include "device/CServiceWatcher.h"
#include "device/PowerOffWatchdog.h"
#include "imaging/CExScanData.h"
#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace krv {

class CommandSession;
struct DleEotQuery; // a row of the real-time status query lists (CPosAgent_RealTime.cpp)

// The models whose data a printer reporting them is loaded with, whatever its driver says.
inline constexpr const WChar* ModelNameList[] = {KRV_W("RP-Q1200"), KRV_W("RP-Q5400V")};

class CPosAgent : public CServiceListner {
public:
  explicit CPosAgent(CAgentOwner* owner);
  ~CPosAgent() override;
  CPosAgent(const CPosAgent&) = delete;
  CPosAgent& operator=(const CPosAgent&) = delete;

  // ---- Open and close -----------------------------------------------------------------------

  // Opens the port of `targetName` (a port name, or "\\host\port" for a network printer),
  // identifies the printer, loads its model data (the driver name may be rewritten to the
  // printer's own model), registers the device events, reads the initial status and joins the
  // spooler watcher. 0, or -340, -50, -140, -70, -80 or -40; a failure leaves no port open.
  std::int32_t Open(WChar (&driverName)[kMaxPath], const WChar* targetName);
  // Leaves the spooler watcher (not at process detach), closes the port. 0 or the mapped
  // status of the port manager's close; when that fails the agent stays open as it was.
  std::int32_t Close();
  // At process detach the watcher is ended as a whole; the close leaves it alone.
  void SetProcessDetach() { processDetach_.store(1); }

  // The port-manager address of a target name: "pipe://RP/<name>", or for "\\host\rest"
  // "tcp://<host>/RP/<rest>".
  static WString MakeAddress(const WChar* targetName);

  // ---- State --------------------------------------------------------------------------------

  // 0 while the port is not open: most operations then do nothing and answer 0.
  PortHandle Port() const { return port_.load(); }
  // Null until loaded. Kept until the agent is destroyed, so a call that found the port open
  // can go on using it while another thread closes the agent.
  const CPosModelData* ModelData() const { return model_.get(); }
  CAgentOwner* Owner() const { return owner_; }
  std::uint32_t DeviceId() const { return deviceId_; }
  // Whether the printer takes commands while offline (bit 0 of every command's flags).
  bool OffersOfflineCommands() const { return offlineCommand_.load() != 0; }

  // The buffer command replies are read into; one exchange at a time uses it, under the port
  // lock.
  static constexpr std::uint32_t kReplyCapacity = 65535;
  std::uint8_t* ReplyBuffer() { return reply_; }

  // Status-word bits the agent sets itself: the printer does not respond, the one-shot
  // condition, the spooler is stopped.
  static constexpr std::uint32_t kStatusNotResponding = 0x1, kStatusOneShot = 0x2, kStatusSpoolerStopped = 0x80000000u;

  // The status word and the connection state, read under the agent lock.
  std::uint32_t StatusWord() const;
  std::uint32_t ConnectionState() const;
  // The status as it is handed out: the visible status (only bits 0, 1 and 31 while bit 0 says
  // the printer does not respond), with bit 1 added when the one-shot flag was set, which this
  // clears, so exactly one reader sees it.
  std::uint32_t TakeStatus();
  // The other status values, each read whole under the agent lock.
  std::uint16_t ExtendedStatus() const;
  std::uint16_t InkStatus() const;
  void BatteryStatus(std::uint8_t (&battery)[2]) const;
  void OfflineCode(std::uint8_t (&code)[5]) const;

  // ---- Device events ------------------------------------------------------------------------

  // Registered for the twelve device events with the agent as context.
  static void EventThunk(void* context, std::uint32_t eventCode, const void* data, std::uint64_t size);
  // The connection state during the open handshake; `context` is an OpenWaiter.
  static void OpenStateCallback(void* context, std::uint32_t eventCode, const void* data, std::uint64_t size);

  void OnServiceStatus(std::int32_t running) override;

  // ---- Status notifications and reset completion (CPosAgent_Events.cpp) ---------------------

  // Runs `work` under the agent lock, so that what it reads of the status fields and what it
  // posts keep their place among the posts of the device events.
  template <typename Work>
  void WithAgentLock(Work&& work) {
    platform::CriticalSectionGuard guard(lock_);
    work();
  }
  // Posts the visible status to the status notification: with bit 1 once when the one-shot
  // flag is set, followed by the status without it. Nothing when none is registered.
  void NotifyStatus();
  // The reset-complete signal, set when the connection state becomes 1, 2 or 7. A reset arms
  // it (clears what an earlier state left) before it asks for the reset, then waits on it, so
  // a state that comes before the wait starts is not lost.
  void ArmResetComplete();
  bool WaitResetComplete(std::uint32_t milliseconds);

  // ---- Real-time status (CPosAgent_RealTime.cpp) ------------------------------------------

  // Asks the printer for its status now, past its command queue: 0 with *status, -100 when the
  // model has no real-time status command, or the exchange's result. The status word the
  // device events keep is not changed.
  std::int32_t GetRealStatus(std::uint32_t* status);
  // The 13 real-time status bytes of the plain and the custom query lists, asked within the
  // caller's session (the port in exclusive mode): 0, -100 when the model answers none of the
  // queries, or the first failing exchange's result.
  std::int32_t CollectDleEotStatus(CommandSession& session, std::uint8_t (&array)[13]);
  std::int32_t CollectDleEotStatusCustom(CommandSession& session, std::uint8_t (&array)[13]);

  // What the open handshake waits on: a connection state, and the event that says it came.
  struct OpenWaiter {
    std::atomic<std::uint32_t> state{0};
    std::unique_ptr<platform::Event> event;
  };

  // ---- Check reader --------------------------------------------------------------------------

  std::int32_t MICRSelectDataHandling(std::uint8_t switch0, std::uint8_t switch1, std::uint8_t switch2);
  std::int32_t MICRPrepareReadCheck(std::uint8_t waitTime);
  // Starts a check read in `mode` (0 or 1) for the read `ticket` of `scan`: the port lock it
  // keeps is parked there before anything is sent, and stays locked after a 0 until whoever
  // ends the read gives it back. The printer's data comes later as a device event.
  std::int32_t MICRReadCheck(std::uint8_t mode, CExScanData& scan, std::uint64_t ticket);
  std::int32_t EnableAsb(bool on);
  std::int32_t CancelWaitInsertion();
  // The last check-reader result read again: *size holds the buffer's capacity on entry and
  // the text's length on return (-140 when it did not fit; the capacity's bytes are copied).
  std::int32_t MICRRetransmissionCheckData(std::uint8_t* size, std::uint8_t* buffer, std::uint8_t* status,
                                           std::uint8_t* detail, std::uint32_t timeout);
  std::int32_t MICRGetStatus(std::uint8_t* status);
  std::int32_t MICREjectCheck();
  std::int32_t MICRLoadCheck();
  std::int32_t MICRCleaning();
  // The mode of the last check read the printer accepted.
  std::uint8_t MicrReadMode() const { return micrReadMode_.load(); }

  // ---- Scanner settings ---------------------------------------------------------------------
  // The scanner keeps its settings itself; these send them and read them back. Each is one
  // command the model must define (-100), under a port lock of its own.

  // The unit the next settings address, sent as it is.
  std::int32_t SCNSelectTarget(std::uint8_t unit);
  // Selects unit '1', or '0' for any other value.
  std::int32_t SCNSelectScanUnit(std::int32_t unit);
  std::int32_t SCNSelectFormatMode();
  // Image formats 1 to 7; another value is sent as 0, 0.
  std::int32_t SCNSetImageFormat(std::int32_t format);
  // The format the scanner reports; left as it was for a code it does not know. A reply too
  // short for its code gives -80.
  std::int32_t SCNGetImageFormat(std::uint32_t* format);
  // d2 is sent as '0', '1' or '2' for 0x30, 0x31 or 0x32, else 0; the third argument is not sent.
  std::int32_t SCNSetImageQuality(std::uint8_t d1, std::uint8_t d3, std::uint8_t unused, std::uint32_t d2);
  // The four values, written only when a reply holds them all (an empty reply writes nothing;
  // a short one gives -80).
  std::int32_t SCNGetImageQuality(std::uint32_t* value1, std::uint32_t* value2, std::uint32_t* value3, std::uint32_t* value4);
  std::int32_t SCNSetScanArea(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
  std::int32_t SCNGetScanArea(std::uint8_t* x1, std::uint8_t* y1, std::uint8_t* x2, std::uint8_t* y2);
  std::int32_t SCNSetCroppingArea(std::uint8_t id, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
  // The ids of the cropping areas: *count is their number whatever the result; -140 (nothing
  // written) when more than `capacity`.
  std::int32_t SCNGetCroppingArea(std::uint8_t* ids, std::uint32_t capacity, std::uint16_t* count);
  std::int32_t SCNDeleteCroppingArea(std::uint8_t id);

  // ---- Scanning ------------------------------------------------------------------------------
  // Paper, clamping and the clamp status, the scan and the re-sent image, the images the
  // scanner holds, the pre-scan, cancelling a request and ejecting the paper. The bodies that
  // combine them for the scanning exports are in device/ScannerBodies.h.

  // Paper 1, 2, 4, 16 or 32; any other is sent as 0.
  std::int32_t SCNSelectPaper(std::uint32_t paper);
  // Clamps the document for `unit`, between the port manager's two clamp calls.
  std::int32_t SCNClampPaper(std::uint32_t unit);
  // Cancels the scanner's request of `unit`.
  std::int32_t SCNCancelRequest(std::uint32_t unit);
  // The clamp status byte (bit 3: the document path is not clear); -80 for an empty reply.
  std::int32_t SCNGetClumpStatus(std::uint8_t* status);
  // Starts the scan `ticket` of `scan` for image `id` (the image id's low 8 bits): the port lock
  // it keeps is parked there before anything is sent and stays locked after a 0 until whoever
  // ends the scan gives it back. The image comes later as a device event. storeOption '1' is
  // sent as '1', any other as '0'; extraData (extraLength bytes, when both are given) follows.
  std::int32_t SCNReadImage(std::uint8_t id, std::int32_t storeOption, const std::uint8_t* extraData,
                            std::uint32_t extraLength, CExScanData& scan, std::uint64_t ticket);
  // Asks for image `id` again. On 0 `held` holds the port lock, which the caller keeps until the
  // image came or its wait ended; without a port nothing is sent and the result is 0.
  std::int32_t SCNRetransmissionImage(std::unique_ptr<CPortLock>& held, std::uint8_t id);
  std::int32_t SCNDeleteAllImages();
  std::int32_t SCNDeleteImage(std::uint8_t id);
  // The ids of the images the scanner holds, appended to `ids` in the scanner's order; -80 for an
  // empty reply.
  std::int32_t SCNGetImageList(std::vector<std::int32_t>& ids);
  std::int32_t SCNGetImageRemainingCapacity(std::uint32_t* capacity);
  // The pre-scan's two values; a reply too short for them gives -80.
  std::int32_t SCNPreScan(std::uint8_t* value1, std::int8_t* value2);
  std::int32_t EjectPaper();

  // ---- Power-off watchdog and abort of pending reads ---------------------------------------

  // The printer's power-off time-out ("/Control.TimeoutPowerOff"), or 10000 ms.
  std::uint32_t PowerOffTimeoutMs() const;
  // The watchdog's time ran out: the printer counts as not responding, its pending reads end.
  void OnPowerOffTimeout();
  // Ends a pending check read and a pending scan that do not finish within 500 ms, giving back
  // their port locks and posting an empty result for each; a scan that is being started, and a
  // read whose result is being delivered, are left alone.
  void AbortPendingRequests();

  // ---- Reset and error recovery -----------------------------------------------------------

  // The port manager's reset under the port lock (ResetPrinter) or without it
  // (ForceResetPrinter), then a wait of up to 15 s for the printer to report that it is back;
  // how the wait ends does not change the result.
  std::int32_t ResetPrinter();
  std::int32_t ForceResetPrinter();
  // The real-time request to recover from an error: DLE ENQ 1, or 2 where 1 is not defined.
  std::int32_t CancelError();

  // ---- Identification and capability -------------------------------------------------------

  // The type id (exactly one byte of "GS_I" 2) and the extra type byte ('s', else 'p').
  std::int32_t GetTypeId(std::uint8_t* id, std::uint8_t* extra);
  std::int32_t GetTypeSpecial(std::uint8_t* value);
  std::int32_t GetMultiByteFont(std::uint8_t* code);
  std::int32_t GetTypeVariant(std::uint8_t* index);
  // One printer-information block: *size holds the buffer's capacity on entry and the block's
  // length on return (-140 with the length needed when it does not fit).
  std::int32_t GetPrnCapability(std::uint8_t id, std::uint8_t* buffer, std::uint8_t* size);

  // ---- Drawer, power, presenter and stamp --------------------------------------------------

  // A pulse on drawer connector m (0 or 1) of t (1 to 8) units, as a real-time command.
  std::int32_t OpenDrawer(std::uint8_t m, std::uint8_t t);
  // Switches the printer off once it confirmed with "POFF" (-70 when it does not within 5 s).
  std::int32_t PowerOff();
  std::int32_t GetAutoPowerOffTime(std::uint8_t* minutes);
  std::int32_t SetAutoPowerOffTime(std::uint8_t minutes);
  std::int32_t SetPresenterTimeOut(std::uint8_t n, std::uint8_t m);
  // 0 ejects the presented sheet, 1 retracts it.
  std::int32_t MovePresenterSheet(std::uint8_t n);
  std::int32_t PreparePaperChange();
  // Operates the check stamp; -1010 when the printer's status refuses it.
  std::int32_t StampImprint();
  // The power-off confirmation: sets the event `context` points to on "POFF".
  static void PowerOffProcessIdCallback(void* context, std::uint32_t eventCode, const void* data, std::uint64_t size);

  // ---- Port settings -----------------------------------------------------------------------

  // Port types as GetPortType reports them.
  static constexpr std::uint32_t kPortOther = 0, kPortLpt = 1, kPortCom = 2, kPortUsb = 3, kPortNet = 4, kPortBt = 5;
  // The port's type from its "PortType" value; takes no lock and no shared buffer, so any
  // thread may ask. On failure *type is left as it was.
  std::int32_t GetPortType(std::uint32_t* type) const;
  // The status-monitor interval and the echo (ping) time and count of a network port.
  std::int32_t SetMonEtherInterval(std::uint32_t milliseconds);
  std::int32_t SetEtherEchoTime(std::uint32_t time, std::uint32_t count);
  // The echo time and count of every network printer the port manager knows.
  static std::int32_t SetDefaultEchoTime(std::uint32_t time, std::uint32_t count);

  // ---- Direct input and output, counters ---------------------------------------------------

  // Sends raw bytes in direct-I/O mode and collects what the printer sends back: *readLength
  // is the buffer's capacity on entry (0: nothing is read) and the bytes collected on return.
  // Nothing is written into readBuffer once this has returned.
  std::int32_t DirectIOEx(std::uint32_t writeLength, const std::uint8_t* writeData, std::uint32_t* readLength,
                          std::uint8_t* readBuffer, std::uint32_t timeout, std::uint8_t stopAtNul, std::uint8_t option);
  // Sends raw bytes in direct-I/O mode and reads one reply of `replyKind` into replyBuffer:
  // *replyLength is its capacity on entry and the reply's length after the exchange.
  std::int32_t DirectSendRead(std::uint32_t length, const std::uint8_t* data, std::uint32_t replyKind,
                              std::uint32_t* replyLength, std::uint8_t* replyBuffer, std::uint32_t timeout);
  // DirectSendRead with the capacity given apart: `received` is set only when the bytes were
  // exchanged.
  std::int32_t DirectSendReadInto(std::uint32_t length, const std::uint8_t* data, std::uint32_t replyKind,
                                  std::uint32_t capacity, std::uint8_t* replyBuffer, std::uint32_t timeout,
                                  std::uint32_t& received);
  // A maintenance counter (-90 for an index the model does not define).
  std::int32_t GetCounter(std::uint16_t n, std::uint32_t* value);
  std::int32_t ResetCounter(std::uint16_t n);

  // ---- Ink ---------------------------------------------------------------------------------

  // The ink levels of query n: *count holds the capacity of values on entry and the number of
  // values the printer reported on return (-140, values untouched, when they do not fit).
  std::int32_t GetInkStatus(std::uint8_t* values, std::uint32_t* count, std::uint8_t n);
  // The cartridge record, written only when the query succeeds.
  std::int32_t GetInkCartridgeInfo(InkCartridgeRecord* record);

private:
  std::int32_t Reset(std::uint32_t code, bool underLock);
  void StoreExtendedStatus(std::uint16_t extended);
  // Whether the check is in the path that ejects and loads through the scanner's commands.
  std::int32_t TestCheckPath(bool& inPath);

  std::int32_t Handshake();
  std::int32_t LoadModelData(WChar (&driverName)[kMaxPath]);
  std::int32_t RegisterEvents();
  std::int32_t ReadInitialStatus();
  std::int32_t ReadInitialDeviceState();
  void CleanUpFailedOpen();
  // Reads whether the printer takes commands while offline into the offline-command flag; a
  // failed read leaves the flag as it was.
  void ReadOfflineCommandFlag();

  // Device events (CPosAgent_Events.cpp): one handler per event code, each given data of the
  // size its code has.
  void OnDeviceEvent(std::uint32_t eventCode, const void* data, std::uint64_t size);
  void OnStatusEvent(const std::uint8_t* data);
  void OnInkStatusEvent(const std::uint8_t* data);
  void OnExtendedStatusEvent(const std::uint8_t* data);
  void OnPresenterEvent(const std::uint8_t* data);
  void OnBatteryStatusEvent(const std::uint8_t* data);
  void OnOfflineResponseByte(const std::uint8_t* data);
  void OnOfflineResponseBits(const std::uint8_t* data);
  void OnOneShotEvent(const std::uint8_t* data);
  void OnConnectionStateEvent(const std::uint8_t* data);
  void OnPowerReport(const std::uint8_t* data);
  void UpdateConnectionState(std::uint32_t state);
  void OnCheckTextEvent(const void* data, std::uint64_t size);
  // A scanner data block: its 46-byte header and the image.
  void OnScanDataEvent(const void* data, std::uint64_t size);
  // Whether the port is a serial (COM) port, read from the port manager without the port lock.
  bool IsSerialPort() const;
  std::int32_t CollectDleEotRows(CommandSession& session, const DleEotQuery* rows, std::size_t count,
                                 std::uint8_t (&array)[13]);

  // Reads a number value of the device (`key` as in "Id.DeviceID"): the port manager's status,
  // with the value's length in bytes.
  std::uint32_t ReadNumberValue(const WChar* key, std::uint32_t& value, std::uint64_t& length) const;
  // Reads a fixed-size state item: its mapped status, -80 for another length.
  std::int32_t ReadState(std::uint32_t code, void* out, std::uint64_t size, std::uint32_t& status) const;
  // The visible status of the status word; under lock_.
  std::uint32_t VisibleStatusLocked() const;

  mutable platform::CriticalSection lock_; // the agent lock: guards the status fields below
  CAgentOwner* const owner_;
  std::atomic<PortHandle> port_{0};
  std::unique_ptr<CPosModelData> model_;

  // Status fields, under lock_.
  std::uint32_t statusWord_ = 0;
  std::uint16_t extendedStatus_ = 0xFFFF;
  std::uint32_t oneShot_ = 0;
  std::uint32_t powerOnPending_ = 0;
  std::uint32_t comSuspend_ = 0;
  std::uint16_t inkStatus_ = 0;
  std::uint8_t batteryStatus_[2] = {};
  std::uint32_t offlineCode_ = 0;
  std::uint8_t offlineCodeByte_ = 0;
  std::uint32_t connectionState_ = kConnectionNotResponding;

  std::atomic<std::uint32_t> processDetach_{0};
  std::atomic<std::uint32_t> offlineCommand_{0};
  std::atomic<std::uint8_t> micrReadMode_{0};
  std::uint32_t deviceId_ = 0;

  std::unique_ptr<platform::Event> resetComplete_;
  std::unique_ptr<PowerOffWatchdog> watchdog_;

  std::uint8_t reply_[kReplyCapacity] = {};
};

// ---- Device operations over several queries ---------------------------------------------------

// The four bytes of BiGetType: type id, multi-byte font, type variant, model-specific byte.
// -100 only when the model has none of the queries.
std::int32_t GetTypeBody(CPosAgent& agent, std::uint8_t* first, std::uint8_t* second, std::uint8_t* third,
                         std::uint8_t* fourth);
// The reply kind a read-type name of a data-file command asks for (0 for a name not known).
std::uint32_t DirectReadTypeCode(const char* name, bool* found = nullptr);
// A data-file command sent and its reply of the named kind read: *readSize is the buffer's
// capacity on entry and the reply's length on return; with stopAtNul only the bytes up to and
// including the first NUL are kept.
std::int32_t DirectSendReadBody(CPosAgent& agent, std::uint32_t length, const std::uint8_t* command, const char* readType,
                                std::uint32_t* readSize, std::uint8_t* readBuffer, std::uint32_t timeout, bool stopAtNul);
// The lowest ink level, the cartridge's code, type, model name and text; `out` is written only
// on success.
std::int32_t GetInkInformationBody(CPosAgent& agent, InkInformationRecord* out);
// The cartridge record from the 64 hexadecimal characters of the printer's reply; only the
// record's fields are written, never its unused bytes.
void DecodeInkCartridgeRecord(const char* hex, InkCartridgeRecord* record);

} // namespace krv
