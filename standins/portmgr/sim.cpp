// Handles, port locks, registrations, the dispatchers, the call log and the violations.
#include "sim.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pmsim {
namespace {

// Simulates a set of ports in memory behind the eight entry points and offers control calls to
// script and inspect them. An entry point takes the one mutex, lets a planned fault answer first,
// then looks up the handle, does its work and logs itself through Finish. Events go into a port's
// queue, and that port's own thread takes them out in order and runs the matching callbacks with
// the mutex released. Ending a handle, a registration or a port first marks it as ended and then
// waits for callbacks still running. Misuse by the caller is written down as a violation besides
// the status it gets.
constexpr std::size_t kMaxCalls = 65536;

// The callback running on this thread, if any: lets Close and UnRegisterCallback called from
// inside a callback see that waiting for it would never end. Callbacks never nest on one
// thread (only a port's dispatcher runs them, one at a time), so one slot is enough. Plain
// data, so that no thread-exit destructor keeps the library from unloading.
struct Running {
  // Null means that no callback runs on this thread; InCallback tests just this field.
  Registration* registration;
  std::uint64_t handle;
};
// Dispatch sets this right before it calls a procedure and clears it right after, both under the
// mutex.
thread_local Running t_running = {nullptr, 0};

bool InCallback() { return t_running.registration != nullptr; }

std::vector<Lock> LockEach(const std::vector<Device*>& ports) {
  std::vector<Lock> held;
  for (Device* d : ports) held.emplace_back(d->mutex);
  return held;
}

// Returns the number of in-flight callbacks the caller must leave out of its wait: 1 when this
// thread is inside one, else 0. With a registration it compares that and ignores the handle; with
// null it compares the handle id. Waiters test inFlight <= this number, so a thread inside the
// single running callback goes on at once instead of waiting for itself.
int RunningHere(const Registration* registration, std::uint64_t handle) {
  if (!InCallback()) return 0;
  return (registration ? t_running.registration == registration : t_running.handle == handle) ? 1 : 0;
}

std::u16string AfterLastRp(const std::u16string& address) {
  const std::size_t at = address.rfind(u"/RP/");
  return at == std::u16string::npos ? std::u16string() : address.substr(at + 4);
}

// A ready-wait reads the connection state first, then the extended status (a command taken
// while offline) or the status; the last of them tells the send after it which one it was.
void NoteReadyProbe(Handle& handle, std::uint32_t code) {
  if (code == 0x40040002) {
    handle.readyProbes[ThreadToken()] = 0;
  } else if (code == 0x40050001 || code == 0x40050003) {
    handle.readyProbes[ThreadToken()] = code;
  }
}

std::uint32_t TakeReadyProbe(Handle& handle) {
  const auto it = handle.readyProbes.find(ThreadToken());
  if (it == handle.readyProbes.end()) return 0;
  const std::uint32_t code = it->second;
  handle.readyProbes.erase(it);
  return code;
}

} // namespace

// A string built from a null pointer is undefined behaviour, so null becomes the empty string
// here. The control calls rely on this when they look up an address they have not checked.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Works on code units, so a character outside the basic plane, stored as a surrogate pair, comes
// out as two question marks.
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Numbers threads 1, 2, 3 in the order in which they first ask, and a thread keeps its number for
// life. The log can thus tell threads apart without a system id, which may be used again after a
// thread ends.
std::uint64_t ThreadToken() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t token = next.fetch_add(1);
  return token;
}

// The tree is a device of its own kept outside devices_. It gets no dispatcher thread, which is
// why the calls that mean to deliver events refuse it.
Sim::Sim() {
  tree_ = std::make_shared<Device>();
  tree_->address = u"pipe://";
  tree_->tree = true;
}

// Stops the dispatcher threads before the members they use are destroyed; a std::thread that is
// still joinable when destroyed ends the process.
Sim::~Sim() { Reset(); }

// ---- Bookkeeping ---------------------------------------------------------------------------

std::shared_ptr<Device> Sim::FindDevice(std::u16string_view address) const {
  // The tree is not in devices_, so it needs its own test. Addresses are compared unit by unit,
  // with no folding of case.
  if (address == tree_->address) return tree_;
  for (const auto& d : devices_) {
    if (d->address == address) return d;
  }
  return nullptr;
}

std::shared_ptr<Device> Sim::LockDevice(const char16_t* address, Lock& port) {
  Lock lock(mutex_);
  std::shared_ptr<Device> device = FindDevice(Text(address));
  if (device) port = Lock(device->mutex);
  return device;
}

std::shared_ptr<Handle> Sim::FindHandle(std::uint64_t id, std::uint32_t entry) {
  const auto it = handles_.find(id);
  if (it != handles_.end()) return it->second;
  if (unplugged_.count(id)) return nullptr; // its device went away under it: the call fails, no breach
  if (closed_.count(id)) {
    Violation(PMSIM_V_CALL_AFTER_CLOSE, entry, id, "handle used after its Close");
  } else {
    Violation(PMSIM_V_UNKNOWN_HANDLE, entry, id, "handle never opened");
  }
  return nullptr;
}

// Takes the first fault in order of adding that fits the entry point and, if it is bound to a
// code, that code too. The fault is copied out before its count drops: one with remaining 2
// answers two calls and is erased at the second. Entry points without a code pass 0.
bool Sim::TakeFault(std::uint32_t entry, std::uint32_t code, Fault& fault) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->entry != entry || (it->byCode && it->code != code)) continue;
    fault = *it;
    if (--it->remaining == 0) faults_.erase(it);
    return true;
  }
  return false;
}

