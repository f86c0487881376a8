// The library's whole contact surface with the port manager: the loaded library with its eight
// entry points, the ready-wait exchange every queued device command uses, the port lock guard,
// and the mapping of port-manager statuses to result codes.
#pragma once

#include "device/PortManager.h"
#include "imaging/CParkedLock.h"

namespace krv {

class CPortHandlerInterface {
public:
  CPortHandlerInterface() = default;
  virtual ~CPortHandlerInterface();
  CPortHandlerInterface(const CPortHandlerInterface&) = delete;
  CPortHandlerInterface& operator=(const CPortHandlerInterface&) = delete;

  // Loads the port manager from <program files>\KARVO\Storefront Kit\DeviceConsole\KRTPrtMgr.dll
  // and resolves its entry points; an entry point that is missing stays null. 0, or the
  // system error of the failed load. Called once, at module start.
  static std::uint32_t Load();
  // Frees the port manager and clears every entry point.
  static void Unload();

  // Each entry point, or kPmEntryPointMissing when it is not there.
  static std::uint32_t Open(const WChar* address, PortHandle* handle);
  static std::uint32_t Close(PortHandle handle);
  static std::uint32_t Lock(PortHandle handle, std::uint32_t timeoutMs);
  static std::uint32_t Unlock(PortHandle handle);
  static std::uint32_t SendReceive(PortHandle handle, const std::uint8_t* data, std::uint64_t length, std::uint64_t* written,
                                   std::uint32_t replyKind, std::uint32_t timeoutMs, std::uint8_t* reply,
                                   std::uint64_t replyCapacity, std::uint64_t* replyLength);
  static std::uint32_t Ioctl(PortHandle handle, std::uint32_t code, const void* in, std::uint64_t inLength, void* out,
                             std::uint64_t outCapacity, std::uint64_t* outLength);
  static std::uint32_t RegisterCallback(PortHandle handle, std::uint32_t eventCode, PortManagerEventProc proc, void* context);
  static std::uint32_t UnRegisterCallback(PortHandle handle, std::uint32_t eventCode, PortManagerEventProc proc, void* context);

  // Ioctl with a u32 value as its whole input and no output.
  static std::uint32_t IoctlValue(PortHandle handle, std::uint32_t code, std::uint32_t value);

  // Waits until the printer can take a command (unless skipReadyWait), then sends `data` and
  // collects the reply. readyWait bounds the wait in milliseconds; flags are the command's
  // flags (bit 0: the printer takes it while offline; bits 1 and 2: mechanical commands).
  // Returns the raw port-manager status.
  static std::uint32_t SendReceiveWait(PortHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* written,
                                       std::uint32_t readyWait, std::uint32_t replyKind, std::uint8_t* reply,
                                       std::uint32_t replyCapacity, std::uint32_t* replyLength, std::uint32_t timeoutMs,
                                       std::uint32_t skipReadyWait, std::uint16_t flags);

  // Installs an entry table in place of a loaded library (tests only; null slots stand for
  // missing entry points).
  struct EntryPoints {
    portmgr::OpenProc open = nullptr;
    portmgr::CloseProc close = nullptr;
    portmgr::LockProc lock = nullptr;
    portmgr::UnlockProc unlock = nullptr;
    portmgr::SendReceiveProc sendReceive = nullptr;
    portmgr::IoctlProc ioctl = nullptr;
    portmgr::CallbackProc registerCallback = nullptr;
    portmgr::CallbackProc unregisterCallback = nullptr;
  };
  static EntryPoints& Entries();
  static platform::ModuleHandle Module();

private:
  // Whether the printer is ready for a command with these flags, reading its state once.
  static bool IsReady(PortHandle handle, std::uint16_t flags, std::uint32_t& lastStatus);
};

extern CPortHandlerInterface g_PortHandlerInterface;

// Holds the port manager's lock on a port for one exchange, optionally in exclusive mode.
// A check read or scan keeps the port locked past its operation: it takes its lock on the
// heap and hands it on still held; whoever ends the read releases it, on any thread.
class CPortLock final : public CParkedLock {
public:
  CPortLock(PortHandle handle, std::uint32_t mode);
  ~CPortLock() override;
  CPortLock(const CPortLock&) = delete;
  CPortLock& operator=(const CPortLock&) = delete;

  PortHandle Handle() const { return handle_; }
  std::uint32_t Mode() const override { return mode_; }
  bool IsLocked() const { return locked_ != 0; }
  // The status of Lock, or of entering exclusive mode when that failed; 0 when both succeeded.
  std::uint32_t Status() const { return status_; }
  // The result code of the lock: 0, -80, -340 or -1000.
  std::int32_t Result() const;

private:
  PortHandle handle_;
  std::uint32_t mode_;
  std::uint32_t locked_ = 0;
  std::uint32_t status_ = 0;
};

// Result code of a port-manager status, for every call but the port lock.
std::int32_t MapPortResult(std::uint32_t status);
// Result code of a port-lock status.
std::int32_t MapLockResult(std::uint32_t status);

} // namespace krv
