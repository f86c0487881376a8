// C++ wrapper over the control interface of the simulated port manager, for tests. Header only:
// it finds the stand-in that the library under test loads (same path, so the same loaded
// module) and resolves the PmSim_ functions and the eight entry points, through the library's
// platform layer (so a program that uses it links the platform layer too).
//
//   pmsim::Control sim;                        // <ProgramFiles>/KARVO/Storefront Kit/DeviceConsole/KRTPrtMgr.dll
//   sim.Reset();
//   sim.Add(pmsim::Device{u"pipe://RP/USB002"}.Model(u"RP-Q1200"));
//   sim.Script(u"pipe://RP/USB002", pmsim::Rule::Exact({0x1D, 0x49, 0x45}).Text("KANJI JAPANESE "));
//   sim.Inject(u"pipe://RP/USB002", 0x50001, pmsim::U32(0x8));   // returns after the callbacks
#pragma once

#include "pmsim_abi.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pmsim {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first whatever the host's byte order, since the shifts work on the value and each
// cast keeps the low 8 bits: 0x12345678 becomes 78 56 34 12, and 0x8 becomes 08 00 00 00.
inline Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
inline Bytes U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// Where the library looks for the port manager, built the way the library builds it:
// <program files>\KARVO\Storefront Kit\DeviceConsole\KRTPrtMgr.dll.
inline std::string DefaultPath() {
  krv::WChar folder[krv::kMaxPath];
  std::string base;
  if (!krv::platform::ProgramFilesFolder(folder) ||
      !krv::platform::Utf16ToUtf8(krv::WStringView(folder, krv::platform::WideLength(folder)), base)) {
    return {};
  }
  return base + "\\KARVO\\Storefront Kit\\DeviceConsole\\KRTPrtMgr.dll";
}

// Loads a library by UTF-8 path; either slash separates folders.
inline krv::platform::ModuleHandle LoadByPath(const std::string& path) {
  krv::WString wide;
  if (!krv::platform::Utf8ToUtf16(path, wide)) return nullptr;
  for (krv::WChar& c : wide) {
    // Replacing single units is correct in UTF-16: the halves of a surrogate pair are 0xD800 and
    // up and cannot equal '/'.
    if (c == '/') c = '\\';
  }
  return krv::platform::LoadLibraryFromPath(wide.c_str());
}

// Owns the text and bytes that a PmSimValue only points to. kind says which of number, bytes and
// text counts. The member order matters: Device's setters fill this struct by position.
struct Value {
  std::u16string key;
  std::uint32_t kind = PMSIM_VALUE_NUMBER;
  std::uint32_t number = 0;
  Bytes bytes;
  std::u16string text;
};

// A simulated device; by default a USB printer, online (connection state 1), all status zero.
struct Device {
  std::u16string address;
  std::u16string modelName; // empty: no "/Id.ModelName"
  std::u16string portType = u"USB";
  std::u16string treeName;  // empty: the text after the address's last "/RP/"
  std::uint32_t deviceId = 0;
  std::uint32_t connectionState = 1;
  std::uint32_t status = 0;
  std::uint16_t extendedStatus = 0;
  std::uint16_t inkStatus = 0;
  // The array lengths here are those of PmSimDeviceConfig, and Control::Add copies them with the
  // same fixed counts, so a change of length has to be made in all three places.
  std::array<std::uint8_t, 2> battery{};
  std::array<std::uint8_t, 13> statusArray{};
  std::array<std::uint8_t, 5> offlineLong{};
  std::uint8_t offlineShort = 0;
  std::vector<Value> values;

  Device() = default;
  explicit Device(std::u16string a) : address(std::move(a)) {}
  // The setters return the same object, which lets them chain on a temporary. The temporary lives
  // until the end of the full expression: pass the chain straight to Control::Add or copy it into
  // a Device, but do not keep the returned reference.
  Device& Model(std::u16string name) { modelName = std::move(name); return *this; }
  Device& Port(std::u16string type) { portType = std::move(type); return *this; }
  Device& State(std::uint32_t s) { connectionState = s; return *this; }
  Device& Status(std::uint32_t s) { status = s; return *this; }
  // Number, Raw and Text append and do not look for an existing key, so two calls with one key
  // hand over two entries, in call order.
  Device& Number(std::u16string key, std::uint32_t v) { values.push_back({std::move(key), PMSIM_VALUE_NUMBER, v, {}, {}}); return *this; }
  Device& Raw(std::u16string key, Bytes v) { values.push_back({std::move(key), PMSIM_VALUE_BYTES, 0, std::move(v), {}}); return *this; }
  Device& Text(std::u16string key, std::u16string v) { values.push_back({std::move(key), PMSIM_VALUE_TEXT, 0, {}, std::move(v)}); return *this; }
};