void Sim::Violation(std::uint32_t kind, std::uint32_t entry, std::uint64_t handle, std::string text) {
  Lock breaches(violationsMutex_);
  violations_.push_back({kind, entry, handle, std::move(text)});
}

// Logs the call: in its port's log, under that port's lock, which the caller holds; in the
// tables' log, under the tables' lock, when it reached no port. The sequence numbers order
// the logs into one.
std::uint32_t Sim::Finish(CallRecord& record, std::uint32_t status, Device* device) {
  record.call.status = status;
  record.call.sequence = nextSequence_++;
  record.call.thread = ThreadToken();
  record.call.fromCallback = InCallback() ? 1 : 0;
  record.call.lockDepth = device ? device->lockDepth : 0;
  std::deque<CallRecord>& log = device ? device->calls : calls_;
  if (log.size() == kMaxCalls) log.pop_front();
  log.push_back(std::move(record));
  return status;
}

std::uint32_t Sim::FinishOnPort(CallRecord& record, std::uint32_t status, Device& device) {
  Lock port(device.mutex);
  return Finish(record, status, &device);
}

std::vector<Device*> Sim::EveryPort() const {
  std::vector<Device*> ports{tree_.get()};
  for (const auto& d : devices_) ports.push_back(d.get());
  for (const auto& d : removed_) ports.push_back(d.get());
  std::sort(ports.begin(), ports.end(), std::less<>());
  return ports;
}

void Sim::WithLogs(const std::function<void(std::deque<CallRecord>&)>& visit) {
  Lock lock(mutex_);
  const std::vector<Device*> ports = EveryPort();
  const std::vector<Lock> held = LockEach(ports);
  visit(calls_);
  for (Device* d : ports) visit(d->calls);
}

// Gives the lock up at whatever depth it was held. All waiters are woken because each tests its
// own condition. Exclusive mode is left to the caller, which clears it first where it can be on.
void Sim::ReleaseLock(Device& device) {
  device.lockOwner = 0;
  device.lockDepth = 0;
  device.lockChanged.notify_all();
}

// ---- Dispatching ---------------------------------------------------------------------------

std::shared_ptr<Delivery> Sim::QueueDelivery(Device& device, const Event& event, Clock::time_point from) {
  // The delivery is shared between the queue and the caller, so InjectEvent can still read its
  // done flag after the dispatcher has popped it.
  auto delivery = std::make_shared<Delivery>();
  delivery->code = event.code;
  delivery->data = event.data;
  delivery->apply = event.apply;
  // If the last queued event is due at +50 ms, a new one with delay 0 is moved to +50 ms as well.
  // Due times in the queue therefore never fall, and Dispatch needs to look at the front alone.
  delivery->due = from + std::chrono::milliseconds(event.delayMs);
  // A later event never overtakes an earlier one of the same port.
  if (!device.queue.empty() && device.queue.back()->due > delivery->due) delivery->due = device.queue.back()->due;
  device.queue.push_back(delivery);
  device.queueChanged.notify_all();
  return delivery;
}

void Sim::Queue(Device& device, const Event& event, Clock::time_point from) { QueueDelivery(device, event, from); }

// Every delay counts from the same start, not from the event before: delays 0 and 50 fall due at 0
// and 50 ms.
void Sim::Queue(Device& device, const std::vector<Event>& events, Clock::time_point from) {
  for (const Event& e : events) Queue(device, e, from);
}

void Sim::StartDispatcher(const std::shared_ptr<Device>& device) {
  // The thread holds its own shared pointer, so the device outlives its removal from devices_
  // until the thread ends.
  device->dispatcher = std::thread([this, device] { Dispatch(device); });
  // Kept apart because StopDevice moves the thread object away. AddDevice calls this under the
  // mutex, which Dispatch needs for its first step, so no callback can run before the id is
  // stored.
  device->dispatcherId = device->dispatcher.get_id();
}

// Stores the state word an applied event carries.
static void ApplyEvent(Device& device, const Delivery& d) {
  // Data whose size does not fit the code changes nothing; the callbacks still get the event as it
  // is.
  const std::size_t n = d.data.size();
  // Copied with memcpy because the bytes have no alignment guarantee; they are read in the
  // machine's own byte order.
  auto u32 = [&] {
    std::uint32_t v = 0;
    std::memcpy(&v, d.data.data(), 4);
    return v;
  };
  auto u16 = [&] {
    std::uint16_t v = 0;
    std::memcpy(&v, d.data.data(), 2);
    return v;
  };
  switch (d.code) {
  case 0x40002: if (n == 4) device.connectionState = u32(); break;
  case 0x50001: if (n == 4) device.status = u32(); break;
  case 0x50002: if (n == 2) device.ink = u16(); break;
  case 0x50003: if (n == 2) device.extended = u16(); break;
  case 0x50005: if (n == 2) std::memcpy(device.battery, d.data.data(), 2); break;
  case 0x50021: if (n == 1) device.offlineShort = d.data[0]; break;
  case 0x50022: if (n == 5) std::memcpy(device.offlineLong, d.data.data(), 5); break;
  default: break;
  }
}

void Sim::Dispatch(const std::shared_ptr<Device>& device) {
  Lock port(device->mutex);
  for (;;) {
    device->queueChanged.wait(port, [&] { return device->stopping || !device->queue.empty(); });
    if (device->stopping) break;
    const std::shared_ptr<Delivery> d = device->queue.front();
    if (Clock::now() < d->due) {
      device->queueChanged.wait_until(port, d->due);
      continue;
    }
    device->queue.pop_front();
    device->delivering = true;
    if (d->apply) ApplyEvent(*device, *d);
    port.unlock();
    Deliver(*device, *d);
    port.lock();
    d->done = true;
    device->delivering = false;
    device->queueChanged.notify_all();
  }
}

