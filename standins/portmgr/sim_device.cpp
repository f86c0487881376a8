// Ioctl: control codes answered from the simulated device's state.
#include "sim.h"

#include <cstring>

namespace pmsim {
namespace {

// The copy goes through memcpy because callers pass addresses of any alignment, such as the number
// that follows a key of odd or even length. The caller must have checked that four bytes are
// there.
std::uint32_t ReadU32(const void* in) {
  std::uint32_t v = 0;
  std::memcpy(&v, in, 4);
  return v;
}

// A fixed-size answer. A capacity below the size (a size query with no output among them)
// gives PM_E_BUFFER with the size needed.
std::uint32_t PutOut(const void* src, std::size_t size, void* out, std::uint64_t capacity, std::uint64_t* outLength) {
  // The needed size is stored before any check, so a caller that gets PM_E_BUFFER can allocate and
  // call again. Nothing is copied in part: a capacity of 12 for a 13-byte answer copies no bytes.
  if (outLength) *outLength = size;
  if (capacity < size) return PM_E_BUFFER;
  if (!out) return PM_E_ARGUMENT;
  // An empty answer may come from an empty vector whose data() is null, so memcpy is skipped for
  // size 0.
  if (size) std::memcpy(out, src, size);
  return PM_OK;
}

// A key is UTF-16 up to its first NUL; the input length only bounds the search.
bool ReadKey(const void* in, std::uint64_t inLength, std::u16string& key, std::uint64_t& bytesUsed) {
  // On success bytesUsed counts the NUL as well, so it is the offset of whatever follows the key:
  // the key "A" uses 4 bytes. On failure bytesUsed is left alone, and key holds the units read so
  // far.
  if (!in) return false;
  const auto* p = static_cast<const std::uint8_t*>(in);
  // The condition needs both bytes of a unit, so an odd last byte is ignored and a length of 0
  // fails at once.
  for (std::uint64_t at = 0; at + 1 < inLength; at += 2) {
    char16_t unit = 0;
    std::memcpy(&unit, p + at, 2);
    if (unit == 0) {
      bytesUsed = at + 2;
      return true;
    }
    key.push_back(unit);
  }
  return false;
}

Bytes TextBytes(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) PutU16(out, c);
  PutU16(out, 0);
  return out;
}

// "/RP/<name>/<value>" names a value of the device called <name> in the device tree; any other
// key is one of `device`'s own. Null when no device has that name.
Device* ResolveKey(const std::vector<std::shared_ptr<Device>>& devices, Device& device, const std::u16string& key,
                   std::u16string& name) {
  name = key;
  // With position 0, rfind tests only for the prefix and doesn't search the rest of the key.
  if (key.rfind(u"/RP/", 0) != 0) return &device;
  // For "/RP/Port1/Status" the slash is at 9, the device name is the 5 characters from 4, and name
  // becomes "Status". Without a second slash the whole key stays a value name of `device`.
  const std::size_t slash = key.find(u'/', 4);
  if (slash == std::u16string::npos) return &device;
  const std::u16string treeName = key.substr(4, slash - 4);
  name = key.substr(slash + 1);
  for (const auto& d : devices) {
    // The pointer is borrowed from the shared_ptr in the list and is valid only while the list
    // keeps that device.
    if (d->treeName == treeName) return d.get();
  }
  return nullptr;
}

} // namespace

// These are the codes for which AnswerIoctl reads a key into record.key; a new keyed code has to
// be added in both places.
bool NamesDeviceValue(std::uint32_t code) {
  return code == 0x40070002 || code == 0x40070009 || code == 0x4007000A || code == 0x4007000B || code == 0x6007000E;
}