struct DeviceEvent {
  std::uint32_t code = 0;
  Bytes data;
  std::uint32_t delayMs = 0;
  bool apply = false; // the matching state word takes the value on delivery
};

// A scripted reply: Rule::Exact({bytes}).Reply({...}).Delay(200).Then(0x40002, U32(1)).
struct Rule {
  Bytes command;
  bool prefix = false;
  Bytes reply;
  bool text = false;
  std::uint32_t delayMs = 0;
  std::uint32_t status = 0;
  std::uint32_t times = 0;
  std::vector<DeviceEvent> events;
  // Needed beside written because 0 is an amount too: Written(0) means the port takes nothing,
  // while a rule without Written sets no limit.
  bool hasWritten = false;
  std::uint64_t written = 0;

  static Rule Exact(Bytes c) { Rule r; r.command = std::move(c); return r; }
  static Rule Prefix(Bytes c) { Rule r = Exact(std::move(c)); r.prefix = true; return r; }
  // Reply and Text replace each other's bytes and set the text mark to match, so the last of them
  // called decides both.
  Rule& Reply(Bytes b) { reply = std::move(b); text = false; return *this; }
  // Copies the characters without a closing NUL. With the mark set, a caller that does not ask for
  // raw bytes gets them widened with a NUL unit added: "AB" arrives as 41 00 42 00 00 00.
  Rule& Text(const std::string& t) { reply.assign(t.begin(), t.end()); text = true; return *this; }
  Rule& Delay(std::uint32_t ms) { delayMs = ms; return *this; }
  Rule& Status(std::uint32_t s) { status = s; return *this; }
  Rule& Times(std::uint32_t n) { times = n; return *this; }
  // The port takes only n bytes of the command.
  Rule& Written(std::uint64_t n) { hasWritten = true; written = n; return *this; }
  // Each delay counts from the reply, not from the event before: Then(c1, d, 100).Then(c2, d, 150)
  // sends the second 50 ms after the first. Unlike a plain DeviceEvent, an event added here
  // changes the matching state word unless applyState is false.
  Rule& Then(std::uint32_t code, Bytes data, std::uint32_t afterMs = 0, bool applyState = true) {
    events.push_back({code, std::move(data), afterMs, applyState});
    return *this;
  }
};

struct Call {
  std::uint64_t sequence = 0;
  std::uint32_t entry = 0;
  std::uint32_t status = 0;
  std::uint64_t handle = 0;
  std::uint32_t code = 0;
  std::uint32_t timeoutMs = 0;
  std::uint64_t capacity = 0;
  std::uint64_t thread = 0;
  bool fromCallback = false;
  std::uint32_t lockDepth = 0;
  std::u16string key;
  Bytes data;
  std::uint32_t readyProbe = 0; // SendReceive: the state its ready-wait read (PmSimCall)
};

struct Violation {
  std::uint32_t kind = 0;
  std::uint32_t entry = 0;
  std::uint64_t handle = 0;
  std::string text;
};

using PortInfo = PmSimPortInfo;

// The eight entry points of the port manager, as the library resolves them.
struct PortManagerApi {
  PortManagerOpenFn Open = nullptr;
  PortManagerCloseFn Close = nullptr;
  PortManagerLockFn Lock = nullptr;
  PortManagerUnlockFn Unlock = nullptr;
  PortManagerSendReceiveFn SendReceive = nullptr;
  PortManagerIoctlFn Ioctl = nullptr;
  PortManagerRegisterFn RegisterCallback = nullptr;
  PortManagerRegisterFn UnRegisterCallback = nullptr;
};