// Calls each registration for the event's code on the port's open handles, with no lock held.
void Sim::Deliver(const Device& device, const Delivery& d) {
  Lock lock(mutex_);
  std::vector<std::pair<std::shared_ptr<Handle>, std::shared_ptr<Registration>>> targets;
  for (std::uint64_t id : device.handles) {
    const auto it = handles_.find(id);
    if (it == handles_.end()) continue;
    for (const auto& r : it->second->registrations) {
      if (r->active && r->code == d.code) targets.emplace_back(it->second, r);
    }
  }
  for (auto& [handle, r] : targets) {
    if (!r->active || handle->closed) continue;
    ++r->inFlight;
    ++handle->inFlight;
    t_running = {r.get(), handle->id};
    const PortManagerEventProc proc = r->proc;
    void* const context = r->context;
    lock.unlock();
    proc(context, d.code, d.data.empty() ? nullptr : d.data.data(), d.data.size());
    lock.lock();
    t_running = {nullptr, 0};
    --r->inFlight;
    --handle->inFlight;
    changed_.notify_all();
  }
}

// With a registration it waits for that one alone, otherwise for all callbacks of the handle. The
// mutex is free during the wait, so the state seen before it may have changed afterwards. An
// unknown handle returns at once.
void Sim::WaitCallbacks(Lock& lock, std::uint64_t handle, const std::shared_ptr<Registration>& registration) {
  if (registration) {
    const int mine = RunningHere(registration.get(), 0);
    changed_.wait(lock, [&] { return registration->inFlight <= mine; });
    return;
  }
  const auto it = handles_.find(handle);
  std::shared_ptr<Handle> h = it != handles_.end() ? it->second : nullptr;
  if (!h) return;
  const int mine = RunningHere(nullptr, handle);
  changed_.wait(lock, [&] { return h->inFlight <= mine; });
}

// Ends a handle: its lock given back, its registrations ended, its running callbacks waited
// for (but not one this very thread is inside of).
void Sim::CloseHandleLocked(Lock& lock, std::shared_ptr<Handle> handle, bool quiet) {
  Device& device = *handle->device;
  {
    Lock port(device.mutex);
    if (device.lockOwner == handle->id) {
      if (!quiet) Violation(PMSIM_V_CLOSE_WITH_LOCK, PMSIM_EP_CLOSE, handle->id, "Close while holding the port lock");
      if (device.exclusive) device.exclusive = false;
      ReleaseLock(device);
    }
    handle->closed = true;
    device.lockChanged.notify_all(); // a Lock of this handle that waits gives up
  }
  for (auto& r : handle->registrations) r->active = false;
  if (RunningHere(nullptr, handle->id) > 0) {
    Violation(PMSIM_V_CLOSE_IN_CALLBACK, PMSIM_EP_CLOSE, handle->id, "Close from a callback of the same handle");
  }
  const int mine = RunningHere(nullptr, handle->id);
  changed_.wait(lock, [&] { return handle->inFlight <= mine; });
  handle->registrations.clear();
  device.handles.erase(handle->id);
  handles_.erase(handle->id);
  closed_.insert(handle->id);
}

void Sim::StopDevice(Lock& lock, const std::shared_ptr<Device>& device) {
  for (const std::uint64_t id : std::vector<std::uint64_t>(device->handles.begin(), device->handles.end())) {
    const auto it = handles_.find(id);
    if (it != handles_.end()) CloseHandleLocked(lock, it->second, true);
  }
  {
    Lock port(device->mutex);
    device->stopping = true;
    device->queue.clear();
    device->queueChanged.notify_all(); // and so waits for this port's events end
    device->lockChanged.notify_all();
  }
  if (device->dispatcher.joinable()) {
    if (device->dispatcher.get_id() == std::this_thread::get_id()) {
      device->dispatcher.detach();
    } else {
      std::thread t = std::move(device->dispatcher);
      lock.unlock();
      t.join();
      lock.lock();
    }
  }
}

// ---- Entry points --------------------------------------------------------------------------

std::uint32_t Sim::Open(const char16_t* address, std::uint64_t* handleOut, std::uint32_t flag) {
  Lock lock(mutex_);
  CallRecord rec;
  rec.call.entry = PMSIM_EP_OPEN;
  rec.call.code = flag;
  if (address) rec.key = address;
  Fault fault;
  if (TakeFault(PMSIM_EP_OPEN, 0, fault)) return Finish(rec, fault.timeout ? PM_E_TIMEOUT : fault.status, nullptr);
  if (!address || !handleOut) {
    Violation(PMSIM_V_BAD_ARGUMENT, PMSIM_EP_OPEN, 0, "Open with a null address or handle pointer");
    return Finish(rec, PM_E_ARGUMENT, nullptr);
  }
  const std::shared_ptr<Device> device = FindDevice(rec.key);
  if (!device) return Finish(rec, PM_E_NOT_FOUND, nullptr);
  auto handle = std::make_shared<Handle>();
  handle->id = nextHandle_++;
  handle->device = device;
  handles_[handle->id] = handle;
  device->handles.insert(handle->id);
  *handleOut = handle->id;
  rec.call.handle = handle->id;
  Lock port(device->mutex);
  Queue(*device, device->openSequence);
  return Finish(rec, PM_OK, device.get());
}

