// The simulated printer's scanner. "GS ( G" fn 'A' scans the next inserted document (or waits
// for one) and sends the scan as device event 0x2004A once the scan's time is up: a 46-byte
// header and the check's image, drawn here and encoded in the format and quality set for the
// unit with "FS ( g". The scanner keeps each image under its id while its memory has room,
// sends it again (fn 'B'), deletes it ('D', 'E'), lists the ids ('F') and tells the memory left
// ('G'); it answers the setting queries from what was set. "DLE ENQ 3" (unit '0') and
// "DLE DC4 8" (unit '1') cancel a scan that waits for a document; "FF" ejects it. A test can
// make the next blocks fail, come late, arrive cut or damaged, or not come at all.
#include "sim.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace pmsim {
namespace {

constexpr std::uint32_t kScanEvent = 0x2004A;
constexpr std::size_t kHeaderSize = 46;
constexpr std::uint8_t kSeparator = 0x1F;
// "GS ( G" and "FS ( g": the function byte follows the two length bytes.
constexpr std::size_t kFunctionAt = 5;

std::uint8_t ByteAt(const std::uint8_t* command, std::size_t length, std::size_t at) {
  return at < length ? command[at] : 0;
}

// The encoding, and JPEG quality, of the scanner's image format.
Encoding EncodingOf(const Scanner::Settings& s, int& quality) {
  quality = 50;
  if (s.formatM == '1' && s.formatN == '0') return Encoding::TiffG4;
  if (s.formatM == '0' && s.formatN == '0') return Encoding::TiffJpeg;
  if (s.formatM == '0' && s.formatN == '1') return Encoding::Bmp;
  if (s.formatM == '0' && s.formatN == '2') return Encoding::TiffNone;
  if (s.formatM == '2') quality = s.formatN == '0' ? 30 : s.formatN == '1' ? 50 : 75;
  return Encoding::Jpeg;
}

// The block of a scan of `document` with the unit's settings: the header, then the image.
// status and detail 0 for a good scan.
Bytes ScanBlock(const Scanner& scanner, const Scanner::Settings& s, const Scanner::Document& document, std::uint8_t id) {
  GrayImage image = DrawCheck(document.checkNumber, scanner.unit == '1');
  const int density = static_cast<std::int8_t>(s.density);
  if (density != 0) {
    for (std::uint8_t& p : image.pixels) p = static_cast<std::uint8_t>(std::clamp(p + density, 0, 255));
  }
  int quality = 0;
  Bytes encoded;
  const Encoding encoding = EncodingOf(s, quality);
  // The codecs keep state of their own for each thread that uses them: they run on a thread of
  // the scanner's own, so that no thread of the program refers to a codec library that the
  // stand-in's unload takes away with it.
  std::thread([&] { EncodeImage(image, encoding, quality, s.bits == 1, encoded); }).join();
  Bytes block(kHeaderSize, 0);
  block[10] = id;
  SetU32(&block[12], static_cast<std::uint32_t>(image.width));
  SetU32(&block[16], static_cast<std::uint32_t>(image.height));
  SetU32(&block[6], 100u * s.formatM + s.formatN);
  SetU32(&block[42], static_cast<std::uint32_t>(encoded.size()));
  block.insert(block.end(), encoded.begin(), encoded.end());
  return block;
}

// A block of a failed scan: the printer's status, no image.
Bytes FailedBlock(std::uint8_t status) {
  Bytes block(kHeaderSize, 0);
  block[4] = status;
  return block;
}

// What the next fault does to `block` (or false: it is not sent at all); the scan's delay
// grows by a delay fault.
bool ApplyFault(Scanner& scanner, Bytes& block, std::uint32_t& delayMs) {
  if (scanner.faults.empty()) return true;
  Scanner::Fault& f = scanner.faults.front();
  bool send = true;
  switch (f.kind) {
  case PMSIM_SCAN_FAIL: block = FailedBlock(static_cast<std::uint8_t>(f.value)); break;
  case PMSIM_SCAN_DELAY: delayMs += f.value; break;
  case PMSIM_SCAN_CUT: block.resize(std::min<std::size_t>(block.size(), f.value)); break;
  case PMSIM_SCAN_DAMAGE:
    for (std::size_t i = kHeaderSize + f.value; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    break;
  case PMSIM_SCAN_LOSE: send = false; break;
  default: break;
  }
  if (--f.remaining == 0) scanner.faults.pop_front();
  return send;
}

// Ids in decimal, separated by 0x1F, and a terminating 0.
template <typename Range, typename Id>
void AppendIds(Bytes& out, const Range& range, Id id) {
  bool first = true;
  for (const auto& item : range) {
    if (!first) out.push_back(kSeparator);
    first = false;
    const std::string text = std::to_string(id(item));
    out.insert(out.end(), text.begin(), text.end());
  }
  out.push_back(0);
}

void Keep(Scanner& scanner, std::uint8_t id, const Bytes& block) {
  auto& images = scanner.images;
  images.erase(std::remove_if(images.begin(), images.end(), [&](const auto& kept) { return kept.first == id; }),
               images.end());
  if (scanner.MemoryUsed() + block.size() - kHeaderSize <= scanner.memory) images.emplace_back(id, block);
}

// Scans the next waiting document as image `id`: kept, and sent after the scan's time.
void ScanDocument(Scanner& scanner, std::uint8_t id, Reply& reply) {
  const Scanner::Document document = scanner.waiting.front();
  scanner.waiting.pop_front();
  scanner.scanPending = false;
  const bool failing = !scanner.faults.empty() && scanner.faults.front().kind == PMSIM_SCAN_FAIL;
  Bytes block = ScanBlock(scanner, scanner.Current(), document, id);
  if (!failing) Keep(scanner, id, block);
  std::uint32_t delayMs = document.scanMs;
  if (ApplyFault(scanner, block, delayMs)) reply.events.push_back(Event{kScanEvent, delayMs, std::move(block), false});
}

} // namespace

// ---- "GS ( G": paper, clamp, scan, the kept images, the pre-scan ------------------------------

bool ScannerCommand(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply) {
  Scanner& scanner = device.scanner;
  const std::uint8_t fn = ByteAt(command, length, kFunctionAt);
  const std::uint8_t p1 = ByteAt(command, length, kFunctionAt + 1);
  switch (fn) {
  case 'P': scanner.paper = p1; return true;
  case '0':
  case 'T':
  case 'S': scanner.clamped = true; return true;
  case ' ': reply.bytes = {scanner.clampStatus}; return true;
  case 'A':
    ++scanner.scans;
    if (scanner.waiting.empty()) {
      scanner.scanPending = true;
      scanner.pendingId = p1;
    } else {
      ScanDocument(scanner, p1, reply);
    }
    return true;
  case 'B':
    for (const auto& [id, block] : scanner.images) {
      if (id != p1) continue;
      Bytes copy = block;
      std::uint32_t delayMs = 0;
      if (ApplyFault(scanner, copy, delayMs)) reply.events.push_back(Event{kScanEvent, delayMs, std::move(copy), false});
    }
    return true;
  case 'D':
    scanner.images.erase(std::remove_if(scanner.images.begin(), scanner.images.end(),
                                        [&](const auto& kept) { return kept.first == p1; }),
                         scanner.images.end());
    return true;
  case 'E': scanner.images.clear(); return true;
  case 'F': {
    reply.bytes = {0x37, 0x46, 0x30};
    AppendIds(reply.bytes, scanner.images, [](const auto& kept) { return kept.first; });
    return true;
  }
  case 'G':
    reply.bytes.resize(4);
    SetU32(reply.bytes.data(), scanner.memory - std::min(scanner.memory, scanner.MemoryUsed()));
    return true;
  case 'C': {
    // The pre-scan: whether a document waits, and its offset from the guide in dots.
    reply.bytes = {0x37, 0x43, 0x30, static_cast<std::uint8_t>(scanner.waiting.empty() ? 0 : 1)};
    const std::string offset = scanner.waiting.empty() ? "0" : "-3";
    reply.bytes.insert(reply.bytes.end(), offset.begin(), offset.end());
    reply.bytes.push_back(0);
    return true;
  }
  default: return false;
  }
}

// ---- "FS ( g": the settings and their queries -------------------------------------------------

bool ScannerSetting(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply) {
  Scanner& scanner = device.scanner;
  auto at = [&](std::size_t i) { return ByteAt(command, length, kFunctionAt + i); };
  Scanner::Settings& s = scanner.Current();
  switch (at(0)) {
  case ' ': scanner.unit = at(1); return true;
  case '<': scanner.formatMode = at(1); return true;
  case '2':
    s.formatM = at(1);
    s.formatN = at(2);
    return true;
  case 'Z': {
    // Five header bytes, then the format's two digits as four decimal digits.
    const std::string code = std::to_string(s.formatM) + std::to_string(s.formatN);
    reply.bytes = {0x37, 0x5A, 0x5A, 0x30, kSeparator};
    reply.bytes.insert(reply.bytes.end(), code.begin(), code.end());
    reply.bytes.push_back(0);
    return true;
  }
  case '(':
    s.bits = at(1);
    s.level = at(2);
    s.density = at(3);
    return true;
  case 'P': {
    // Numbers at 4 (the resolution in dots per inch), 8 (bits per pixel) and 12 (the level's
    // code followed by the density's digits).
    reply.bytes.assign(16, 0);
    reply.bytes[0] = 0x37;
    reply.bytes[1] = 0x50;
    SetU32(&reply.bytes[4], 200);
    SetU32(&reply.bytes[8], s.bits);
    SetU32(&reply.bytes[12], static_cast<std::uint32_t>(std::stoul(std::to_string(s.level) + std::to_string(s.density))));
    return true;
  }
  case ')':
    for (std::size_t i = 0; i < 4; ++i) s.area[i] = at(1 + i);
    return true;
  case 'Q':
    reply.bytes.assign(20, 0);
    reply.bytes[0] = 0x37;
    reply.bytes[1] = 0x51;
    for (std::size_t i = 0; i < 4; ++i) reply.bytes[4 + 4 * i] = s.area[i];
    return true;
  case '9': s.crops[at(1)] = {at(2), at(3), at(4), at(5)}; return true;
  case 'a': {
    reply.bytes = {0x37, 0x61, 0x30, 0x30, 0x30, 0x30};
    AppendIds(reply.bytes, s.crops, [](const auto& crop) { return crop.first; });
    return true;
  }
  case '8': s.crops.erase(at(1)); return true;
  default: return false;
  }
}

std::uint32_t Scanner::MemoryUsed() const {
  std::uint32_t used = 0;
  for (const auto& kept : images) used += static_cast<std::uint32_t>(kept.second.size() - kHeaderSize);
  return used;
}

bool CancelScanWait(Device& device, const std::uint8_t*, std::size_t, Reply&) {
  device.scanner.scanPending = false;
  device.scanner.clamped = false;
  return true;
}

bool CancelDocumentWait(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply) {
  CancelScanWait(device, command, length, reply);
  return CancelCheckWait(device, command, length, reply);
}

bool EjectDocument(Device& device, const std::uint8_t* command, std::size_t length, Reply& reply) {
  device.scanner.clamped = false;
  return EjectCheck(device, command, length, reply);
}

// ---- Control --------------------------------------------------------------------------------

std::uint32_t Sim::InsertDocument(const char16_t* address, const char* checkNumber, std::uint32_t scanMs) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  if (!checkNumber) return PM_E_ARGUMENT;
  Scanner& scanner = d->scanner;
  scanner.waiting.push_back({checkNumber, scanMs});
  if (scanner.scanPending) {
    Reply reply;
    ScanDocument(scanner, scanner.pendingId, reply);
    Queue(*d, reply.events);
  }
  return PM_OK;
}