std::uint32_t Sim::ReadKeyedValue(Device& device, std::uint32_t code, const std::u16string& key, void* out,
                                  std::uint64_t outCapacity, std::uint64_t* outLength) {
  if (outLength) *outLength = 0;
  std::u16string name;
  Device* const target = ResolveKey(devices_, device, key, name);
  if (!target) return PM_E_NOT_FOUND;
  if (code == 0x40070002) {
    // The list of the tree is the same whichever device is asked, and only the bare root names it.
    if (key != u"/RP/" && key != u"/RP") return PM_E_NOT_FOUND;
    Bytes list;
    for (const auto& d : devices_) {
      const Bytes one = TextBytes(d->treeName);
      list.insert(list.end(), one.begin(), one.end());
    }
    // An empty text closes the list after the last name's own NUL, so with no devices the answer
    // is just these two zero bytes.
    list.push_back(0);
    list.push_back(0);
    return PutOut(list.data(), list.size(), out, outCapacity, outLength);
  }
  // find, not operator[], keeps a read from creating the value.
  const auto it = target->values.find(name);
  if (it == target->values.end()) return PM_E_NOT_AVAILABLE;
  const Value& v = it->second;
  Bytes bytes;
  switch (code) {
  case 0x4007000A:
    // The typed codes don't convert: a value of another kind is an argument error, unlike a
    // missing one.
    if (v.kind != PMSIM_VALUE_NUMBER) return PM_E_ARGUMENT;
    return PutOut(&v.number, 4, out, outCapacity, outLength);
  case 0x4007000B:
    if (v.kind != PMSIM_VALUE_TEXT) return PM_E_ARGUMENT;
    bytes = TextBytes(v.text);
    break;
  default: // 0x40070009: any value as its bytes
    if (v.kind == PMSIM_VALUE_NUMBER) {
      bytes.resize(4);
      std::memcpy(bytes.data(), &v.number, 4);
    } else if (v.kind == PMSIM_VALUE_TEXT) {
      bytes = TextBytes(v.text);
    } else {
      bytes = v.bytes;
    }
    break;
  }
  return PutOut(bytes.data(), bytes.size(), out, outCapacity, outLength);
}

// Both reset codes end here. What the device reports after a reset is the data in resetSequence,
// not code.
void Sim::RunReset(Device& device) {
  ++device.resets;
  Queue(device, device.resetSequence);
}

