// The simulated port manager: ports by address, their locks, registrations and the dispatcher
// threads that deliver device events, plus what a simulated printer answers. One process-wide
// Sim keeps its tables (ports, handles, registrations, faults) under one mutex and each port's
// state, its calls among it, under a mutex of the port's own, taken after the tables' one; a
// call that needs more than one port's takes every port's, in EveryPort's order, under the
// tables' lock. The breaches have a mutex of their own, taken last. No callback ever runs with
// any of them held.
#pragma once

#include "pmsim_abi.h"
#include "sim_bytes.h"
#include "sim_scanner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pmsim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using Lock = std::unique_lock<std::mutex>;

struct Value {
  std::uint32_t kind = PMSIM_VALUE_NUMBER;
  std::uint32_t number = 0;
  Bytes bytes;
  std::u16string text;
};

struct Event {
  std::uint32_t code = 0;
  std::uint32_t delayMs = 0;
  Bytes data;
  bool apply = false;
};

// What the printer answers to one command.
struct Reply {
  Bytes bytes;
  bool text = false;
  std::size_t textSkip = 0; // header bytes a text reply leaves out when it is widened
  std::uint64_t written = ~std::uint64_t{0}; // bytes the port takes (all of them unless set)
  std::uint32_t delayMs = 0;
  std::uint32_t status = 0;
  std::vector<Event> events;
};

struct Rule {
  Bytes command;
  bool prefix = false;
  std::uint32_t remaining = 0; // 0: unlimited
  Reply reply;
};

struct Registration {
  std::uint64_t handle = 0;
  std::uint32_t code = 0;
  PortManagerEventProc proc = nullptr;
  void* context = nullptr;
  bool active = true;
  int inFlight = 0;
};

// The check reader of a simulated printer: the checks inserted and waiting to be read, and what
// its last read gave.
struct CheckReader {
  struct Check {
    std::string micrLine;     // the magnetic-ink line, 8-bit text
    std::uint8_t status = 0;  // the read's status byte; with 0x08 a detail byte follows
    std::uint8_t detail = 0;
    std::uint32_t readMs = 0; // how long the read takes once it started
  };
  std::deque<Check> waiting;   // inserted, not yet read
  bool readPending = false;    // a read was started and waits for a check
  bool inPath = false;         // a check is in the reader
  bool haveResult = false;
  Check last;                  // what the last read gave (answered again by FS b)

  std::uint8_t StatusByte() const { return inPath ? 0x04 : 0x00; }
};

struct Device;

struct CallRecord {
  PmSimCall call{};
  std::u16string key;
  Bytes data;
};

// Under the tables' lock, but for its ready probes (its port's) and `closed` (set under both).
struct Handle {
  std::uint64_t id = 0;
  std::shared_ptr<Device> device;
  std::vector<std::shared_ptr<Registration>> registrations;
  int inFlight = 0;
  bool closed = false;
  std::map<std::uint64_t, std::uint32_t> readyProbes; // by thread token: the last state read before a send
};

struct Delivery {
  std::uint32_t code = 0;
  Bytes data;
  Clock::time_point due;
  bool apply = false;
  bool done = false;
};

// The two events that bring the printer's output in direct-I/O mode.
inline constexpr std::uint32_t kDirectReplyEvent = 0x501FF;
inline constexpr std::uint32_t kDirectReplyEventOther = 0x60002;

// The handle that stands for another client holding a port's lock.
inline constexpr std::uint64_t kForeignOwner = ~std::uint64_t{0};

// A port: its names, fixed when it is added; its handles and dispatcher thread, under the tables'
// lock; all else under its own `mutex`.
struct Device {
  std::u16string address;
  std::u16string treeName;
  bool tree = false; // the device tree "pipe://"
  std::mutex mutex;

  std::uint32_t connectionState = 1;
  std::uint32_t status = 0;
  std::uint16_t extended = 0;
  std::uint16_t ink = 0;
  std::uint8_t battery[2] = {};
  std::uint8_t statusArray[13] = {};
  std::uint8_t offlineLong[5] = {};
  std::uint8_t offlineShort = 0;
  std::set<std::uint32_t> unavailable;
  std::map<std::u16string, Value> values;

  std::uint64_t lockOwner = 0;
  std::uint32_t lockDepth = 0;
  std::uint32_t lockWaiters = 0;
  std::condition_variable lockChanged;
  bool exclusive = false;
  bool directIo = false;
  bool clampOpen = false;
  std::uint32_t resets = 0;
  std::uint32_t monitorInterval = 0;
  std::uint32_t echoTime = 0;
  std::uint32_t echoCount = 0;

  CheckReader checkReader;
  Scanner scanner;