class Control {
public:
  // Loads (adds a reference to) the stand-in at `path`; the library under test loading the
  // same path shares it.
  explicit Control(const std::string& path = DefaultPath()) {
    module_ = LoadByPath(path);
    owned_ = module_ != nullptr;
    if (!module_) {
      error_ = "cannot load " + path + " (error " + std::to_string(krv::platform::LastError()) + ")";
      return;
    }
    ResolveAll();
  }
  // Uses a module the caller already loaded; the module stays the caller's.
  explicit Control(void* module) : module_(module) {
    // owned_ stays false on this path, so the destructor leaves the module loaded, and the caller
    // must keep it loaded for as long as this object is used.
    if (!module_) {
      error_ = "no module";
      return;
    }
    ResolveAll();
  }
  // If this was the last reference, the library unloads: the simulator goes with it, and pointers
  // copied from Api() go stale.
  ~Control() {
    if (owned_) krv::platform::FreeLibrary(module_);
  }
  // A copy would hold the same module with owned_ set and release the one reference twice.
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // True when every function was found; Error() tells what was not.
  bool Loaded() const { return module_ && error_.empty(); }
  const std::string& Error() const { return error_; }
  const PortManagerApi& Api() const { return api_; }
  void* Module() const { return module_; }

  std::uint32_t Reset() { return reset_(); }
  std::uint32_t Add(const Device& d) {
    std::vector<PmSimValue> values;
    // The loop variable has to be a reference: the raw entries keep pointers into its strings and
    // bytes, and those of a copy would dangle after each turn.
    for (const Value& v : d.values) {
      values.push_back({v.key.c_str(), v.kind, v.number, v.bytes.data(), v.bytes.size(), v.text.c_str()});
    }
    PmSimDeviceConfig c{};
    c.address = d.address.c_str();
    // Null means no model name value at all, which differs from a value with empty text. treeName
    // below uses null in its own way, to ask for the name taken from the address.
    c.modelName = d.modelName.empty() ? nullptr : d.modelName.c_str();
    c.portType = d.portType.c_str();
    c.treeName = d.treeName.empty() ? nullptr : d.treeName.c_str();
    c.deviceId = d.deviceId;
    c.connectionState = d.connectionState;
    c.status = d.status;
    c.extendedStatus = d.extendedStatus;
    c.inkStatus = d.inkStatus;
    for (std::size_t i = 0; i < 2; ++i) c.battery[i] = d.battery[i];
    for (std::size_t i = 0; i < 13; ++i) c.statusArray[i] = d.statusArray[i];
    for (std::size_t i = 0; i < 5; ++i) c.offlineLong[i] = d.offlineLong[i];
    c.offlineShort = d.offlineShort;
    // Taken after the loop, because push_back can move the array. With no values the pointer may
    // be null, and valueCount is 0.
    c.values = values.data();
    c.valueCount = static_cast<std::uint32_t>(values.size());
    return addDevice_(&c);
  }
  std::uint32_t Remove(const std::u16string& address) { return removeDevice_(address.c_str()); }

  std::uint32_t SetNumber(const std::u16string& address, const std::u16string& key, std::uint32_t v) {
    const PmSimValue value{key.c_str(), PMSIM_VALUE_NUMBER, v, nullptr, 0, nullptr};
    return setValue_(address.c_str(), &value);
  }
  std::uint32_t SetText(const std::u16string& address, const std::u16string& key, const std::u16string& v) {
    const PmSimValue value{key.c_str(), PMSIM_VALUE_TEXT, 0, nullptr, 0, v.c_str()};
    return setValue_(address.c_str(), &value);
  }
  std::uint32_t SetRaw(const std::u16string& address, const std::u16string& key, const Bytes& v) {
    const PmSimValue value{key.c_str(), PMSIM_VALUE_BYTES, 0, v.data(), v.size(), nullptr};
    return setValue_(address.c_str(), &value);
  }
  std::uint32_t RemoveValue(const std::u16string& address, const std::u16string& key) {
    return removeValue_(address.c_str(), key.c_str());
  }