std::uint32_t Sim::Close(std::uint64_t id) {
  Lock lock(mutex_);
  CallRecord rec;
  rec.call.entry = PMSIM_EP_CLOSE;
  rec.call.handle = id;
  Fault fault;
  if (TakeFault(PMSIM_EP_CLOSE, 0, fault)) return Finish(rec, fault.timeout ? PM_E_TIMEOUT : fault.status, nullptr);
  const std::shared_ptr<Handle> handle = FindHandle(id, PMSIM_EP_CLOSE);
  if (!handle) return Finish(rec, PM_E_HANDLE, nullptr);
  CloseHandleLocked(lock, handle, false);
  return FinishOnPort(rec, PM_OK, *handle->device);
}

std::uint32_t Sim::LockPort(std::uint64_t id, std::uint32_t timeoutMs) {
  CallRecord rec;
  rec.call.entry = PMSIM_EP_LOCK;
  rec.call.handle = id;
  rec.call.timeoutMs = timeoutMs;
  Lock lock(mutex_);
  Fault fault;
  if (TakeFault(PMSIM_EP_LOCK, 0, fault)) {
    if (fault.timeout) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
      lock.lock();
      return Finish(rec, PM_E_TIMEOUT, nullptr);
    }
    return Finish(rec, fault.status, nullptr);
  }
  const std::shared_ptr<Handle> handle = FindHandle(id, PMSIM_EP_LOCK);
  if (!handle) return Finish(rec, PM_E_HANDLE, nullptr);
  const std::shared_ptr<Device> device = handle->device;
  Lock port(device->mutex);
  lock.unlock();
  // A handle whose Close is waiting for its calls in flight takes no lock any more: it would
  // outlive the handle.
  if (handle->closed) return Finish(rec, PM_E_HANDLE, device.get());
  auto grantable = [&] { return device->lockOwner == 0 || device->lockOwner == id; };
  if (!grantable()) {
    if (timeoutMs == 0) return Finish(rec, PM_E_TIMEOUT, device.get());
    auto done = [&] { return grantable() || handle->closed || device->stopping; };
    ++device->lockWaiters;
    bool granted = true;
    if (timeoutMs == 0xFFFFFFFFu) {
      device->lockChanged.wait(port, done);
    } else {
      granted = device->lockChanged.wait_until(port, Clock::now() + std::chrono::milliseconds(timeoutMs), done);
    }
    --device->lockWaiters;
    if (!granted) return Finish(rec, PM_E_TIMEOUT, device.get());
    if (handle->closed || device->stopping) return Finish(rec, PM_E_HANDLE, device.get());
  }
  device->lockOwner = id;
  ++device->lockDepth;
  return Finish(rec, PM_OK, device.get());
}

std::uint32_t Sim::Unlock(std::uint64_t id) {
  CallRecord rec;
  rec.call.entry = PMSIM_EP_UNLOCK;
  rec.call.handle = id;
  Lock lock(mutex_);
  Fault fault;
  if (TakeFault(PMSIM_EP_UNLOCK, 0, fault)) return Finish(rec, fault.timeout ? PM_E_TIMEOUT : fault.status, nullptr);
  const std::shared_ptr<Handle> handle = FindHandle(id, PMSIM_EP_UNLOCK);
  if (!handle) return Finish(rec, PM_E_HANDLE, nullptr);
  Device& device = *handle->device;
  Lock port(device.mutex);
  lock.unlock();
  if (device.lockOwner != id || device.lockDepth == 0) {
    Violation(PMSIM_V_UNLOCK_WITHOUT_LOCK, PMSIM_EP_UNLOCK, id, "Unlock by a handle that does not hold the lock");
    return Finish(rec, PM_E_FAILED, &device);
  }
  if (--device.lockDepth == 0) {
    if (device.exclusive) {
      Violation(PMSIM_V_UNLOCK_EXCLUSIVE, PMSIM_EP_UNLOCK, id, "lock released with exclusive mode on");
      device.exclusive = false;
    }
    ReleaseLock(device);
  }
  return Finish(rec, PM_OK, &device);
}