  std::vector<Rule> rules;
  std::vector<Event> resetSequence;
  std::vector<Event> openSequence; // sent after each successful Open of the port
  std::vector<Bytes> sent;
  std::deque<CallRecord> calls; // the calls made through its handles
  std::set<std::uint64_t> handles;

  // The port's dispatcher: one thread, so the port's events arrive in the order queued.
  std::deque<std::shared_ptr<Delivery>> queue;
  std::condition_variable queueChanged; // also: a delivery done
  bool stopping = false;
  bool delivering = false;
  std::thread dispatcher;
  std::thread::id dispatcherId;
};

struct ViolationRecord {
  std::uint32_t kind;
  std::uint32_t entry;
  std::uint64_t handle;
  std::string text;
};

struct Fault {
  std::uint32_t entry = 0;
  std::uint32_t status = 0;
  bool timeout = false;
  bool byCode = false;
  std::uint32_t code = 0;
  std::uint32_t remaining = 1;
};

class Sim {
public:
  Sim();
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // The eight entry points.
  std::uint32_t Open(const char16_t* address, std::uint64_t* handle, std::uint32_t flag);
  std::uint32_t Close(std::uint64_t handle);
  std::uint32_t LockPort(std::uint64_t handle, std::uint32_t timeoutMs);
  std::uint32_t Unlock(std::uint64_t handle);
  std::uint32_t SendReceive(std::uint64_t handle, const std::uint8_t* data, std::uint64_t length,
                            std::uint64_t* written, std::uint32_t replyKind, std::uint32_t timeoutMs,
                            std::uint8_t* reply, std::uint64_t replyCapacity, std::uint64_t* replyLength);
  std::uint32_t Ioctl(std::uint64_t handle, std::uint32_t code, const void* in, std::uint64_t inLength, void* out,
                      std::uint64_t outCapacity, std::uint64_t* outLength);
  std::uint32_t Register(std::uint64_t handle, std::uint32_t code, PortManagerEventProc proc, void* context);
  std::uint32_t Unregister(std::uint64_t handle, std::uint32_t code, PortManagerEventProc proc, void* context);

  // Control.
  std::uint32_t Reset();
  std::uint32_t AddDevice(const PmSimDeviceConfig& config);
  std::uint32_t RemoveDevice(const char16_t* address);
  std::uint32_t SetValue(const char16_t* address, const PmSimValue& value);
  std::uint32_t RemoveValue(const char16_t* address, const char16_t* key);
  std::uint32_t SetState(const char16_t* address, std::uint32_t readCode, const void* data, std::uint64_t size,
                         bool emit);
  std::uint32_t SetUnavailable(const char16_t* address, std::uint32_t readCode, bool on);
  std::uint32_t SetResetSequence(const char16_t* address, const PmSimEvent* events, std::uint32_t count);
  std::uint32_t SetOpenSequence(const char16_t* address, const PmSimEvent* events, std::uint32_t count);
  std::uint32_t InjectEvent(const char16_t* address, const PmSimEvent& event, bool wait);
  std::uint32_t InsertCheck(const char16_t* address, const char* micrLine, std::uint32_t status, std::uint32_t detail,
                            std::uint32_t readMs);
  std::uint32_t RemoveCheck(const char16_t* address);
  // The scanner: sim_scanner.cpp.
  std::uint32_t InsertDocument(const char16_t* address, const char* checkNumber, std::uint32_t scanMs);
  std::uint32_t RemoveDocument(const char16_t* address);
  std::uint32_t SetScanFault(const char16_t* address, std::uint32_t fault, std::uint32_t value, std::uint32_t count);
  std::uint32_t SetScanner(const char16_t* address, std::uint32_t memory, std::uint32_t clampStatus);
  std::uint32_t GetScannerInfo(const char16_t* address, PmSimScannerInfo& info);
  std::uint32_t WaitIdle(const char16_t* address);
  std::uint32_t AddRule(const char16_t* address, const PmSimRule& rule);
  std::uint32_t ClearRules(const char16_t* address);
  std::uint32_t AddFault(const Fault& fault);
  std::uint32_t ClearFaults();
  std::uint32_t SetForeignLock(const char16_t* address, bool on);
  void GetCalls(PmSimCallVisitor visitor, void* context);
  void ClearCalls();
  std::uint32_t GetSent(const char16_t* address, PmSimBytesVisitor visitor, void* context);
  std::uint32_t GetPortInfo(const char16_t* address, PmSimPortInfo& info);
  void GetViolations(PmSimViolationVisitor visitor, void* context);
  void ClearViolations();
  std::uint32_t OpenHandleCount();
  std::uint32_t RegistrationCount();

private:
  std::shared_ptr<Device> FindDevice(std::u16string_view address) const;
  // The port at `address` with its lock taken into `port`, or null.
  std::shared_ptr<Device> LockDevice(const char16_t* address, Lock& port);
  std::uint32_t SetSequence(const char16_t* address, const PmSimEvent* events, std::uint32_t count,
                            std::vector<Event> Device::*sequence);
  std::shared_ptr<Handle> FindHandle(std::uint64_t id, std::uint32_t entry);
  bool TakeFault(std::uint32_t entry, std::uint32_t code, Fault& fault);
  void Violation(std::uint32_t kind, std::uint32_t entry, std::uint64_t handle, std::string text);
  std::uint32_t Finish(CallRecord& record, std::uint32_t status, Device* device);
  // Finish for an entry point that holds only the tables' lock.
  std::uint32_t FinishOnPort(CallRecord& record, std::uint32_t status, Device& device);
  // Every port, the removed ones too, in the one order their locks are taken together in.
  std::vector<Device*> EveryPort() const;
  // Calls `visit` with the tables' log and each port's, all their locks held at once: one instant
  // of the whole log.
  void WithLogs(const std::function<void(std::deque<CallRecord>&)>& visit);
  void Queue(Device& device, const Event& event, Clock::time_point from);
  // Each of `events` in turn, their delays counted from `from`.
  void Queue(Device& device, const std::vector<Event>& events, Clock::time_point from = Clock::now());
  std::shared_ptr<Delivery> QueueDelivery(Device& device, const Event& event, Clock::time_point from);
  void StartDispatcher(const std::shared_ptr<Device>& device);
  void Dispatch(const std::shared_ptr<Device>& device);
  void Deliver(const Device& device, const Delivery& delivery);
  void WaitCallbacks(Lock& lock, std::uint64_t handle, const std::shared_ptr<Registration>& registration);
  void CloseHandleLocked(Lock& lock, std::shared_ptr<Handle> handle, bool quiet);
  void StopDevice(Lock& lock, const std::shared_ptr<Device>& device);
  void ReleaseLock(Device& device);

