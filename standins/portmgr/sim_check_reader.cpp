// The simulated printer's check reader: a read started by "FS a 0" takes the next inserted check
// (or waits for one) and delivers its magnetic-ink line as device event 0x50013 when the read's
// time is up; "DLE ENQ 3" cancels a read that waits for a check; "FS b" answers the last
// result again; the eject commands take the check out.
#include "sim.h"

namespace pmsim {
namespace {

constexpr std::uint32_t kCheckTextEvent = 0x50013;
constexpr std::uint8_t kSeparator = 0x1F;

// The event's payload: 16-bit units of the status, [the detail and a separator,] the text and a
// terminating zero unit.
Bytes CheckTextPayload(const CheckReader::Check& check) {
  Bytes out;
  PutU16(out, check.status);
  if (check.status & 0x08) {
    PutU16(out, check.detail);
    PutU16(out, kSeparator);
  }
  for (unsigned char c : check.micrLine) PutU16(out, c);
  PutU16(out, 0);
  return out;
}

} // namespace

// Reads the next waiting check: its result becomes the last one, and the event comes after the
// read's time.
void ReadCheck(CheckReader& reader, Reply& reply) {
  const CheckReader::Check check = reader.waiting.front();
  reader.waiting.pop_front();
  reader.readPending = false;
  reader.inPath = true;
  reader.last = check;
  reader.haveResult = true;
  reply.events.push_back(Event{kCheckTextEvent, check.readMs, CheckTextPayload(check), false});
}

std::uint32_t Sim::InsertCheck(const char16_t* address, const char* micrLine, std::uint32_t status, std::uint32_t detail,
                               std::uint32_t readMs) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  if (!micrLine) return PM_E_ARGUMENT;
  CheckReader& reader = d->checkReader;
  reader.waiting.push_back({micrLine, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(detail), readMs});
  if (reader.readPending) {
    Reply reply;
    ReadCheck(reader, reply);
    Queue(*d, reply.events);
  }
  return PM_OK;
}

std::uint32_t Sim::RemoveCheck(const char16_t* address) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  CheckReader& reader = d->checkReader;
  if (reader.waiting.empty()) return PM_E_NOT_FOUND;
  reader.waiting.pop_front();
  return PM_OK;
}

bool StartCheckRead(Device& device, const std::uint8_t*, std::size_t, Reply& reply) {
  CheckReader& reader = device.checkReader;
  if (reader.waiting.empty()) {
    reader.readPending = true;
  } else {
    ReadCheck(reader, reply);
  }
  return true;
}

bool CancelCheckWait(Device& device, const std::uint8_t*, std::size_t, Reply&) {
  device.checkReader.readPending = false;
  return true;
}

bool LastCheckResult(Device& device, const std::uint8_t*, std::size_t, Reply& reply) {
  const CheckReader& reader = device.checkReader;
  if (!reader.haveResult) return false;
  const CheckReader::Check& check = reader.last;
  reply.bytes = {0x5F, check.status};
  if (check.status & 0x08) {
    reply.bytes.push_back(check.detail);
    reply.bytes.push_back(kSeparator);
  }
  reply.bytes.insert(reply.bytes.end(), check.micrLine.begin(), check.micrLine.end());
  reply.bytes.push_back(0);
  return true;
}

bool EjectCheck(Device& device, const std::uint8_t*, std::size_t, Reply&) {
  device.checkReader.inPath = false;
  return true;
}

} // namespace pmsim