std::uint32_t Sim::SendReceive(std::uint64_t id, const std::uint8_t* data, std::uint64_t length,
                               std::uint64_t* written, std::uint32_t replyKind, std::uint32_t timeoutMs,
                               std::uint8_t* reply, std::uint64_t replyCapacity, std::uint64_t* replyLength) {
  CallRecord rec;
  rec.call.entry = PMSIM_EP_SEND_RECEIVE;
  rec.call.handle = id;
  rec.call.code = replyKind;
  rec.call.timeoutMs = timeoutMs;
  rec.call.capacity = replyCapacity;
  if (data && length) rec.data.assign(data, data + length);
  if (written) *written = 0;
  if (replyLength) *replyLength = 0;
  auto waitOut = [&](Lock& held) {
    held.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    held.lock();
  };
  Lock lock(mutex_);
  Fault fault;
  if (TakeFault(PMSIM_EP_SEND_RECEIVE, 0, fault)) {
    if (!fault.timeout) return Finish(rec, fault.status, nullptr);
    waitOut(lock);
    return Finish(rec, PM_E_TIMEOUT, nullptr);
  }
  const std::shared_ptr<Handle> handle = FindHandle(id, PMSIM_EP_SEND_RECEIVE);
  if (!handle) return Finish(rec, PM_E_HANDLE, nullptr);
  const std::shared_ptr<Device> device = handle->device;
  Lock port(device->mutex);
  lock.unlock();
  if ((!data && length) || (!reply && replyCapacity)) {
    Violation(PMSIM_V_BAD_ARGUMENT, PMSIM_EP_SEND_RECEIVE, id, "null buffer with a nonzero length");
    return Finish(rec, PM_E_ARGUMENT, device.get());
  }
  device->sent.push_back(rec.data);
  rec.call.readyProbe = TakeReadyProbe(*handle);

  // The rule that answers: exact before prefix, the latest first; else the printer itself.
  Reply answer;
  bool found = false;
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (auto it = device->rules.rbegin(); it != device->rules.rend(); ++it) {
      const Rule& r = *it;
      const bool match = pass == 0 ? (!r.prefix && r.command == rec.data)
                                   : (r.prefix && r.command.size() <= rec.data.size() &&
                                      std::equal(r.command.begin(), r.command.end(), rec.data.begin()));
      if (!match) continue;
      answer = r.reply;
      found = true;
      if (r.remaining != 0 && --it->remaining == 0) device->rules.erase(std::next(it).base());
      break;
    }
  }
  if (!found) found = AnswerCommand(*device, rec.data.data(), rec.data.size(), answer);
  if (written) *written = std::min<std::uint64_t>(answer.written, length);

  const bool expectsReply = reply != nullptr || replyCapacity != 0;
  if (!expectsReply) {
    const Clock::time_point now = Clock::now();
    // In direct-I/O mode what the printer answers comes as reply events, on both channels.
    if (device->directIo && !answer.bytes.empty()) {
      for (const std::uint32_t code : {kDirectReplyEvent, kDirectReplyEventOther}) {
        Queue(*device, Event{code, answer.delayMs, answer.bytes, false}, now);
      }
    }
    Queue(*device, answer.events, now);
    return Finish(rec, answer.status, device.get());
  }
  if (!found) {
    Violation(PMSIM_V_UNANSWERED_COMMAND, PMSIM_EP_SEND_RECEIVE, id, "no reply scripted for the command");
    return Finish(rec, PM_E_TIMEOUT, device.get());
  }
  if (answer.delayMs > timeoutMs) {
    waitOut(port);
    return Finish(rec, PM_E_TIMEOUT, device.get());
  }
  if (answer.delayMs) {
    port.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    port.lock();
  }
  Bytes out;
  if (answer.text && !(replyKind & PM_REPLY_RAW)) {
    for (std::size_t i = std::min(answer.textSkip, answer.bytes.size()); i < answer.bytes.size(); ++i) {
      const std::uint8_t b = answer.bytes[i];
      if (b == 0) break;
      out.push_back(b);
      out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
  } else {
    out = answer.bytes;
  }
  std::uint32_t status = answer.status;
  const std::uint64_t copied = std::min<std::uint64_t>(out.size(), replyCapacity);
  if (copied) std::memcpy(reply, out.data(), copied);
  if (replyLength) *replyLength = out.size();
  if (out.size() > replyCapacity && status == PM_OK) status = PM_E_BUFFER;
  Queue(*device, answer.events);
  return Finish(rec, status, device.get());
}

std::uint32_t Sim::Ioctl(std::uint64_t id, std::uint32_t code, const void* in, std::uint64_t inLength, void* out,
                         std::uint64_t outCapacity, std::uint64_t* outLength) {
  CallRecord rec;
  rec.call.entry = PMSIM_EP_IOCTL;
  rec.call.handle = id;
  rec.call.code = code;
  rec.call.capacity = outCapacity;
  if (in && inLength) {
    const auto* p = static_cast<const std::uint8_t*>(in);
    rec.data.assign(p, p + inLength);
  }
  Lock lock(mutex_);
  Fault fault;
  if (TakeFault(PMSIM_EP_IOCTL, code, fault)) return Finish(rec, fault.timeout ? PM_E_TIMEOUT : fault.status, nullptr);
  const std::shared_ptr<Handle> handle = FindHandle(id, PMSIM_EP_IOCTL);
  if (!handle) return Finish(rec, PM_E_HANDLE, nullptr);
  const std::shared_ptr<Device> device = handle->device;
  // A device value can be another port's, named by its place in the device tree: such a call
  // keeps the tables' lock and takes every port's.
  Lock port;
  std::vector<Lock> everyPort;
  if (NamesDeviceValue(code)) {
    everyPort = LockEach(EveryPort());
  } else {
    port = Lock(device->mutex);
    lock.unlock();
  }
  NoteReadyProbe(*handle, code);
  const std::uint32_t status = AnswerIoctl(*handle, *device, code, in, inLength, out, outCapacity, outLength, rec);
  return Finish(rec, status, device.get());
}

std::uint32_t Sim::Register(std::uint64_t id, std::uint32_t code, PortManagerEventProc proc, void* context) {
  Lock lock(mutex_);
  CallRecord rec;
  rec.call.entry = PMSIM_EP_REGISTER;
  rec.call.handle = id;
  rec.call.code = code;
  Fault fault;
  if (TakeFault(PMSIM_EP_REGISTER, code, fault)) return Finish(rec, fault.timeout ? PM_E_TIMEOUT : fault.status, nullptr);
  const std::shared_ptr<Handle> handle = FindHandle(id, PMSIM_EP_REGISTER);
  if (!handle) return Finish(rec, PM_E_HANDLE, nullptr);
  if (!proc) {
    Violation(PMSIM_V_BAD_ARGUMENT, PMSIM_EP_REGISTER, id, "RegisterCallback with a null procedure");
    return FinishOnPort(rec, PM_E_ARGUMENT, *handle->device);
  }
  auto r = std::make_shared<Registration>();
  r->handle = id;
  r->code = code;
  r->proc = proc;
  r->context = context;
  handle->registrations.push_back(r);
  return FinishOnPort(rec, PM_OK, *handle->device);
}