std::uint32_t Sim::AnswerIoctl(Handle& handle, Device& device, std::uint32_t code, const void* in,
                               std::uint64_t inLength, void* out, std::uint64_t outCapacity,
                               std::uint64_t* outLength, CallRecord& record) {
  if (outLength) *outLength = 0;
  // A null output with capacity 0 passes, since that is how a caller asks for the size.
  if (!out && outCapacity) {
    Violation(PMSIM_V_BAD_ARGUMENT, PMSIM_EP_IOCTL, handle.id, "Ioctl with a null output and a nonzero capacity");
    return PM_E_ARGUMENT;
  }
  if (!in && inLength) {
    Violation(PMSIM_V_BAD_ARGUMENT, PMSIM_EP_IOCTL, handle.id, "Ioctl with a null input and a nonzero length");
    return PM_E_ARGUMENT;
  }
  // has32 tells a missing argument from one that is 0; arg is 0 in both cases.
  const bool has32 = in && inLength >= 4;
  const std::uint32_t arg = has32 ? ReadU32(in) : 0;
  // This comes before the switch, so a code marked unavailable changes no state and isn't reported
  // as unknown.
  if (device.unavailable.count(code)) return PM_E_NOT_AVAILABLE;

  switch (code) {
  // State reads.
  case 0x40040002: return PutOut(&device.connectionState, 4, out, outCapacity, outLength);
  case 0x40040005: return PutOut(device.statusArray, 13, out, outCapacity, outLength);
  case 0x40050001: return PutOut(&device.status, 4, out, outCapacity, outLength);
  case 0x40050002: return PutOut(&device.ink, 2, out, outCapacity, outLength);
  case 0x40050003: return PutOut(&device.extended, 2, out, outCapacity, outLength);
  case 0x40050005: return PutOut(device.battery, 2, out, outCapacity, outLength);
  case 0x40050021: return PutOut(&device.offlineShort, 1, out, outCapacity, outLength);
  case 0x40050022: return PutOut(device.offlineLong, 5, out, outCapacity, outLength);

  // Device values and the device tree.
  case 0x40070002:
  case 0x40070009:
  case 0x4007000A:
  case 0x4007000B: {
    std::uint64_t used = 0;
    // Reading straight into record.key leaves the key in the caller's call record, even when the
    // call then fails.
    if (!ReadKey(in, inLength, record.key, used)) {
      Violation(PMSIM_V_BAD_ARGUMENT, PMSIM_EP_IOCTL, handle.id, "device key without its NUL");
      return PM_E_ARGUMENT;
    }
    return ReadKeyedValue(device, code, record.key, out, outCapacity, outLength);
  }
  case 0x6007000E: {
    std::uint64_t used = 0;
    // used is meaningful only if ReadKey succeeded, which the order of the || ensures. The key "A"
    // uses 4 bytes, so the input needs at least 8.
    if (!ReadKey(in, inLength, record.key, used) || inLength < used + 4) {
      Violation(PMSIM_V_BAD_ARGUMENT, PMSIM_EP_IOCTL, handle.id, "set value without key, NUL and number");
      return PM_E_ARGUMENT;
    }
    const std::uint32_t number = ReadU32(static_cast<const std::uint8_t*>(in) + used);
    std::u16string name;
    Device* const target = ResolveKey(devices_, device, record.key, name);
    if (!target) return PM_E_NOT_FOUND;
    // The assignment creates the value or replaces one of any kind, dropping its old text or
    // bytes.
    target->values[name] = Value{PMSIM_VALUE_NUMBER, number, {}, {}};
    return PM_OK;
  }

  // Resets.
  case 0x40060004:
    RunReset(device);
    return PM_OK;
  case 0x60060004:
    // The violation is only reported; the reset still runs and the call succeeds.
    if (device.lockOwner != handle.id) {
      Violation(PMSIM_V_RESET_WITHOUT_LOCK, PMSIM_EP_IOCTL, handle.id, "reset under the lock sent without the lock");
    }
    RunReset(device);
    return PM_OK;

  // Modes and settings.
  case 0x60060005:
    if (!has32 || (arg != 1 && arg != 2)) return PM_E_ARGUMENT;
    if (arg == 2) {
      // As with the reset, a missing lock is reported but doesn't stop the change of mode.
      if (device.lockOwner != handle.id) {
        Violation(PMSIM_V_EXCLUSIVE_WITHOUT_LOCK, PMSIM_EP_IOCTL, handle.id, "exclusive mode without the lock");
      }
      // A second request gets PM_E_ALREADY even from the handle that made the first. Leaving the
      // mode has no such check and succeeds at any time.
      if (device.exclusive) return PM_E_ALREADY;
      device.exclusive = true;
    } else {
      device.exclusive = false;
    }
    return PM_OK;
  case 0x60050002:
    if (!has32 || (arg != 1 && arg != 2)) return PM_E_ARGUMENT;
    device.directIo = arg == 2;
    return PM_OK;
  case 0x60060006:
    if (!has32) return PM_E_ARGUMENT;
    device.monitorInterval = arg;
    return PM_OK;
  case 0x60060007:
    // Eight bytes imply has32, so arg already holds the first number.
    if (!in || inLength < 8) return PM_E_ARGUMENT;
    device.echoTime = arg;
    device.echoCount = ReadU32(static_cast<const std::uint8_t*>(in) + 4);
    return PM_OK;
  case 0x60030002:
    // The input's length alone tells closing (0) from opening; its contents aren't read. The state
    // follows the latest call even after a pairing violation, so one mismatch isn't reported again
    // by a correct next call.
    if (inLength == 0) {
      if (!device.clampOpen) Violation(PMSIM_V_CLAMP_PAIRING, PMSIM_EP_IOCTL, handle.id, "clamp bracket closed unopened");
      device.clampOpen = false;
    } else {
      if (device.clampOpen) Violation(PMSIM_V_CLAMP_PAIRING, PMSIM_EP_IOCTL, handle.id, "clamp bracket opened twice");
      device.clampOpen = true;
    }
    return PM_OK;
  default:
    Violation(PMSIM_V_UNKNOWN_IOCTL, PMSIM_EP_IOCTL, handle.id, "unknown Ioctl code");
    return PM_E_NOT_FOUND;
  }
}

} // namespace pmsim
