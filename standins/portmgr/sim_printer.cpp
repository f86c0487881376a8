// The simulated printer's own answers: what it replies to a command that no test scripted.
// Each command the printer knows is one row of kCommands: the bytes it begins with and the
// function that builds the reply from the device's state. Teaching the printer a command is
// adding a row (and, when needed, a small function above it).
#include "sim.h"

#include <cstring>

namespace pmsim {
namespace {

using Answer = bool (*)(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply);

struct Command {
  const char* name;
  std::uint8_t prefix[8];
  std::size_t prefixLength;
  std::size_t minimumLength; // the whole command, parameters included
  Answer answer;
};

// DLE EOT n [a]: one real-time status byte, the byte of the 13-byte status array that holds
// the answer to that query (the array the port manager hands out whole): n 1 to 6 are bytes 0
// to 5, n 0 a 1 byte 6 (also the stamp's status), n 8 a 1 byte 10, n 8 a 3 byte 12. Other
// queries answer 0.
bool RealTimeStatus(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply) {
  struct Query {
    std::uint8_t n;
    int a; // -1: the query has no "a"
    std::size_t index;
  };
  static constexpr Query kQueries[] = {{1, -1, 0}, {2, -1, 1}, {3, -1, 2}, {4, -1, 3}, {5, -1, 4},
                                       {6, -1, 5}, {0, 1, 6},  {8, 1, 10}, {8, 3, 12}};
  const std::uint8_t n = command[2];
  const int a = length >= 4 ? command[3] : -1;
  reply.bytes = {0};
  for (const Query& q : kQueries) {
    if (q.n == n && q.a == a) reply.bytes[0] = device.statusArray[q.index];
  }
  // The check reader's status (n 8 a 1) also says whether a check is in the reader (bit 2).
  if (n == 8 && a == 1) reply.bytes[0] |= device.checkReader.StatusByte();
  return true;
}

// DLE DC4 7 m: the printer status word, four bytes little-endian, as the port reports it.
bool StatusWord(Device& device, const std::uint8_t*, std::size_t, Reply& reply) {
  reply.bytes.resize(4);
  std::memcpy(reply.bytes.data(), &device.status, 4);
  return true;
}

const Command kCommands[] = {
  // Check reader.
  {"FS a 0 (read a check)", {0x1C, 0x61, 0x30}, 3, 4, StartCheckRead},
  {"DLE ENQ 3 (cancel the wait)", {0x10, 0x05, 0x03}, 3, 3, CancelCheckWait},
  {"FS b (last result again)", {0x1C, 0x62}, 2, 2, LastCheckResult},
  {"FS a 2 (eject the check)", {0x1C, 0x61, 0x32}, 3, 3, EjectCheck},
  {"FF (eject)", {0x0C}, 1, 1, EjectCheck},
  // Device operations: identification, counters, settings, power, presenter, stamp, ink.
  {"GS I n (printer information)", {0x1D, 0x49}, 2, 3, PrinterInformation},
  {"GS g 2 (read a counter)", {0x1D, 0x67, 0x32}, 3, 6, ReadCounter},
  {"GS g 0 (clear a counter)", {0x1D, 0x67, 0x30}, 3, 6, ClearCounter},
  {"GS ( E (user settings)", {0x1D, 0x28, 0x45}, 3, 6, UserSetting},
  {"GS ( H (process id)", {0x1D, 0x28, 0x48}, 3, 11, ProcessIdResponse},
  {"DLE DC4 fn2 (power off)", {0x10, 0x14, 0x02}, 3, 5, PowerOffNow},
  {"FS ( z (presenter)", {0x1C, 0x28, 0x7A}, 3, 6, PresenterSheet},
  {"GS ( G fn '0' (stamp)", {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30}, 6, 7, StampStep},
  {"GS r n (ink levels)", {0x1D, 0x72}, 2, 3, InkLevels},
  // Real-time status.
  {"DLE EOT", {0x10, 0x04}, 2, 3, RealTimeStatus},
  {"DLE DC4 fn7", {0x10, 0x14, 0x07}, 3, 4, StatusWord},
};

} // namespace

bool AnswerCommand(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply) {
  for (const Command& c : kCommands) {
    if (length < c.minimumLength || length < c.prefixLength) continue;
    if (std::memcmp(command, c.prefix, c.prefixLength) != 0) continue;
    reply = Reply{};
    return c.answer(device, command, length, reply);
  }
  return false;
}

} // namespace pmsim