  // State items by the Ioctl code that reads them; emit also sends the matching event.
  std::uint32_t SetState(const std::u16string& address, std::uint32_t readCode, const Bytes& data, bool emit = true) {
    // The bytes must be as long as the item the code names, so the typed setters below pick U32 or
    // U16 for it: SetStatus(a, 8) passes 08 00 00 00 under 0x40050001, and with emit the
    // registrations also get event 0x50001.
    return setState_(address.c_str(), readCode, data.data(), data.size(), emit ? 1 : 0);
  }
  std::uint32_t SetConnectionState(const std::u16string& a, std::uint32_t v, bool emit = true) { return SetState(a, 0x40040002, U32(v), emit); }
  std::uint32_t SetStatus(const std::u16string& a, std::uint32_t v, bool emit = true) { return SetState(a, 0x40050001, U32(v), emit); }
  std::uint32_t SetInk(const std::u16string& a, std::uint16_t v, bool emit = true) { return SetState(a, 0x40050002, U16(v), emit); }
  std::uint32_t SetExtended(const std::u16string& a, std::uint16_t v, bool emit = true) { return SetState(a, 0x40050003, U16(v), emit); }
  std::uint32_t SetBattery(const std::u16string& a, std::uint8_t b0, std::uint8_t b1, bool emit = true) { return SetState(a, 0x40050005, {b0, b1}, emit); }
  std::uint32_t SetOfflineResponse(const std::u16string& a, const std::array<std::uint8_t, 5>& v, bool emit = true) {
    return SetState(a, 0x40050022, Bytes(v.begin(), v.end()), emit);
  }
  std::uint32_t SetOfflineResponseByte(const std::u16string& a, std::uint8_t v, bool emit = true) {
    // The braces make a list of one byte with the value v, not a vector of v bytes.
    return SetState(a, 0x40050021, {v}, emit);
  }
  std::uint32_t SetStatusArray(const std::u16string& a, const std::array<std::uint8_t, 13>& v) {
    return SetState(a, 0x40040005, Bytes(v.begin(), v.end()), false);
  }
  std::uint32_t SetUnavailable(const std::u16string& a, std::uint32_t readCode, bool on = true) {
    return setUnavailable_(a.c_str(), readCode, on ? 1 : 0);
  }
  // An empty list is a real setting: a reset then sends nothing, instead of the default connection
  // state 4 and then 1.
  std::uint32_t SetResetSequence(const std::u16string& a, const std::vector<DeviceEvent>& events) {
    std::vector<PmSimEvent> raw;
    // ToRaw borrows the event's bytes, so raw is usable only while events is alive and unchanged;
    // the loop variable is a reference for the same reason.
    for (const DeviceEvent& e : events) raw.push_back(ToRaw(e));
    return setResetSequence_(a.c_str(), raw.data(), static_cast<std::uint32_t>(raw.size()));
  }

  // A check with this magnetic-ink line goes into the reader; a read takes readMs.
  std::uint32_t InsertCheck(const std::u16string& a, const std::string& micrLine, std::uint8_t status = 0,
                            std::uint8_t detail = 0, std::uint32_t readMs = 0) {
    return insertCheck_(a.c_str(), micrLine.c_str(), status, detail, readMs);
  }
  std::uint32_t RemoveCheck(const std::u16string& a) { return removeCheck_(a.c_str()); }

  // A document (a check with this number) goes into the scanner; its scan takes scanMs.
  std::uint32_t InsertDocument(const std::u16string& a, const std::string& checkNumber, std::uint32_t scanMs = 0) {
    return insertDocument_(a.c_str(), checkNumber.c_str(), scanMs);
  }
  std::uint32_t RemoveDocument(const std::u16string& a) { return removeDocument_(a.c_str()); }
  // The next `count` blocks fail, come late, are cut, damaged or lost (PMSIM_SCAN_*); count 0
  // clears the faults.
  std::uint32_t ScanFault(const std::u16string& a, std::uint32_t fault, std::uint32_t value, std::uint32_t count = 1) {
    // The meaning of value follows fault: a status, milliseconds, a byte count or an offset.
    // ScanFault(a, PMSIM_SCAN_CUT, 1000) lets only the first 1000 bytes of the next block through.
    // With count 0 fault selects nothing; every fault is cleared.
    return setScanFault_(a.c_str(), fault, value, count);
  }
  // The scanner's image memory and the byte its clamp-status query answers.
  std::uint32_t SetScanner(const std::u16string& a, std::uint32_t memory, std::uint8_t clampStatus = 0) {
    // Both settings go in one call, so SetScanner(a, 4096) also puts the clamp byte at 0; pass the
    // present byte again to keep it.
    return setScanner_(a.c_str(), memory, clampStatus);
  }
  // The status is dropped. The struct starts at zero, so fields the call does not write read as 0.
  // Port() below works the same way.
  PmSimScannerInfo Scanner(const std::u16string& a) const {
    PmSimScannerInfo info{};
    getScannerInfo_(a.c_str(), &info);
    return info;
  }

