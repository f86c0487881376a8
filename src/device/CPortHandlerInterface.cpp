/*
 * Loads the port-manager library, keeps its entry points in one process-wide table and sends every
 * call to the port manager through that table. Load fills the table and Unload empties it; in
 * between, each wrapper forwards its arguments or answers kPmEntryPointMissing for an empty slot.
 * SendReceiveWait adds a polling wait before the exchange, and CPortLock brackets an exchange with
 * lock and unlock. The table has no lock, so Load must finish before other threads call in, and
 * Unload must come after their last call.
 */
#include "device/CPortHandlerInterface.h"

#include "KrvStmApi.h"

namespace krv {
namespace {

// Written only at module start (and by tests before they start threads); read without a lock.
CPortHandlerInterface::EntryPoints g_entries;
// Non-null means loaded: Load tests it to do its work once, and Resolve looks its symbols up in
// it.
platform::ModuleHandle g_hPortManager = nullptr;

constexpr WChar kPortManagerSubPath[] = KRV_W("\\KARVO\\Storefront Kit\\DeviceConsole\\KRTPrtMgr.dll");

// The cast is unchecked, so Proc must match the signature of the export called `name`.
template <typename Proc>
Proc Resolve(const char* name) {
  return reinterpret_cast<Proc>(platform::ResolveSymbol(g_hPortManager, name));
}

// A port-manager count back to 32 bits: larger counts read as 0xFFFFFFFF, and a failed call
// that was cut that way reads as "buffer too small".
void NarrowCount(std::uint32_t* target, std::uint64_t count, std::uint32_t& status) {
  // A caller that passed no target did not ask for this count, so it cannot change the status
  // either.
  if (target == nullptr) return;
  if (count > 0xFFFFFFFFu) {
    *target = 0xFFFFFFFFu;
    // A successful call keeps its success even when its count was cut to 0xFFFFFFFF.
    if (status != kPmSuccess) status = kPmBufferTooSmall;
  } else {
    *target = static_cast<std::uint32_t>(count);
  }
}

} // namespace

// The module and the table are static, so destroying any instance unloads the port manager for the
// whole process.
CPortHandlerInterface::~CPortHandlerInterface() { Unload(); }

// This is the live table, not a copy: a slot changed through the reference takes effect with the
// next call.
CPortHandlerInterface::EntryPoints& CPortHandlerInterface::Entries() { return g_entries; }
platform::ModuleHandle CPortHandlerInterface::Module() { return g_hPortManager; }

// Success means only that the library was loaded. A missing export shows up later, as
// kPmEntryPointMissing from its wrapper.
std::uint32_t CPortHandlerInterface::Load() {
  if (g_hPortManager != nullptr) return 0;
  // Only where the program-files folder says: a folder that cannot be had, or a path that
  // does not fit, loads nothing.
  WChar path[kMaxPath] = {};
  if (!platform::ProgramFilesFolder(path) || !platform::AppendBounded(path, kMaxPath, kPortManagerSubPath)) {
    return platform::kErrorModNotFound;
  }
  g_hPortManager = platform::LoadLibraryFromPath(path);
  // The error is read at once, before another system call can replace it.
  if (g_hPortManager == nullptr) return platform::LastError();
  g_entries.open = Resolve<portmgr::OpenProc>("Open");
  g_entries.close = Resolve<portmgr::CloseProc>("Close");
  g_entries.lock = Resolve<portmgr::LockProc>("Lock");
  g_entries.unlock = Resolve<portmgr::UnlockProc>("Unlock");
  g_entries.sendReceive = Resolve<portmgr::SendReceiveProc>("SendReceive");
  g_entries.ioctl = Resolve<portmgr::IoctlProc>("Ioctl");
  g_entries.registerCallback = Resolve<portmgr::CallbackProc>("RegisterCallback");
  g_entries.unregisterCallback = Resolve<portmgr::CallbackProc>("UnRegisterCallback");
  return 0;
}

void CPortHandlerInterface::Unload() {
  // The slots are emptied before the library goes, so a later call gets kPmEntryPointMissing
  // instead of jumping into unloaded code.
  g_entries = EntryPoints{};
  if (g_hPortManager != nullptr) {
    platform::FreeLibrary(g_hPortManager);
    g_hPortManager = nullptr;
  }
}

std::uint32_t CPortHandlerInterface::Open(const WChar* address, PortHandle* handle) {
  return g_entries.open ? g_entries.open(address, handle, 1) : kPmEntryPointMissing;
}

std::uint32_t CPortHandlerInterface::Close(PortHandle handle) {
  return g_entries.close ? g_entries.close(handle) : kPmEntryPointMissing;
}

std::uint32_t CPortHandlerInterface::Lock(PortHandle handle, std::uint32_t timeoutMs) {
  return g_entries.lock ? g_entries.lock(handle, timeoutMs) : kPmEntryPointMissing;
}

std::uint32_t CPortHandlerInterface::Unlock(PortHandle handle) {
  return g_entries.unlock ? g_entries.unlock(handle) : kPmEntryPointMissing;
}

// Sends at once, with no ready wait, and hands the 64-bit counts through uncut; SendReceiveWait
// does both for 32-bit callers.
std::uint32_t CPortHandlerInterface::SendReceive(PortHandle handle, const std::uint8_t* data, std::uint64_t length,
                                                 std::uint64_t* written, std::uint32_t replyKind, std::uint32_t timeoutMs,
                                                 std::uint8_t* reply, std::uint64_t replyCapacity, std::uint64_t* replyLength) {
  return g_entries.sendReceive
             ? g_entries.sendReceive(handle, data, length, written, replyKind, timeoutMs, reply, replyCapacity, replyLength)
             : kPmEntryPointMissing;
}

std::uint32_t CPortHandlerInterface::Ioctl(PortHandle handle, std::uint32_t code, const void* in, std::uint64_t inLength,
                                           void* out, std::uint64_t outCapacity, std::uint64_t* outLength) {
  return g_entries.ioctl ? g_entries.ioctl(handle, code, in, inLength, out, outCapacity, outLength) : kPmEntryPointMissing;
}

std::uint32_t CPortHandlerInterface::RegisterCallback(PortHandle handle, std::uint32_t eventCode, PortManagerEventProc proc,
                                                      void* context) {
  return g_entries.registerCallback ? g_entries.registerCallback(handle, eventCode, proc, context) : kPmEntryPointMissing;
}

std::uint32_t CPortHandlerInterface::UnRegisterCallback(PortHandle handle, std::uint32_t eventCode, PortManagerEventProc proc,
                                                        void* context) {
  return g_entries.unregisterCallback ? g_entries.unregisterCallback(handle, eventCode, proc, context) : kPmEntryPointMissing;
}

// The input is the address of this function's own parameter, so it is valid only until the call
// returns.
std::uint32_t CPortHandlerInterface::IoctlValue(PortHandle handle, std::uint32_t code, std::uint32_t value) {
  return Ioctl(handle, code, &value, sizeof value, nullptr, 0, nullptr);
}

// True means "stop waiting", not "all is well": lastStatus holds the status of the last read, and
// SendReceiveWait returns it instead of sending when it is a failure.
bool CPortHandlerInterface::IsReady(PortHandle handle, std::uint16_t flags, std::uint32_t& lastStatus) {
  std::uint32_t value = 0;
  if (g_entries.ioctl == nullptr) return false;
  lastStatus = g_entries.ioctl(handle, kIoctlConnectionState, nullptr, 0, &value, sizeof value, nullptr);
  if (lastStatus == kPmValueNotAvailable) return false;
  // Waiting would not help here, so the wait ends at once and no status bits are read.
  if (value == kConnectionNotResponding) return true;
  if (value != 1 && value != 2 && value != 7) return false;

  if (flags & 0x1) {
    // Commands the printer takes while offline: only the extended status decides. A read that
    // writes nothing leaves the state's own value in place, as the port manager expects.
    lastStatus = g_entries.ioctl(handle, kIoctlExtendedStatus, nullptr, 0, &value, sizeof value, nullptr);
    if (lastStatus == kPmValueNotAvailable) return false;
    const bool mechanicalA = (flags & 0x2) != 0;
    const bool mechanicalB = (flags & 0x4) != 0;
    // With neither mechanical flag, bits 0x4 and 0x8 block only together: 0x4 alone passes, 0xC
    // does not. With flags, one flagged bit that is clear is enough: flags 0x5 pass with value 0x4
    // but not with 0x8, and flags 0x7 pass with either, though not with 0xC. Bit 0x10 then blocks
    // in every case.
    if (!mechanicalA && !mechanicalB) {
      if ((value & 0x4) && (value & 0x8)) return false;
    } else if (!((mechanicalA && !(value & 0x4)) || (mechanicalB && !(value & 0x8)))) {
      return false;
    }
    return (value & 0x10) == 0;
  }
  lastStatus = g_entries.ioctl(handle, kIoctlPrinterStatus, nullptr, 0, &value, sizeof value, nullptr);
  if (lastStatus == kPmValueNotAvailable) return false;
  // If the read wrote nothing, value is still the connection state 1, 2 or 7; none of these has
  // bit 0x8, so the answer is ready.
  return (value & 0x8) == 0;
}

std::uint32_t CPortHandlerInterface::SendReceiveWait(PortHandle handle, const std::uint8_t* data, std::uint32_t length,
                                                     std::uint32_t* written, std::uint32_t readyWait, std::uint32_t replyKind,
                                                     std::uint8_t* reply, std::uint32_t replyCapacity,
                                                     std::uint32_t* replyLength, std::uint32_t timeoutMs,
                                                     std::uint32_t skipReadyWait, std::uint16_t flags) {
  // Tested before the wait, so a missing entry point is reported without spending readyWait.
  if (g_entries.sendReceive == nullptr) return kPmEntryPointMissing;
  if (skipReadyWait == 0) {
    const std::uint32_t start = platform::TickCount();
    for (;;) {
      std::uint32_t status = kPmSuccess;
      if (IsReady(handle, flags, status)) {
        if (status != kPmSuccess) return status;
        break;
      }
      platform::SleepMs(100);
      // The limit is tested only after a probe and a sleep, so even a readyWait of 0 gets one
      // probe. With 250, probes come at about 0, 100 and 200 ms, and the timeout is returned at
      // about 300 ms.
      if (platform::TicksSince(start) > readyWait) return kPmTimeout;
    }
  }
  std::uint64_t written64 = 0;
  std::uint64_t replyLength64 = 0;
  // timeoutMs covers the exchange alone; time spent in the ready wait is not taken off it.
  std::uint32_t status = g_entries.sendReceive(handle, data, length, written ? &written64 : nullptr, replyKind, timeoutMs, reply,
                                               replyCapacity, replyLength ? &replyLength64 : nullptr);
  NarrowCount(written, written64, status);
  NarrowCount(replyLength, replyLength64, status);
  return status;
}

CPortLock::CPortLock(PortHandle handle, std::uint32_t mode) : handle_(handle), mode_(mode) {
  status_ = CPortHandlerInterface::Lock(handle_, 0);
  // locked_ is still 0, so the destructor will neither leave exclusive mode nor unlock.
  if (status_ != kPmSuccess) return;
  locked_ = 1;
  if (mode_ == 0) return;
  status_ = CPortHandlerInterface::IoctlValue(handle_, kIoctlExclusiveMode, kModeEnter);
  // Exclusive mode that was already on counts as entered, and the destructor leaves it as usual.
  if (status_ == kPmExclusiveAlreadyOn) status_ = kPmSuccess;
  // A failure here leaves the port locked: the destructor still leaves exclusive mode and
  // unlocks.
}

CPortLock::~CPortLock() {
  if (locked_ == 0) return;
  // Exclusive mode is left while the lock is still held; after Unlock another holder could have
  // the port.
  if (mode_ != 0) CPortHandlerInterface::IoctlValue(handle_, kIoctlExclusiveMode, kModeLeave);
  CPortHandlerInterface::Unlock(handle_);
}

// This can be an error while IsLocked() is true, when the lock was taken but exclusive mode was
// refused.
std::int32_t CPortLock::Result() const { return MapLockResult(status_); }

std::int32_t MapPortResult(std::uint32_t status) {
  switch (status) {
  case kPmSuccess: return KRV_SUCCESS;
  case kPmResourceShortage: return KRV_ERR_NO_MEMORY;
  case kPmBufferTooSmall: return KRV_ERR_BUFFER_OVERFLOW;
  case kPmEntryPointMissing: return KRV_ERR_NO_PORT_MANAGER;
  case kPmTimeout: return KRV_ERR_TIMEOUT;
  default: return KRV_ERR_ACCESS;
  }
}

// Differs from MapPortResult in that a timeout means the port is held elsewhere, giving
// KRV_ERR_LOCKED, and that shortage and small-buffer statuses fall to KRV_ERR_ACCESS.
std::int32_t MapLockResult(std::uint32_t status) {
  switch (status) {
  case kPmSuccess: return KRV_SUCCESS;
  case kPmEntryPointMissing: return KRV_ERR_NO_PORT_MANAGER;
  case kPmTimeout: return KRV_ERR_LOCKED;
  default: return KRV_ERR_ACCESS;
  }
}

} // namespace krv