std::uint32_t Sim::Unregister(std::uint64_t id, std::uint32_t code, PortManagerEventProc proc, void* context) {
  Lock lock(mutex_);
  CallRecord rec;
  rec.call.entry = PMSIM_EP_UNREGISTER;
  rec.call.handle = id;
  rec.call.code = code;
  Fault fault;
  if (TakeFault(PMSIM_EP_UNREGISTER, code, fault)) return Finish(rec, fault.timeout ? PM_E_TIMEOUT : fault.status, nullptr);
  const std::shared_ptr<Handle> handle = FindHandle(id, PMSIM_EP_UNREGISTER);
  if (!handle) return Finish(rec, PM_E_HANDLE, nullptr);
  auto& regs = handle->registrations;
  const auto it = std::find_if(regs.begin(), regs.end(), [&](const std::shared_ptr<Registration>& r) {
    return r->code == code && r->proc == proc && r->context == context;
  });
  if (it == regs.end()) {
    Violation(PMSIM_V_UNKNOWN_REGISTRATION, PMSIM_EP_UNREGISTER, id, "UnRegisterCallback of values never registered");
    return FinishOnPort(rec, PM_E_NOT_FOUND, *handle->device);
  }
  const std::shared_ptr<Registration> r = *it;
  regs.erase(it);
  r->active = false;
  if (RunningHere(r.get(), 0) > 0) {
    Violation(PMSIM_V_UNREGISTER_IN_CALLBACK, PMSIM_EP_UNREGISTER, id,
              "UnRegisterCallback from a callback of the same registration");
  }
  WaitCallbacks(lock, id, r);
  return FinishOnPort(rec, PM_OK, *handle->device);
}

// ---- Control -------------------------------------------------------------------------------

std::uint32_t Sim::Reset() {
  Lock lock(mutex_);
  if (InCallback()) {
    Violation(PMSIM_V_CONTROL_IN_CALLBACK, 0, 0, "reset from inside a callback");
    return PM_E_FAILED;
  }
  std::vector<std::shared_ptr<Device>> all = devices_;
  all.push_back(tree_);
  for (const auto& d : all) StopDevice(lock, d);
  devices_.clear();
  tree_ = std::make_shared<Device>();
  tree_->address = u"pipe://";
  tree_->tree = true;
  handles_.clear();
  closed_.clear();
  unplugged_.clear();
  removed_.clear();
  faults_.clear();
  calls_.clear();
  ClearViolations();
  return PM_OK;
}

// Builds the device completely before it is put into devices_, so an argument error on the way
// leaves nothing behind. The address of the tree counts as taken.
std::uint32_t Sim::AddDevice(const PmSimDeviceConfig& c) {
  if (!c.address) return PM_E_ARGUMENT;
  Lock lock(mutex_);
  if (FindDevice(c.address)) return PM_E_ALREADY;
  auto d = std::make_shared<Device>();
  d->address = c.address;
  // Without a given name the part behind the last "/RP/" is used, which is empty if the address
  // has none.
  d->treeName = c.treeName ? std::u16string(c.treeName) : AfterLastRp(d->address);
  d->connectionState = c.connectionState;
  d->status = c.status;
  d->extended = c.extendedStatus;
  d->ink = c.inkStatus;
  std::memcpy(d->battery, c.battery, sizeof d->battery);
  std::memcpy(d->statusArray, c.statusArray, sizeof d->statusArray);
  std::memcpy(d->offlineLong, c.offlineLong, sizeof d->offlineLong);
  d->offlineShort = c.offlineShort;
  // Built-in values go in first; a configured value with the same key, below, replaces them.
  d->values[u"Id.DeviceID"] = Value{PMSIM_VALUE_NUMBER, c.deviceId, {}, {}};
  d->values[u"Id.TypeInformation"] = Value{PMSIM_VALUE_BYTES, 0, Bytes(3, 0), {}};
  d->values[u"PortType"] = Value{PMSIM_VALUE_TEXT, 0, {}, c.portType ? std::u16string(c.portType) : u"USB"};
  if (c.modelName) d->values[u"/Id.ModelName"] = Value{PMSIM_VALUE_TEXT, 0, {}, c.modelName};
  for (std::uint32_t i = 0; i < c.valueCount; ++i) {
    const PmSimValue& v = c.values[i];
    if (!v.key) return PM_E_ARGUMENT;
    d->values[v.key] = Value{v.kind, v.number, v.bytes ? Bytes(v.bytes, v.bytes + v.byteCount) : Bytes(), Text(v.text)};
  }
  // The default reset sequence: code 0x40002 with 4 at once and with 1 after 50 ms. Both are
  // marked to be applied, so connectionState takes each value as its event is delivered.
  Event four{0x40002, 0, {}, true};
  PutU32(four.data, 4);
  Event one{0x40002, 50, {}, true};
  PutU32(one.data, 1);
  d->resetSequence = {four, one};
  devices_.push_back(d);
  // Last, since the thread reads the device as soon as it gets the mutex.
  StartDispatcher(d);
  return PM_OK;
}

std::uint32_t Sim::RemoveDevice(const char16_t* address) {
  Lock lock(mutex_);
  const std::shared_ptr<Device> d = FindDevice(Text(address));
  if (!d || d->tree) return PM_E_NOT_FOUND;
  if (InCallback()) {
    Violation(PMSIM_V_CONTROL_IN_CALLBACK, 0, 0, "device removed from inside a callback");
    return PM_E_FAILED;
  }
  devices_.erase(std::find(devices_.begin(), devices_.end(), d));
  removed_.push_back(d);
  for (const std::uint64_t id : d->handles) unplugged_.insert(id);
  StopDevice(lock, d);
  return PM_OK;
}

