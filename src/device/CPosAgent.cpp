// The device agent's construction, open and close: the port-manager address, the connection
// handshake, identification and model data, the event registrations and the initial status.
#include "device/CPosAgent.h"

#include "KrvStmApi.h"
#include "device/ByteLoads.h"
#include "device/StatusFold.h"

#include <cstring>

namespace krv {
namespace {

constexpr std::uint32_t kOpenWaitMs = 5000;

// The device events the agent keeps its status words from, in the order they are registered.
constexpr std::uint32_t kAgentEvents[] = {0x50001, 0x50003, 0x10002, 0x50002, 0x50005, 0x50022,
                                          0x50021, 0x2004A, 0x50013, 0x40002, 0x50004, 0x60001};

// A device key as the port manager takes it: UTF-16 with its terminator, length in bytes.
std::uint64_t KeyBytes(const WChar* key) { return (platform::WideLength(key) + 1) * sizeof(WChar); }

bool StartsWith(const WChar* text, const WChar* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

bool Contains(const WChar* text, const WChar* part) {
  for (; *text != 0; ++text) {
    if (StartsWith(text, part)) return true;
  }
  return false;
}

// Gives a driver name whose printer reports a listed model that model's name: from the first
// "RP" of the driver name on, the listed name takes the place of the tail (the rest cleared),
// when the tail is long enough to hold it.
void RewriteDriverName(WChar (&driverName)[kMaxPath], const WChar* modelName) {
  for (const WChar* listed : ModelNameList) {
    if (!StartsWith(modelName, listed) || Contains(driverName, listed)) continue;
    WChar* rp = nullptr;
    for (WChar* p = driverName; p[0] != 0 && p[1] != 0; ++p) {
      if (p[0] == 'R' && p[1] == 'P') {
        rp = p;
        break;
      }
    }
    if (rp == nullptr) break;
    const std::size_t tail = platform::WideLength(rp);
    const std::size_t listedLength = platform::WideLength(listed);
    if (tail < listedLength) break;
    std::memset(rp, 0, tail * sizeof(WChar));
    std::memcpy(rp, listed, listedLength * sizeof(WChar));
  }
}

} // namespace

CPosAgent::CPosAgent(CAgentOwner* owner)
    : owner_(owner),
      watchdog_(std::make_unique<PowerOffWatchdog>([this] { return PowerOffTimeoutMs(); }, [this] { OnPowerOffTimeout(); })) {}

// The watchdog ends (and is waited for) before anything it uses goes.
CPosAgent::~CPosAgent() { watchdog_->Stop(); }

WString CPosAgent::MakeAddress(const WChar* targetName) {
  const WStringView target = targetName != nullptr ? WStringView(targetName) : WStringView();
  if (target.size() < 2 || target[0] != '\\' || target[1] != '\\') {
    return WString(KRV_W("pipe:")) + KRV_W("/") + KRV_W("/RP/") + WString(target);
  }
  WString address = KRV_W("tcp:");
  address += KRV_W("//");
  WStringView rest = target;
  const std::size_t slash = target.find('\\', 2);
  if (slash != WStringView::npos) {
    address += target.substr(2, slash - 2);
    rest = target.substr(slash + 1);
  }
  address += KRV_W("/RP/");
  address += rest;
  return address;
}

std::uint32_t CPosAgent::StatusWord() const {
  platform::CriticalSectionGuard guard(lock_);
  return statusWord_;
}

std::uint32_t CPosAgent::ConnectionState() const {
  platform::CriticalSectionGuard guard(lock_);
  return connectionState_;
}

std::uint32_t CPosAgent::VisibleStatusLocked() const {
  return (statusWord_ & kStatusNotResponding) != 0 ? statusWord_ & 0x80000003u : statusWord_;
}

std::uint32_t CPosAgent::TakeStatus() {
  platform::CriticalSectionGuard guard(lock_);
  std::uint32_t status = VisibleStatusLocked();
  if (oneShot_ != 0) {
    status |= 0x2;
    oneShot_ = 0;
  }
  return status;
}

std::uint16_t CPosAgent::ExtendedStatus() const {
  platform::CriticalSectionGuard guard(lock_);
  return extendedStatus_;
}

std::uint16_t CPosAgent::InkStatus() const {
  platform::CriticalSectionGuard guard(lock_);
  return inkStatus_;
}

void CPosAgent::BatteryStatus(std::uint8_t (&battery)[2]) const {
  platform::CriticalSectionGuard guard(lock_);
  battery[0] = batteryStatus_[0];
  battery[1] = batteryStatus_[1];
}

void CPosAgent::OfflineCode(std::uint8_t (&code)[5]) const {
  platform::CriticalSectionGuard guard(lock_);
  std::memcpy(code, &offlineCode_, 4);
  code[4] = offlineCodeByte_;
}

std::uint32_t CPosAgent::ReadNumberValue(const WChar* key, std::uint32_t& value, std::uint64_t& length) const {
  length = 0;
  return CPortHandlerInterface::Ioctl(port_.load(), kIoctlDeviceValueNumber, key, KeyBytes(key), &value, sizeof value,
                                      &length);
}

std::int32_t CPosAgent::ReadState(std::uint32_t code, void* out, std::uint64_t size, std::uint32_t& status) const {
  std::uint64_t length = 0;
  status = CPortHandlerInterface::Ioctl(port_.load(), code, nullptr, 0, out, size, &length);
  if (status != kPmSuccess) return MapPortResult(status);
  return length == size ? KRV_SUCCESS : KRV_ERR_ACCESS;
}

std::int32_t CPosAgent::Open(WChar (&driverName)[kMaxPath], const WChar* targetName) {
  const WString address = MakeAddress(targetName);
  PortHandle port = 0;
  std::int32_t result = MapPortResult(CPortHandlerInterface::Open(address.c_str(), &port));
  port_.store(result == KRV_SUCCESS ? port : 0);
  if (result == KRV_SUCCESS) result = Handshake();
  if (result == KRV_SUCCESS) result = LoadModelData(driverName);
  if (result == KRV_SUCCESS) {
    // Manual reset: a reset clears it before it asks, so a completion reported before its wait
    // began is still seen.
    resetComplete_ = platform::Event::Create(true, false);
    if (!resetComplete_) result = KRV_ERR_NO_MEMORY;
  }
  if (result == KRV_SUCCESS) result = RegisterEvents();
  if (result == KRV_SUCCESS) result = ReadInitialStatus();
  if (result == KRV_SUCCESS) {
    CServiceWatcher::AddListener(this);
    {
      // Under the set lock, where the watcher changes the spooler's state and tells its
      // listeners, so a change that comes meanwhile is not undone here.
      platform::CriticalSectionGuard set(g_WatcherSetLock);
      if (g_SpoolerRunning.load() == 0) {
        platform::CriticalSectionGuard guard(lock_);
        statusWord_ |= kStatusSpoolerStopped;
      }
    }
    result = ReadInitialDeviceState();
  }
  if (result != KRV_SUCCESS) CleanUpFailedOpen();
  return result;
}

std::int32_t CPosAgent::Handshake() {
  OpenWaiter waiter;
  waiter.event = platform::Event::Create(true, false); // a state arriving before the read is kept
  if (!waiter.event) return KRV_ERR_NO_MEMORY;
  const PortHandle port = port_.load();
  const std::uint32_t registered = CPortHandlerInterface::RegisterCallback(port, kEventConnectionState, OpenStateCallback, &waiter);
  if (registered != kPmSuccess) return MapPortResult(registered);

  std::uint32_t state = 0;
  std::uint32_t status = kPmSuccess;
  std::int32_t result = ReadState(kIoctlConnectionState, &state, sizeof state, status);
  if (result == KRV_SUCCESS) {
    if (state == 2) {
      result = KRV_ERR_NO_TARGET;
    } else if (state == 3) {
      if (waiter.event->Wait(kOpenWaitMs) != platform::WaitResult::Signalled) {
        result = KRV_ERR_TIMEOUT;
      } else if (waiter.state.load() == 2) {
        result = KRV_ERR_NO_TARGET;
      }
    }
  }
  const std::int32_t unregistered =
      MapPortResult(CPortHandlerInterface::UnRegisterCallback(port, kEventConnectionState, OpenStateCallback, &waiter));
  return result == KRV_SUCCESS ? unregistered : result;
}

void CPosAgent::OpenStateCallback(void* context, std::uint32_t eventCode, const void* data, std::uint64_t size) {
  if (context == nullptr || eventCode != kEventConnectionState || size != 4 || data == nullptr) return;
  const std::uint32_t state = LoadU32(data);
  if (state != 1 && state != 2 && state != 5 && state != 7) return;
  auto* waiter = static_cast<OpenWaiter*>(context);
  waiter->state.store(state);
  waiter->event->Set();
}

std::int32_t CPosAgent::LoadModelData(WChar (&driverName)[kMaxPath]) {
  const PortHandle port = port_.load();

  // 1. The device id; a printer answering 1 has its id in the 36-character form.
  std::uint32_t id = 0;
  std::uint64_t length = 0;
  std::uint32_t status = ReadNumberValue(KRV_W("Id.DeviceID"), id, length);
  if (status == kPmSuccess && length == 4 && id == 1) {
    id = 0;
    status = ReadNumberValue(KRV_W("Id.DeviceID36"), id, length);
  }
  deviceId_ = id;
  if (status != kPmSuccess) return MapPortResult(status);
  if (length != 4) return KRV_ERR_ACCESS;

  // 2. Whether the type information names the second kind of model document.
  std::uint8_t typeInformation[3] = {};
  length = 0;
  const WChar* typeKey = KRV_W("Id.TypeInformation");
  status = CPortHandlerInterface::Ioctl(port, kIoctlDeviceValueBytes, typeKey, KeyBytes(typeKey), typeInformation,
                                        sizeof typeInformation, &length);
  const std::uint32_t kind = (status == kPmSuccess && length > 1 && (typeInformation[1] & 0x20) != 0) ? 1 : 0;

  // 3. and 4. The model name the printer reports, which may rewrite the driver name.
  const WChar* modelKey = KRV_W("/Id.ModelName");
  length = 0;
  status = CPortHandlerInterface::Ioctl(port, kIoctlDeviceValueText, modelKey, KeyBytes(modelKey), nullptr, 0, &length);
  if ((status == kPmSuccess || status == kPmBufferTooSmall) && length != 0) {
    std::unique_ptr<WChar[]> modelName(new (std::nothrow) WChar[length / sizeof(WChar) + 1]());
    if (!modelName) return KRV_ERR_NO_MEMORY;
    std::uint64_t read = 0;
    status = CPortHandlerInterface::Ioctl(port, kIoctlDeviceValueText, modelKey, KeyBytes(modelKey), modelName.get(), length,
                                          &read);
    if (status != kPmSuccess) return MapPortResult(status);
    modelName[length / sizeof(WChar)] = 0; // a value without its terminator still ends here
    RewriteDriverName(driverName, modelName.get());
  }

  // 5. The model data for the (possibly rewritten) driver name.
  model_.reset(new (std::nothrow) CPosModelData());
  if (!model_) return KRV_ERR_NO_MEMORY;
  if (model_->Load(driverName, static_cast<std::uint8_t>(deviceId_ & 0xFF), kind) != 0) {
    model_.reset();
    return KRV_ERR_NO_TARGET;
  }
  return KRV_SUCCESS;
}

std::int32_t CPosAgent::RegisterEvents() {
  for (const std::uint32_t code : kAgentEvents) {
    const std::uint32_t status = CPortHandlerInterface::RegisterCallback(port_.load(), code, EventThunk, this);
    if (status != kPmSuccess) return MapPortResult(status);
  }
  return KRV_SUCCESS;
}

std::int32_t CPosAgent::ReadInitialStatus() {
  std::uint32_t state = 0;
  std::uint32_t status = kPmSuccess;
  std::int32_t result = ReadState(kIoctlConnectionState, &state, sizeof state, status);
  if (result != KRV_SUCCESS) return result;

  if (state == 3 || state == 4) {
    std::uint8_t array[kStatusArraySize] = {};
    result = ReadState(kIoctlStatusArray, array, sizeof array, status);
    if (status == kPmValueNotAvailable) {
      platform::CriticalSectionGuard guard(lock_);
      statusWord_ |= kStatusNotResponding;
      return KRV_SUCCESS;
    }
    if (result != KRV_SUCCESS) return result;
    platform::CriticalSectionGuard guard(lock_);
    const bool custom = model_->CustomBitCount() != 0;
    statusWord_ = FoldStatusBytes(array, statusWord_, custom) & model_->StatusMask();
    return KRV_SUCCESS;
  }

  if (state == kConnectionNotResponding) {
    platform::CriticalSectionGuard guard(lock_);
    statusWord_ |= kStatusNotResponding;
  }
  std::uint32_t value = 0;
  result = ReadState(kIoctlPrinterStatus, &value, sizeof value, status);
  if (status == kPmValueNotAvailable) {
    platform::CriticalSectionGuard guard(lock_);
    statusWord_ |= kStatusNotResponding;
    result = KRV_SUCCESS;
  } else if (result == KRV_SUCCESS) {
    platform::CriticalSectionGuard guard(lock_);
    statusWord_ |= value & model_->StatusMask();
  }
  // The extended status is read even when the status read failed; its own failure is ignored.
  std::uint16_t extended = 0;
  std::uint64_t length = 0;
  if (CPortHandlerInterface::Ioctl(port_.load(), kIoctlExtendedStatus, nullptr, 0, &extended, sizeof extended, &length) ==
      kPmSuccess) {
    platform::CriticalSectionGuard guard(lock_);
    extendedStatus_ = extended;
  }
  return result;
}

std::int32_t CPosAgent::ReadInitialDeviceState() {
  const PortHandle port = port_.load();
  std::uint32_t status = kPmSuccess;

  // Ink: folded as the ink-status event folds it.
  std::uint16_t ink = 0;
  std::int32_t result = ReadState(kIoctlInkStatus, &ink, sizeof ink, status);
  if (status != kPmValueNotAvailable && result != KRV_SUCCESS) return result;
  ink = FoldInkStatus(ink, model_->InkStatusMask());

  // Battery: two bytes, or none at all.
  std::uint8_t battery[2] = {};
  std::uint64_t batteryLength = 0;
  status = CPortHandlerInterface::Ioctl(port, kIoctlBatteryStatus, nullptr, 0, battery, sizeof battery, &batteryLength);
  if (status != kPmSuccess && status != kPmValueNotAvailable) return MapPortResult(status);
  if (batteryLength != 0 && batteryLength != 2) return KRV_ERR_ACCESS;

  // Offline response: the long form, or else the short one.
  std::uint8_t offline[5] = {};
  std::uint32_t offlineCode = 0;
  std::uint8_t offlineByte = 0;
  std::uint64_t length = 0;
  status = CPortHandlerInterface::Ioctl(port, kIoctlOfflineResponseLong, nullptr, 0, offline, sizeof offline, &length);
  if (status != kPmValueNotAvailable) {
    if (status != kPmSuccess) return MapPortResult(status);
    offlineCode = LoadU32(offline);
    offlineByte = offline[4];
  } else {
    std::uint8_t shortForm = 0;
    result = ReadState(kIoctlOfflineResponseShort, &shortForm, sizeof shortForm, status);
    if (status != kPmValueNotAvailable) {
      if (result != KRV_SUCCESS) return result;
      offlineCode = shortForm;
    }
  }

  {
    platform::CriticalSectionGuard guard(lock_);
    inkStatus_ = ink;
    if (batteryLength == 2) std::memcpy(batteryStatus_, battery, 2);
    offlineCode_ = offlineCode;
    offlineCodeByte_ = offlineByte;
  }

  ReadOfflineCommandFlag();
  return KRV_SUCCESS;
}

void CPosAgent::ReadOfflineCommandFlag() {
  std::uint32_t offlineExecute = 0;
  std::uint64_t length = 0;
  if (ReadNumberValue(KRV_W("/Id.CustomValue.OfflineCommandExecute"), offlineExecute, length) == kPmSuccess) {
    offlineCommand_.store(offlineExecute != 0 ? 1 : 0);
  }
}

void CPosAgent::CleanUpFailedOpen() {
  CServiceWatcher::RemoveListener(this);
  const PortHandle port = port_.exchange(0);
  if (port != 0) CPortHandlerInterface::Close(port); // closing the port ends its registrations
  // Only now, with no event handler running any more, what the handlers use.
  resetComplete_.reset();
  model_.reset();
}

std::int32_t CPosAgent::Close() {
  // Nothing of the watchdog touches the port while it closes; it ends with the port, and runs
  // on when the port stays open.
  watchdog_->Pause();
  const bool leaveWatcher = processDetach_.load() == 0;
  if (leaveWatcher) {
    CServiceWatcher::RemoveListener(this);
  } else {
    CServiceWatcher::DropListener(this); // the agent goes, the watcher stays until its end
  }
  const std::int32_t result = MapPortResult(CPortHandlerInterface::Close(port_.load()));
  if (result != KRV_SUCCESS) {
    // The port is still open: the agent stays as it was, so the handle keeps working and a
    // later close can try again.
    if (leaveWatcher) CServiceWatcher::AddListener(this);
    watchdog_->Resume();
    return result;
  }
  port_.store(0);
  watchdog_->Stop();
  // The reset-complete event stays until the agent goes: a reset on another thread may still
  // wait on it.
  return result;
}

void CPosAgent::EventThunk(void* context, std::uint32_t eventCode, const void* data, std::uint64_t size) {
  if (context != nullptr) static_cast<CPosAgent*>(context)->OnDeviceEvent(eventCode, data, size);
}

} // namespace krv
