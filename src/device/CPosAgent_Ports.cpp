// The device agent's port settings: the port type, and the status-monitor interval and echo
// settings of network ports, one port's or those of every network printer the port manager
// knows.
#include "device/CPosAgent.h"

#include "device/CommandExchange.h"

#include <cstring>
#include <vector>

namespace krv {
namespace {

constexpr std::uint32_t kPortTypeBuffer = 65535;

// Device-value keys as the port manager takes them: UTF-16 with a terminator, length in bytes.
std::uint64_t KeyBytes(const WString& key) { return (key.size() + 1) * sizeof(WChar); }

// The exact text of a value (UTF-16 up to its NUL, read within `length` bytes) is `expected`.
bool ValueIs(const std::vector<WChar>& value, std::uint64_t length, const WChar* expected) {
  const std::size_t units = static_cast<std::size_t>(length / sizeof(WChar));
  std::size_t i = 0;
  for (; i < units && i < value.size() && value[i] != 0; ++i) {
    if (expected[i] != value[i]) return false;
  }
  return expected[i] == 0;
}

struct PortTypeName {
  const WChar* name;
  std::uint32_t type;
};
constexpr PortTypeName kPortTypes[] = {
    {KRV_W("LPT"), CPosAgent::kPortLpt}, {KRV_W("COM"), CPosAgent::kPortCom}, {KRV_W("USB"), CPosAgent::kPortUsb},
    {KRV_W("NET"), CPosAgent::kPortNet}, {KRV_W("BT"), CPosAgent::kPortBt},
};

// The device tree of the port manager, open for one walk; closed on every path.
class DeviceTree {
public:
  DeviceTree() {
    openResult_ = MapPortResult(CPortHandlerInterface::Open(KRV_W("pipe://"), &handle_));
    if (openResult_ != KRV_SUCCESS) handle_ = 0;
  }
  ~DeviceTree() { (void)Close(); }
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  std::int32_t OpenResult() const { return openResult_; }
  PortHandle Handle() const { return handle_; }
  std::int32_t Lock() {
    const std::int32_t result = MapPortResult(CPortHandlerInterface::Lock(handle_, 0));
    locked_ = result == KRV_SUCCESS;
    return result;
  }
  std::int32_t Unlock() {
    if (!locked_) return KRV_SUCCESS;
    locked_ = false;
    return MapPortResult(CPortHandlerInterface::Unlock(handle_));
  }
  std::int32_t Close() {
    const std::int32_t unlocked = Unlock();
    if (handle_ == 0) return unlocked;
    const std::int32_t closed = MapPortResult(CPortHandlerInterface::Close(handle_));
    handle_ = 0;
    return unlocked != KRV_SUCCESS ? unlocked : closed;
  }

  // A value read in two steps, its size first; the mapped status of the read.
  std::int32_t Read(std::uint32_t code, const void* key, std::uint64_t keyLength, std::vector<WChar>& value,
                    std::uint64_t& length) {
    length = 0;
    std::uint64_t needed = 0;
    const std::uint32_t sized = CPortHandlerInterface::Ioctl(handle_, code, key, keyLength, nullptr, 0, &needed);
    if (sized != kPmSuccess && sized != kPmBufferTooSmall) return MapPortResult(sized);
    value.assign(static_cast<std::size_t>(needed / sizeof(WChar)) + 1, WChar(0));
    if (needed == 0) return KRV_SUCCESS;
    const std::uint32_t read = CPortHandlerInterface::Ioctl(handle_, code, key, keyLength, value.data(), needed, &length);
    if (length > needed) length = needed;
    return MapPortResult(read);
  }

private:
  PortHandle handle_ = 0;
  std::int32_t openResult_ = KRV_SUCCESS;
  bool locked_ = false;
};

// Sets one number of a device in the tree: the key with its terminator, then the number.
std::int32_t SetTreeNumber(PortHandle tree, const WString& key, std::uint32_t value) {
  std::vector<std::uint8_t> in(KeyBytes(key) + sizeof value);
  std::memcpy(in.data(), key.c_str(), KeyBytes(key));
  std::memcpy(in.data() + KeyBytes(key), &value, sizeof value);
  return MapPortResult(CPortHandlerInterface::Ioctl(tree, kIoctlSetDeviceValueNumber, in.data(), in.size(), nullptr, 0, nullptr));
}

} // namespace

std::int32_t CPosAgent::GetPortType(std::uint32_t* type) const {
  // A buffer of the call's own: this runs on the port manager's threads as well.
  std::vector<WChar> value(kPortTypeBuffer / sizeof(WChar) + 1, WChar(0));
  const WString key = KRV_W("PortType");
  std::uint64_t length = 0;
  const std::uint32_t status =
      CPortHandlerInterface::Ioctl(Port(), kIoctlDeviceValueText, key.c_str(), KeyBytes(key), value.data(), kPortTypeBuffer, &length);
  if (status != kPmSuccess) return MapPortResult(status);
  if (length > kPortTypeBuffer) length = kPortTypeBuffer;
  *type = kPortOther;
  for (const PortTypeName& known : kPortTypes) {
    if (ValueIs(value, length, known.name)) {
      *type = known.type;
      break;
    }
  }
  return KRV_SUCCESS;
}

std::int32_t CPosAgent::SetMonEtherInterval(std::uint32_t milliseconds) {
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  return session.ControlValue(kIoctlMonitorInterval, milliseconds);
}

std::int32_t CPosAgent::SetEtherEchoTime(std::uint32_t time, std::uint32_t count) {
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  const std::uint32_t values[] = {time, count};
  return session.Control(kIoctlEchoTime, values, sizeof values);
}

std::int32_t CPosAgent::SetDefaultEchoTime(std::uint32_t time, std::uint32_t count) {
  DeviceTree tree;
  if (tree.OpenResult() != KRV_SUCCESS) return tree.OpenResult();
  std::int32_t result = tree.Lock();
  if (result != KRV_SUCCESS) return result;

  const WString root = KRV_W("/RP/");
  std::vector<WChar> names;
  std::uint64_t length = 0;
  result = tree.Read(kIoctlTreeChildren, root.c_str(), KeyBytes(root), names, length);
  // The names, each ended by a NUL, the list by an empty name; never read past what came.
  const std::size_t units = static_cast<std::size_t>(length / sizeof(WChar));
  for (std::size_t at = 0; result == KRV_SUCCESS && at < units && names[at] != 0;) {
    std::size_t end = at;
    while (end < units && names[end] != 0) ++end;
    const WString name(names.data() + at, end - at);
    at = end + 1;
    const WString device = root + name + KRV_W("/");
    // Paths that would not fit the port manager's 260 characters are left alone, never cut.
    if (device.size() + 11 >= kMaxPath) continue;
    WChar path[kMaxPath] = {};
    const WString portType = device + KRV_W("PortType");
    std::memcpy(path, portType.c_str(), KeyBytes(portType));
    std::vector<WChar> value;
    std::uint64_t valueLength = 0;
    result = tree.Read(kIoctlDeviceValueText, path, sizeof path, value, valueLength);
    if (result != KRV_SUCCESS || !ValueIs(value, valueLength, KRV_W("NET"))) continue;
    result = SetTreeNumber(tree.Handle(), device + KRV_W("TimeoutPing"), time);
    if (result == KRV_SUCCESS) result = SetTreeNumber(tree.Handle(), device + KRV_W("CountPing"), count);
  }
  const std::int32_t closed = tree.Close();
  return result != KRV_SUCCESS ? result : closed;
}

} // namespace krv