  std::uint32_t SetOpenSequence(const std::u16string& a, const std::vector<DeviceEvent>& events) {
    std::vector<PmSimEvent> raw;
    for (const DeviceEvent& e : events) raw.push_back(ToRaw(e));
    return setOpenSequence_(a.c_str(), raw.data(), static_cast<std::uint32_t>(raw.size()));
  }

  // Sends an event to the port's registrations; with wait, returns after all its callbacks did.
  std::uint32_t Inject(const std::u16string& a, std::uint32_t code, const Bytes& data, bool wait = true) {
    // The false leaves the state words alone: the callbacks see the new value while a later Ioctl
    // read still gives the old one. Use the overload below with apply set, or SetState, when both
    // should agree.
    return Inject(a, DeviceEvent{code, data, 0, false}, wait);
  }
  std::uint32_t Inject(const std::u16string& a, const DeviceEvent& e, bool wait = true) {
    const PmSimEvent raw = ToRaw(e);
    return injectEvent_(a.c_str(), &raw, wait ? 1 : 0);
  }
  // The printer's reports that have no state item: a power report (the low two bits 3 when it
  // switches off), the one-shot condition (2 reported, 1 or 3 over) and a presenter event.
  std::uint32_t PowerReport(const std::u16string& a, std::uint32_t value, bool wait = true) {
    return Inject(a, 0x60001, U32(value), wait);
  }
  std::uint32_t OneShot(const std::u16string& a, std::uint32_t value, bool wait = true) {
    return Inject(a, 0x10002, U32(value), wait);
  }
  std::uint32_t PresenterEvent(const std::u16string& a, std::uint8_t event, bool wait = true) {
    return Inject(a, 0x50004, {event}, wait);
  }
  std::uint32_t WaitIdle() { return waitIdle_(nullptr); }
  std::uint32_t WaitIdle(const std::u16string& a) { return waitIdle_(a.c_str()); }

  std::uint32_t Script(const std::u16string& a, const Rule& r) {
    // raw points into r.events, and c into raw and r, so all of them have to stay alive and
    // unchanged until addRule_ returns.
    std::vector<PmSimEvent> raw;
    for (const DeviceEvent& e : r.events) raw.push_back(ToRaw(e));
    PmSimRule c{};
    c.command = r.command.data();
    c.commandLength = r.command.size();
    c.flags = (r.prefix ? PMSIM_RULE_PREFIX : 0u) | (r.text ? PMSIM_RULE_TEXT : 0u) | (r.hasWritten ? PMSIM_RULE_WRITTEN : 0u);
    c.written = r.written;
    c.reply = r.reply.data();
    c.replyLength = r.reply.size();
    c.delayMs = r.delayMs;
    c.status = r.status;
    c.times = r.times;
    c.events = raw.data();
    c.eventCount = static_cast<std::uint32_t>(raw.size());
    return addRule_(a.c_str(), &c);
  }
  std::uint32_t ClearRules(const std::u16string& a) { return clearRules_(a.c_str()); }

  // The next `count` calls of an entry point (PMSIM_EP_*) fail with `status`, or time out.
  std::uint32_t FailNext(std::uint32_t entry, std::uint32_t status, std::uint32_t count = 1) {
    // Flags 0 means that any call of the entry point counts, so the code argument of 0 is not
    // compared.
    return failNext_(entry, status, 0, 0, count);
  }
  // code comes before status here, while the C function takes status first.
  // FailNextCode(PMSIM_EP_IOCTL, 0x40050001, s) fails the next read of the status word and lets
  // other Ioctl codes through.
  std::uint32_t FailNextCode(std::uint32_t entry, std::uint32_t code, std::uint32_t status, std::uint32_t count = 1) {
    return failNext_(entry, status, PMSIM_FAULT_CODE, code, count);
  }
  std::uint32_t TimeoutNext(std::uint32_t entry, std::uint32_t count = 1) { return timeoutNext_(entry, 0, 0, count); }
  std::uint32_t TimeoutNextCode(std::uint32_t entry, std::uint32_t code, std::uint32_t count = 1) {
    return timeoutNext_(entry, PMSIM_FAULT_CODE, code, count);
  }
  std::uint32_t ClearFaults() { return clearFaults_(); }

  std::uint32_t ForeignLock(const std::u16string& a, bool held) { return setForeignLock_(a.c_str(), held ? 1 : 0); }