std::uint32_t Sim::SetValue(const char16_t* address, const PmSimValue& v) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d) return PM_E_NOT_FOUND;
  if (!v.key) return PM_E_ARGUMENT;
  d->values[v.key] = Value{v.kind, v.number, v.bytes ? Bytes(v.bytes, v.bytes + v.byteCount) : Bytes(), Text(v.text)};
  return PM_OK;
}

std::uint32_t Sim::RemoveValue(const char16_t* address, const char16_t* key) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d) return PM_E_NOT_FOUND;
  return d->values.erase(Text(key)) ? PM_OK : PM_E_NOT_FOUND;
}

std::uint32_t Sim::SetState(const char16_t* address, std::uint32_t readCode, const void* data, std::uint64_t size,
                            bool emit) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  if (!data) return PM_E_ARGUMENT;
  Device& dev = *d;
  struct Item {
    std::uint32_t code;
    void* field;
    std::size_t size;
    std::uint32_t event;
  };
  const Item items[] = {
    {0x40040002, &dev.connectionState, 4, 0x40002}, {0x40040005, dev.statusArray, 13, 0},
    {0x40050001, &dev.status, 4, 0x50001},          {0x40050002, &dev.ink, 2, 0x50002},
    {0x40050003, &dev.extended, 2, 0x50003},        {0x40050005, dev.battery, 2, 0x50005},
    {0x40050021, &dev.offlineShort, 1, 0x50021},    {0x40050022, dev.offlineLong, 5, 0x50022},
  };
  for (const Item& item : items) {
    if (item.code != readCode) continue;
    if (size != item.size) return PM_E_ARGUMENT;
    std::memcpy(item.field, data, item.size);
    if (emit && item.event) {
      const auto* p = static_cast<const std::uint8_t*>(data);
      Queue(dev, Event{item.event, 0, Bytes(p, p + size), false}, Clock::now());
    }
    return PM_OK;
  }
  return PM_E_NOT_FOUND;
}

std::uint32_t Sim::SetUnavailable(const char16_t* address, std::uint32_t readCode, bool on) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d) return PM_E_NOT_FOUND;
  if (on) {
    d->unavailable.insert(readCode);
  } else {
    d->unavailable.erase(readCode);
  }
  return PM_OK;
}

static Event ToEvent(const PmSimEvent& e) {
  Event out;
  out.code = e.code;
  out.delayMs = e.delayMs;
  if (e.data && e.size) out.data.assign(e.data, e.data + e.size);
  out.apply = (e.flags & PMSIM_EVENT_APPLY) != 0;
  return out;
}

std::uint32_t Sim::SetSequence(const char16_t* address, const PmSimEvent* events, std::uint32_t count,
                               std::vector<Event> Device::*sequence) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d) return PM_E_NOT_FOUND;
  if (count && !events) return PM_E_ARGUMENT;
  std::vector<Event>& target = (*d).*sequence;
  target.clear();
  for (std::uint32_t i = 0; i < count; ++i) target.push_back(ToEvent(events[i]));
  return PM_OK;
}

std::uint32_t Sim::SetResetSequence(const char16_t* address, const PmSimEvent* events, std::uint32_t count) {
  return SetSequence(address, events, count, &Device::resetSequence);
}

std::uint32_t Sim::SetOpenSequence(const char16_t* address, const PmSimEvent* events, std::uint32_t count) {
  return SetSequence(address, events, count, &Device::openSequence);
}

std::uint32_t Sim::InjectEvent(const char16_t* address, const PmSimEvent& event, bool wait) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  if (event.size && !event.data) return PM_E_ARGUMENT;
  Event e = ToEvent(event);
  e.apply = false;
  const std::shared_ptr<Delivery> delivery = QueueDelivery(*d, e, Clock::now());
  if (!wait) return PM_OK;
  if (std::this_thread::get_id() == d->dispatcherId) {
    Violation(PMSIM_V_CONTROL_IN_CALLBACK, 0, 0, "waiting for an event from a callback of the same port");
    return PM_E_FAILED;
  }
  d->queueChanged.wait(port, [&] { return delivery->done || d->stopping; });
  return PM_OK;
}

std::uint32_t Sim::WaitIdle(const char16_t* address) {
  std::vector<std::shared_ptr<Device>> which;
  {
    Lock lock(mutex_);
    if (address) {
      const std::shared_ptr<Device> d = FindDevice(Text(address));
      if (!d) return PM_E_NOT_FOUND;
      which.push_back(d);
    } else {
      which = devices_;
    }
  }
  for (const auto& d : which) {
    if (std::this_thread::get_id() == d->dispatcherId) return PM_E_FAILED;
    Lock port(d->mutex);
    d->queueChanged.wait(port, [&] { return (d->queue.empty() && !d->delivering) || d->stopping; });
  }
  return PM_OK;
}