  // Ioctl and the printer: sim_device.cpp.
  std::uint32_t AnswerIoctl(Handle& handle, Device& device, std::uint32_t code, const void* in,
                            std::uint64_t inLength, void* out, std::uint64_t outCapacity,
                            std::uint64_t* outLength, CallRecord& record);
  std::uint32_t ReadKeyedValue(Device& device, std::uint32_t code, const std::u16string& key, void* out,
                               std::uint64_t outCapacity, std::uint64_t* outLength);
  void RunReset(Device& device);

  mutable std::mutex mutex_;       // the tables
  std::condition_variable changed_; // callbacks returned
  std::vector<std::shared_ptr<Device>> devices_;
  std::shared_ptr<Device> tree_;
  std::map<std::uint64_t, std::shared_ptr<Handle>> handles_;
  std::set<std::uint64_t> closed_;
  std::set<std::uint64_t> unplugged_; // ended by their device's removal: the client may still use them
  std::vector<std::shared_ptr<Device>> removed_; // kept for the calls they logged
  std::uint64_t nextHandle_ = 0x1001;
  std::vector<Fault> faults_;
  std::deque<CallRecord> calls_; // the calls that reached no port
  std::atomic<std::uint64_t> nextSequence_ = 1;
  std::mutex violationsMutex_;
  std::vector<ViolationRecord> violations_;
};

// Whether an Ioctl code reads or sets a device value: sim_device.cpp.
bool NamesDeviceValue(std::uint32_t code);

// The printer's own answers to commands no rule scripts: sim_printer.cpp.
bool AnswerCommand(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);

// The check reader's commands: sim_check_reader.cpp.
void ReadCheck(CheckReader& reader, Reply& reply);
bool StartCheckRead(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool CancelCheckWait(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool LastCheckResult(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool EjectCheck(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
// The printer's answers to the device operations' commands: sim_operations.cpp. Their state is
// kept in device values named "Printer.*" (see pmsim_abi.h).
bool PrinterInformation(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool ReadCounter(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool ClearCounter(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool UserSetting(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool ProcessIdResponse(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool PowerOffNow(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool PresenterSheet(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool StampStep(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool InkLevels(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);

// The scanner's commands: sim_scanner.cpp. The cancel and eject commands end a check read's or
// a scan's wait alike.
bool ScannerCommand(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool ScannerSetting(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool CancelScanWait(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool CancelDocumentWait(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);
bool EjectDocument(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);

// Helpers shared by the sources.
std::u16string Text(const char16_t* text);
std::string Narrow(std::u16string_view text);
std::uint64_t ThreadToken();

} // namespace pmsim