  // The token the call log gives the calling thread.
  std::uint64_t ThreadToken() const { return currentThread_(); }
  std::vector<Call> Calls() const {
    std::vector<Call> out;
    getCalls_(
        [](void* ctx, const PmSimCall* c) {
          Call r;
          r.sequence = c->sequence;
          r.entry = c->entry;
          r.status = c->status;
          r.handle = c->handle;
          r.code = c->code;
          r.timeoutMs = c->timeoutMs;
          r.capacity = c->capacity;
          r.thread = c->thread;
          r.fromCallback = c->fromCallback != 0;
          r.lockDepth = c->lockDepth;
          r.readyProbe = c->readyProbe;
          if (c->key) r.key.assign(c->key, c->keyLength);
          if (c->data) r.data.assign(c->data, c->data + c->dataLength);
          static_cast<std::vector<Call>*>(ctx)->push_back(std::move(r));
        },
        &out);
    return out;
  }
  void ClearCalls() { clearCalls_(); }
  std::vector<Bytes> Sent(const std::u16string& a) const {
    std::vector<Bytes> out;
    getSent_(
        a.c_str(),
        [](void* ctx, const std::uint8_t* d, std::uint64_t n) {
          static_cast<std::vector<Bytes>*>(ctx)->push_back(d ? Bytes(d, d + n) : Bytes());
        },
        &out);
    return out;
  }
  PortInfo Port(const std::u16string& a) const {
    PortInfo info{};
    getPortInfo_(a.c_str(), &info);
    return info;
  }
  std::vector<Violation> Violations() const {
    std::vector<Violation> out;
    getViolations_(
        [](void* ctx, const PmSimViolation* v) {
          static_cast<std::vector<Violation>*>(ctx)->push_back({v->kind, v->entry, v->handle, v->text ? v->text : ""});
        },
        &out);
    return out;
  }
  void ClearViolations() { clearViolations_(); }
  std::uint32_t OpenHandles() const { return openHandleCount_(); }
  std::uint32_t Registrations() const { return registrationCount_(); }

private:
  // Copies no bytes: the result points into e and must not outlive it. An event without data has
  // size 0 and possibly a null pointer.
  static PmSimEvent ToRaw(const DeviceEvent& e) {
    return PmSimEvent{e.code, e.delayMs, e.data.data(), e.data.size(), e.apply ? PMSIM_EVENT_APPLY : 0u};
  }

  template <class F>
  void Resolve(F& slot, const char* name) {
    // The target type comes from the slot, and the cast checks nothing beyond the name, so this
    // header and the loaded library have to agree on every signature.
    slot = reinterpret_cast<F>(krv::platform::ResolveSymbol(module_, name));
    // Names add up in one message, so one run tells all that is missing: without Open and
    // PmSim_Reset it reads "missing: Open, PmSim_Reset".
    if (!slot) error_ += std::string(error_.empty() ? "missing: " : ", ") + name;
  }