std::uint32_t Sim::AddRule(const char16_t* address, const PmSimRule& rule) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  if ((rule.commandLength && !rule.command) || (rule.replyLength && !rule.reply) || (rule.eventCount && !rule.events)) {
    return PM_E_ARGUMENT;
  }
  Rule r;
  if (rule.commandLength) r.command.assign(rule.command, rule.command + rule.commandLength);
  r.prefix = (rule.flags & PMSIM_RULE_PREFIX) != 0;
  r.remaining = rule.times;
  if (rule.replyLength) r.reply.bytes.assign(rule.reply, rule.reply + rule.replyLength);
  r.reply.text = (rule.flags & PMSIM_RULE_TEXT) != 0;
  r.reply.delayMs = rule.delayMs;
  r.reply.status = rule.status;
  if (rule.flags & PMSIM_RULE_WRITTEN) r.reply.written = rule.written;
  for (std::uint32_t i = 0; i < rule.eventCount; ++i) r.reply.events.push_back(ToEvent(rule.events[i]));
  d->rules.push_back(std::move(r));
  return PM_OK;
}

std::uint32_t Sim::ClearRules(const char16_t* address) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d) return PM_E_NOT_FOUND;
  d->rules.clear();
  return PM_OK;
}

std::uint32_t Sim::AddFault(const Fault& fault) {
  // A count of 0 is refused because TakeFault lowers the count before it compares it with 0, and
  // the fault would not be used up.
  if (fault.entry < PMSIM_EP_OPEN || fault.entry > PMSIM_EP_UNREGISTER || fault.remaining == 0) return PM_E_ARGUMENT;
  Lock lock(mutex_);
  faults_.push_back(fault);
  return PM_OK;
}

std::uint32_t Sim::ClearFaults() {
  Lock lock(mutex_);
  faults_.clear();
  return PM_OK;
}

std::uint32_t Sim::SetForeignLock(const char16_t* address, bool on) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d) return PM_E_NOT_FOUND;
  if (on) {
    if (d->lockOwner == kForeignOwner) return PM_OK;
    if (d->lockOwner != 0) return PM_E_TIMEOUT;
    d->lockOwner = kForeignOwner;
    d->lockDepth = 1;
  } else if (d->lockOwner == kForeignOwner) {
    ReleaseLock(*d);
  }
  return PM_OK;
}

void Sim::GetCalls(PmSimCallVisitor visitor, void* context) {
  if (!visitor) return;
  std::vector<CallRecord> copy;
  WithLogs([&](std::deque<CallRecord>& log) { copy.insert(copy.end(), log.begin(), log.end()); });
  std::sort(copy.begin(), copy.end(), [](const CallRecord& a, const CallRecord& b) { return a.call.sequence < b.call.sequence; });
  if (copy.size() > kMaxCalls) copy.erase(copy.begin(), copy.end() - kMaxCalls);
  for (CallRecord& r : copy) {
    r.call.key = r.key.empty() ? nullptr : r.key.data();
    r.call.keyLength = r.key.size();
    r.call.data = r.data.empty() ? nullptr : r.data.data();
    r.call.dataLength = r.data.size();
    visitor(context, &r.call);
  }
}

void Sim::ClearCalls() {
  WithLogs([](std::deque<CallRecord>& log) { log.clear(); });
}

std::uint32_t Sim::GetSent(const char16_t* address, PmSimBytesVisitor visitor, void* context) {
  std::vector<Bytes> copy;
  {
    Lock port;
    const std::shared_ptr<Device> d = LockDevice(address, port);
    if (!d) return PM_E_NOT_FOUND;
    copy = d->sent;
  }
  if (visitor) {
    for (const Bytes& b : copy) visitor(context, b.empty() ? nullptr : b.data(), b.size());
  }
  return PM_OK;
}

std::uint32_t Sim::GetPortInfo(const char16_t* address, PmSimPortInfo& info) {
  Lock lock(mutex_);
  const std::shared_ptr<Device> d = FindDevice(Text(address));
  if (!d) return PM_E_NOT_FOUND;
  Lock port(d->mutex);
  info = PmSimPortInfo{};
  info.lockDepth = d->lockOwner == kForeignOwner ? 0 : d->lockDepth;
  info.lockOwner = d->lockOwner == kForeignOwner ? 0 : d->lockOwner;
  info.foreignLock = d->lockOwner == kForeignOwner ? 1 : 0;
  info.exclusive = d->exclusive;
  info.directIo = d->directIo;
  info.clampOpen = d->clampOpen;
  info.openHandles = static_cast<std::uint32_t>(d->handles.size());
  for (std::uint64_t id : d->handles) {
    const auto it = handles_.find(id);
    if (it != handles_.end()) info.registrations += static_cast<std::uint32_t>(it->second->registrations.size());
  }
  info.resets = d->resets;
  info.monitorInterval = d->monitorInterval;
  info.echoTime = d->echoTime;
  info.echoCount = d->echoCount;
  info.pendingEvents = static_cast<std::uint32_t>(d->queue.size());
  info.lockWaiters = d->lockWaiters;
  return PM_OK;
}

void Sim::GetViolations(PmSimViolationVisitor visitor, void* context) {
  if (!visitor) return;
  std::vector<ViolationRecord> copy;
  {
    Lock breaches(violationsMutex_);
    copy = violations_;
  }
  for (const ViolationRecord& v : copy) {
    const PmSimViolation out{v.kind, v.entry, v.handle, v.text.c_str()};
    visitor(context, &out);
  }
}

void Sim::ClearViolations() {
  Lock breaches(violationsMutex_);
  violations_.clear();
}

std::uint32_t Sim::OpenHandleCount() {
  Lock lock(mutex_);
  // A handle whose Close still waits for a callback is counted until that callback ends.
  return static_cast<std::uint32_t>(handles_.size());
}

std::uint32_t Sim::RegistrationCount() {
  Lock lock(mutex_);
  std::uint32_t n = 0;
  for (const auto& [id, h] : handles_) n += static_cast<std::uint32_t>(h->registrations.size());
  return n;
}

} // namespace pmsim