std::uint32_t Sim::RemoveDocument(const char16_t* address) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  if (d->scanner.waiting.empty()) return PM_E_NOT_FOUND;
  d->scanner.waiting.pop_front();
  return PM_OK;
}

std::uint32_t Sim::SetScanFault(const char16_t* address, std::uint32_t fault, std::uint32_t value, std::uint32_t count) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  if (count == 0) {
    d->scanner.faults.clear();
    return PM_OK;
  }
  if (fault < PMSIM_SCAN_FAIL || fault > PMSIM_SCAN_LOSE) return PM_E_ARGUMENT;
  d->scanner.faults.push_back({fault, value, count});
  return PM_OK;
}

std::uint32_t Sim::SetScanner(const char16_t* address, std::uint32_t memory, std::uint32_t clampStatus) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  d->scanner.memory = memory;
  d->scanner.clampStatus = static_cast<std::uint8_t>(clampStatus);
  return PM_OK;
}

std::uint32_t Sim::GetScannerInfo(const char16_t* address, PmSimScannerInfo& info) {
  Lock port;
  const std::shared_ptr<Device> d = LockDevice(address, port);
  if (!d || d->tree) return PM_E_NOT_FOUND;
  const Scanner& s = d->scanner;
  info = PmSimScannerInfo{};
  info.documentsWaiting = static_cast<std::uint32_t>(s.waiting.size());
  info.scanPending = s.scanPending ? 1 : 0;
  info.scans = s.scans;
  info.clamped = s.clamped ? 1 : 0;
  info.unit = s.unit;
  info.paper = s.paper;
  info.images = static_cast<std::uint32_t>(s.images.size());
  info.memoryLeft = s.memory - std::min(s.memory, s.MemoryUsed());
  return PM_OK;
}

} // namespace pmsim
