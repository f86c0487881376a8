// The simulated printer's answers to the commands of the device operations: printer
// information (type bytes, capability blocks, the ink cartridge record), maintenance counters,
// user settings such as the automatic power-off time, the power-off confirmation, the
// presenter, the stamp's steps and the ink levels. What a test sets up lives in device values named
// "Printer.*"; without them the printer answers with the defaults below.
#include "sim.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace pmsim {
namespace {

constexpr std::uint8_t kHeader = 0x5F; // the header byte of information blocks and texts

std::u16string Key(const char* name, unsigned n) {
  const std::string text = std::string(name) + std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

const Value* Find(const Device& device, const std::u16string& key) {
  const auto it = device.values.find(key);
  return it == device.values.end() ? nullptr : &it->second;
}

std::uint32_t NumberOr(const Device& device, const std::u16string& key, std::uint32_t fallback) {
  const Value* v = Find(device, key);
  return v != nullptr && v->kind == PMSIM_VALUE_NUMBER ? v->number : fallback;
}

// A value's bytes as the printer sends them (text values as 8-bit text).
bool BytesOf(const Device& device, const std::u16string& key, Bytes& out) {
  const Value* v = Find(device, key);
  if (v == nullptr) return false;
  if (v->kind == PMSIM_VALUE_TEXT) {
    out.clear();
    for (char16_t c : v->text) out.push_back(static_cast<std::uint8_t>(c));
  } else if (v->kind == PMSIM_VALUE_NUMBER) {
    out = {static_cast<std::uint8_t>(v->number)};
  } else {
    out = v->bytes;
  }
  return true;
}

// A text reply: header, text, NUL; widened without the header when asked for as text.
void TextReply(const std::string& text, Reply& reply) {
  reply.bytes = {kHeader};
  reply.bytes.insert(reply.bytes.end(), text.begin(), text.end());
  reply.bytes.push_back(0);
  reply.text = true;
  reply.textSkip = 1;
}

void PutBits(std::uint8_t (&bytes)[32], unsigned first, unsigned width, std::uint32_t value) {
  for (unsigned j = 0; j < width; ++j) {
    const unsigned p = first + j;
    if ((value >> j) & 1u) bytes[p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
  }
}

// The cartridge record of the default printer: 32 bytes as 64 hexadecimal characters.
std::string DefaultCartridgeHex() {
  std::uint8_t bytes[32] = {};
  PutBits(bytes, 0, 13, 1200);   // field 1
  PutBits(bytes, 13, 13, 800);   // field 2
  PutBits(bytes, 65, 1, 1);      // field 6
  PutBits(bytes, 72, 9, 300);    // field 8
  PutBits(bytes, 109, 7, 21);    // date: 21 07 04 09 30
  PutBits(bytes, 116, 4, 7);
  PutBits(bytes, 120, 5, 4);
  PutBits(bytes, 125, 5, 9);
  PutBits(bytes, 130, 6, 30);
  PutBits(bytes, 171, 4, 1);     // cartridge type 1
  const char text[] = "KRVINK0001";
  for (unsigned c = 0; c < 10; ++c) PutBits(bytes, 175 + 8 * c, 8, static_cast<std::uint8_t>(text[c]));
  std::string hex;
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    hex += pair;
  }
  return hex;
}

std::string ModelName(const Device& device) {
  const Value* v = Find(device, u"/Id.ModelName");
  return v != nullptr ? Narrow(v->text) : std::string();
}

} // namespace

// GS I n: one byte for most n; a header and a block for 33 ('!') and 34 ('"', the ink
// cartridge record in hexadecimal); a header, a text and a NUL for 65 to 69.
bool PrinterInformation(Device& device, const std::uint8_t* command, std::size_t, Reply& reply) {
  const std::uint8_t n = command[2];
  const bool text = n >= 65 && n <= 69;
  if (BytesOf(device, Key("Printer.Info.", n), reply.bytes)) {
    reply.text = text;
    reply.textSkip = text ? 1 : 0;
    return true;
  }
  switch (n) {
  case 1: reply.bytes = {0x20}; return true;             // model id
  case 2: reply.bytes = {0x02}; return true;             // type id
  case 3: reply.bytes = {0x10}; return true;             // version id
  case 's': reply.bytes = {0x01}; return true;           // extra type byte
  case 'p': reply.bytes = {0x02}; return true;
  case 'r': reply.bytes = {0x88}; return true;           // type variant
  case '!': reply.bytes = {kHeader, 0x40}; return true;  // model-specific byte
  case '"': {
    const std::string hex = DefaultCartridgeHex();
    reply.bytes = {kHeader};
    reply.bytes.insert(reply.bytes.end(), hex.begin(), hex.end());
    return true;
  }
  case 'A': TextReply("1.00 KRV", reply); return true;  // firmware
  case 'B': TextReply("KARVO", reply); return true;     // maker
  case 'C': TextReply(ModelName(device), reply); return true;
  case 'D': TextReply("Q0000001", reply); return true;  // serial number
  case 'E': TextReply("", reply); return true;          // multi-byte font: none
  default: reply.bytes = {0x00}; return true;
  }
}

// GS g 2 0 nL nH: the counter in plain decimal, as text.
bool ReadCounter(Device& device, const std::uint8_t* command, std::size_t, Reply& reply) {
  const unsigned n = command[4] | (command[5] << 8);
  TextReply(std::to_string(NumberOr(device, Key("Printer.Counter.", n), 0)), reply);
  return true;
}

// GS g 0 0 nL nH: clears the counter.
bool ClearCounter(Device& device, const std::uint8_t* command, std::size_t, Reply&) {
  const unsigned n = command[4] | (command[5] << 8);
  device.values[Key("Printer.Counter.", n)] = Value{PMSIM_VALUE_NUMBER, 0, {}, {}};
  return true;
}

// GS ( E pL pH fn ...: fn 1 and 2 enter and leave the setting mode, fn 5 a n sets item a,
// fn 6 a answers eight bytes with item a's value in the fifth.
bool UserSetting(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply) {
  const std::uint8_t fn = command[5];
  if (fn == 5 && length >= 8) {
    device.values[Key("Printer.Setting.", command[6])] = Value{PMSIM_VALUE_NUMBER, command[7], {}, {}};
  } else if (fn == 6 && length >= 7) {
    const auto value = static_cast<std::uint8_t>(NumberOr(device, Key("Printer.Setting.", command[6]), 0));
    reply.bytes = {0x37, 0x27, command[6], 0x00, value, 0x00, 0x00, 0x00};
  }
  return true;
}

// GS ( H pL pH fn 0x30 d1 d2 d3 d4: the printer answers with the process id d1 to d4 as an event.
bool ProcessIdResponse(Device&, const std::uint8_t* command, std::size_t, Reply& reply) {
  reply.events.push_back(Event{0x50016, 20, Bytes(command + 7, command + 11), false});
  return true;
}

// DLE DC4 2 a b: the printer reports that it switches off.
bool PowerOffNow(Device&, const std::uint8_t*, std::size_t, Reply& reply) {
  reply.events.push_back(Event{0x60001, 10, {3, 0, 0, 0}, false});
  return true;
}

// FS ( z pL pH fn ...: fn 3 n moves the sheet (0 out, 1 back in) and reports it as a presenter
// event (1 ejected, 2 retracted).
bool PresenterSheet(Device&, const std::uint8_t* command, std::size_t length, Reply& reply) {
  if (command[5] == 3 && length >= 7) {
    reply.events.push_back(Event{0x50004, 20, {static_cast<std::uint8_t>(command[6] == 0 ? 1 : 2)}, false});
  }
  return true;
}

// GS ( G fn '0' m: m 4 starts the stamp (it is not ready until done), m 'D' finishes it (ready
// again a little later), each reported as an extended status event.
bool StampStep(Device& device, const std::uint8_t* command, std::size_t, Reply& reply) {
  const std::uint8_t m = command[6];
  if (m == 4) {
    const auto ext = static_cast<std::uint16_t>(device.extended & ~0x20u);
    reply.events.push_back(Event{0x50003, 20, {static_cast<std::uint8_t>(ext), static_cast<std::uint8_t>(ext >> 8)}, true});
  } else if (m == 'D') {
    const auto ext = static_cast<std::uint16_t>(device.extended | 0x20u);
    reply.events.push_back(Event{0x50003, 100, {static_cast<std::uint8_t>(ext), static_cast<std::uint8_t>(ext >> 8)}, true});
  }
  return true;
}

// GS r n: the count of values, then each as three digits and a blank.
bool InkLevels(Device& device, const std::uint8_t* command, std::size_t, Reply& reply) {
  const std::uint8_t n = command[2];
  if (BytesOf(device, Key("Printer.Ink.", n), reply.bytes)) return true;
  const std::string text = n == 'Q' ? "4080 060 090 070 " : n == 'R' ? "2065 075 " : "0";
  reply.bytes.assign(text.begin(), text.end());
  return true;
}

} // namespace pmsim
