// The port manager's interface as this library calls it: the eight entry points, the
// statuses they return, and the Ioctl and event codes the library uses.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace krv {

using PortHandle = std::uint64_t; // opaque; 0 means "no port"

using PortManagerEventProc = void (*)(void* context, std::uint32_t eventCode, const void* data, std::uint64_t size);

namespace portmgr {
using OpenProc = std::uint32_t (*)(const WChar* address, PortHandle* handle, std::uint32_t flag);
using CloseProc = std::uint32_t (*)(PortHandle handle);
using LockProc = std::uint32_t (*)(PortHandle handle, std::uint32_t timeoutMs);
using UnlockProc = std::uint32_t (*)(PortHandle handle);
using SendReceiveProc = std::uint32_t (*)(PortHandle handle, const std::uint8_t* data, std::uint64_t length,
                                          std::uint64_t* written, std::uint32_t replyKind, std::uint32_t timeoutMs,
                                          std::uint8_t* reply, std::uint64_t replyCapacity, std::uint64_t* replyLength);
using IoctlProc = std::uint32_t (*)(PortHandle handle, std::uint32_t code, const void* in, std::uint64_t inLength, void* out,
                                    std::uint64_t outCapacity, std::uint64_t* outLength);
using CallbackProc = std::uint32_t (*)(PortHandle handle, std::uint32_t eventCode, PortManagerEventProc proc, void* context);
} // namespace portmgr

// Statuses of the port manager.
inline constexpr std::uint32_t kPmSuccess = 0;
inline constexpr std::uint32_t kPmExclusiveAlreadyOn = 0x80000004;
inline constexpr std::uint32_t kPmResourceShortage = 0x80000006;
inline constexpr std::uint32_t kPmBufferTooSmall = 0x80000007;
inline constexpr std::uint32_t kPmValueNotAvailable = 0x80000008;
inline constexpr std::uint32_t kPmEntryPointMissing = 0x80010001; // this library's own: no port manager, or no such entry point
inline constexpr std::uint32_t kPmTimeout = 0x80010002;
inline constexpr std::uint32_t kPmDirectIoPartial = 0x80060003;

// Ioctl codes.
inline constexpr std::uint32_t kIoctlConnectionState = 0x40040002;
inline constexpr std::uint32_t kIoctlStatusArray = 0x40040005;
inline constexpr std::uint32_t kIoctlPrinterStatus = 0x40050001;
inline constexpr std::uint32_t kIoctlInkStatus = 0x40050002;
inline constexpr std::uint32_t kIoctlExtendedStatus = 0x40050003;
inline constexpr std::uint32_t kIoctlBatteryStatus = 0x40050005;
inline constexpr std::uint32_t kIoctlOfflineResponseShort = 0x40050021;
inline constexpr std::uint32_t kIoctlOfflineResponseLong = 0x40050022;
inline constexpr std::uint32_t kIoctlResetUnlocked = 0x40060004;
inline constexpr std::uint32_t kIoctlTreeChildren = 0x40070002;
inline constexpr std::uint32_t kIoctlDeviceValueBytes = 0x40070009;
inline constexpr std::uint32_t kIoctlDeviceValueNumber = 0x4007000A;
inline constexpr std::uint32_t kIoctlDeviceValueText = 0x4007000B;
inline constexpr std::uint32_t kIoctlClampBracket = 0x60030002;
inline constexpr std::uint32_t kIoctlDirectIoMode = 0x60050002;
inline constexpr std::uint32_t kIoctlResetLocked = 0x60060004;
inline constexpr std::uint32_t kIoctlExclusiveMode = 0x60060005;
inline constexpr std::uint32_t kIoctlMonitorInterval = 0x60060006;
inline constexpr std::uint32_t kIoctlEchoTime = 0x60060007;
inline constexpr std::uint32_t kIoctlSetDeviceValueNumber = 0x6007000E;

// Values of the exclusive-mode and direct-I/O-mode Ioctls.
inline constexpr std::uint32_t kModeEnter = 2;
inline constexpr std::uint32_t kModeLeave = 1;

// The connection-state event, and connection states (that event and Ioctl kIoctlConnectionState).
inline constexpr std::uint32_t kEventConnectionState = 0x40002;
inline constexpr std::uint32_t kConnectionNotResponding = 5;

} // namespace krv