  // Goes on after a miss, so the remaining pointers are still looked up. A function added to the
  // interface needs a line here as well as a member below; without the line its pointer stays null
  // and Loaded() does not notice.
  void ResolveAll() {
    Resolve(api_.Open, "Open");
    Resolve(api_.Close, "Close");
    Resolve(api_.Lock, "Lock");
    Resolve(api_.Unlock, "Unlock");
    Resolve(api_.SendReceive, "SendReceive");
    Resolve(api_.Ioctl, "Ioctl");
    Resolve(api_.RegisterCallback, "RegisterCallback");
    Resolve(api_.UnRegisterCallback, "UnRegisterCallback");
    Resolve(reset_, "PmSim_Reset");
    Resolve(addDevice_, "PmSim_AddDevice");
    Resolve(removeDevice_, "PmSim_RemoveDevice");
    Resolve(setValue_, "PmSim_SetValue");
    Resolve(removeValue_, "PmSim_RemoveValue");
    Resolve(setState_, "PmSim_SetState");
    Resolve(setUnavailable_, "PmSim_SetUnavailable");
    Resolve(setResetSequence_, "PmSim_SetResetSequence");
    Resolve(setOpenSequence_, "PmSim_SetOpenSequence");
    Resolve(insertCheck_, "PmSim_InsertCheck");
    Resolve(removeCheck_, "PmSim_RemoveCheck");
    Resolve(insertDocument_, "PmSim_InsertDocument");
    Resolve(removeDocument_, "PmSim_RemoveDocument");
    Resolve(setScanFault_, "PmSim_SetScanFault");
    Resolve(setScanner_, "PmSim_SetScanner");
    Resolve(getScannerInfo_, "PmSim_GetScannerInfo");
    Resolve(injectEvent_, "PmSim_InjectEvent");
    Resolve(waitIdle_, "PmSim_WaitIdle");
    Resolve(addRule_, "PmSim_AddRule");
    Resolve(clearRules_, "PmSim_ClearRules");
    Resolve(failNext_, "PmSim_FailNext");
    Resolve(timeoutNext_, "PmSim_TimeoutNext");
    Resolve(clearFaults_, "PmSim_ClearFaults");
    Resolve(setForeignLock_, "PmSim_SetForeignLock");
    Resolve(currentThread_, "PmSim_CurrentThread");
    Resolve(getCalls_, "PmSim_GetCalls");
    Resolve(clearCalls_, "PmSim_ClearCalls");
    Resolve(getSent_, "PmSim_GetSent");
    Resolve(getPortInfo_, "PmSim_GetPortInfo");
    Resolve(getViolations_, "PmSim_GetViolations");
    Resolve(clearViolations_, "PmSim_ClearViolations");
    Resolve(openHandleCount_, "PmSim_OpenHandleCount");
    Resolve(registrationCount_, "PmSim_RegistrationCount");
  }

  void* module_ = nullptr;
  bool owned_ = false;
  std::string error_;
  PortManagerApi api_;
  // decltype takes the type from the header without evaluating the name, so a test needs no link
  // to the library, and a changed signature carries over to the pointer.
  decltype(&PmSim_Reset) reset_ = nullptr;
  decltype(&PmSim_AddDevice) addDevice_ = nullptr;
  decltype(&PmSim_RemoveDevice) removeDevice_ = nullptr;
  decltype(&PmSim_SetValue) setValue_ = nullptr;
  decltype(&PmSim_RemoveValue) removeValue_ = nullptr;
  decltype(&PmSim_SetState) setState_ = nullptr;
  decltype(&PmSim_SetUnavailable) setUnavailable_ = nullptr;
  decltype(&PmSim_SetResetSequence) setResetSequence_ = nullptr;
  decltype(&PmSim_SetOpenSequence) setOpenSequence_ = nullptr;
  decltype(&PmSim_InsertCheck) insertCheck_ = nullptr;
  decltype(&PmSim_RemoveCheck) removeCheck_ = nullptr;
  decltype(&PmSim_InsertDocument) insertDocument_ = nullptr;
  decltype(&PmSim_RemoveDocument) removeDocument_ = nullptr;
  decltype(&PmSim_SetScanFault) setScanFault_ = nullptr;
  decltype(&PmSim_SetScanner) setScanner_ = nullptr;
  decltype(&PmSim_GetScannerInfo) getScannerInfo_ = nullptr;
  decltype(&PmSim_InjectEvent) injectEvent_ = nullptr;
  decltype(&PmSim_WaitIdle) waitIdle_ = nullptr;
  decltype(&PmSim_AddRule) addRule_ = nullptr;
  decltype(&PmSim_ClearRules) clearRules_ = nullptr;
  decltype(&PmSim_FailNext) failNext_ = nullptr;
  decltype(&PmSim_TimeoutNext) timeoutNext_ = nullptr;
  decltype(&PmSim_ClearFaults) clearFaults_ = nullptr;
  decltype(&PmSim_SetForeignLock) setForeignLock_ = nullptr;
  decltype(&PmSim_CurrentThread) currentThread_ = nullptr;
  decltype(&PmSim_GetCalls) getCalls_ = nullptr;
  decltype(&PmSim_ClearCalls) clearCalls_ = nullptr;
  decltype(&PmSim_GetSent) getSent_ = nullptr;
  decltype(&PmSim_GetPortInfo) getPortInfo_ = nullptr;
  decltype(&PmSim_GetViolations) getViolations_ = nullptr;
  decltype(&PmSim_ClearViolations) clearViolations_ = nullptr;
  decltype(&PmSim_OpenHandleCount) openHandleCount_ = nullptr;
  decltype(&PmSim_RegistrationCount) registrationCount_ = nullptr;
};

} // namespace pmsim
