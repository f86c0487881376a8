// The scanner's settings, kept by the scanner itself: the unit the next settings address, the
// image format and quality, the scan area and the cropping areas, each sent or read back with
// one command of its own.
#include "device/CPosAgent.h"

#include "KrvStmApi.h"
#include "device/ByteLoads.h"
#include "device/CommandExchange.h"
#include "device/ScannerReplies.h"

#include <cstring>

namespace krv {
namespace {

using P = VrcCmdParam;

constexpr const char* kSettings = "FS_28h_g";

// The image formats 1 to 7 as the scanner's two digits, and the code its format reply gives
// for each (the two digits' character codes as four decimal digits).
struct ImageFormat {
  std::uint32_t format;
  std::uint8_t m;
  std::uint8_t n;
  // Four digits and the closing zero; the comparison with a reply covers the four digits only.
  char code[5];
};
// In the order the format reply's code is looked up.
constexpr ImageFormat kImageFormats[] = {
    {2, '0', '0', "4848"}, {3, '0', '1', "4849"}, {4, '0', '2', "4850"}, {1, '1', '0', "4948"},
    {5, '2', '0', "5048"}, {6, '2', '1', "5049"}, {7, '2', '2', "5050"},
};

// Where the replies hold what is read.
constexpr std::uint32_t kFormatCodeAt = 5;
// Three 32-bit fields, so a complete reply has at least 12 + 4 = 16 bytes.
constexpr std::uint32_t kQualityAt[] = {4, 8, 12};
// The fields lie four bytes apart, but just the first byte of each is read; 17 bytes are therefore
// enough.
constexpr std::uint32_t kScanAreaAt[] = {4, 8, 12, 16};
constexpr std::uint32_t kCroppingHeader = 6;

// One setting command without a reply.
std::int32_t Send(CPosAgent& agent, const VrcCmdParam* params, std::uint32_t count) {
  // No reply is waited for, so a setter's success does not show that the scanner accepted the
  // value.
  return RunCommand(agent, kSettings, params, count, CommandOptions::NoReply());
}

} // namespace

std::int32_t CPosAgent::SCNSelectTarget(std::uint8_t unit) {
  const P params[] = {P::Number("fn", ' '), P::Number("n", unit)};
  return Send(*this, params, 2);
}

// Sends the same command as SCNSelectTarget, but narrows the unit: the character '1' stays, and
// everything else, the number 1 included, becomes '0'. SCNSelectTarget passes its byte unchanged.
std::int32_t CPosAgent::SCNSelectScanUnit(std::int32_t unit) {
  const P params[] = {P::Number("fn", ' '), P::Number("n", unit == '1' ? '1' : '0')};
  return Send(*this, params, 2);
}

std::int32_t CPosAgent::SCNSelectFormatMode() {
  const P params[] = {P::Number("fn", '<'), P::Number("m", '0')};
  return Send(*this, params, 2);
}

// Format 5 is sent as the characters '2' and '0'. A format not in the table is not refused here: m
// and n stay the number 0, which differs from the character '0', and the command is still handed
// to RunCommand.
std::int32_t CPosAgent::SCNSetImageFormat(std::int32_t format) {
  std::uint8_t m = 0;
  std::uint8_t n = 0;
  for (const ImageFormat& f : kImageFormats) {
    if (static_cast<std::int32_t>(f.format) == format) {
      m = f.m;
      n = f.n;
    }
  }
  const P params[] = {P::Number("fn", '2'), P::Number("m", m), P::Number("n", n)};
  return Send(*this, params, 3);
}

// Writes *format only when the reply's code is in the table. An empty reply or an unknown code
// also returns success, so a caller should set *format beforehand to tell these cases apart.
std::int32_t CPosAgent::SCNGetImageFormat(std::uint32_t* format) {
  const P params[] = {P::Number("fn", 'Z'), P::Number("m", 'Z'), P::Number("n", '0')};
  return RunCommand(*this, kSettings, params, 3, CommandOptions::WithReply(kReplyTimeoutMs).Raw(),
                    [&](const std::uint8_t* reply, std::uint32_t length) {
                      if (length == 0) return KRV_SUCCESS; // no code: the format stays
                      // The code takes bytes 5 to 8, so at least 9 bytes are needed before the
                      // comparison may read them.
                      if (length < kFormatCodeAt + 4) return KRV_ERR_ACCESS;
                      for (const ImageFormat& f : kImageFormats) {
                        // The code is compared as text: "5049" stands for the characters '2' and
                        // '1' and gives format 6.
                        if (std::memcmp(reply + kFormatCodeAt, f.code, 4) == 0) {
                          *format = f.format;
                          break;
                        }
                      }
                      return KRV_SUCCESS;
                    });
}

// The arguments are not in the order they are sent: d2 comes last here but goes out between d1 and
// d3. A d2 other than '0', '1' or '2' is replaced by the number 0.
std::int32_t CPosAgent::SCNSetImageQuality(std::uint8_t d1, std::uint8_t d3, std::uint8_t /*unused*/, std::uint32_t d2) {
  const std::uint8_t level = d2 == '0' || d2 == '1' || d2 == '2' ? static_cast<std::uint8_t>(d2) : 0;
  const P params[] = {P::Number("fn", '('), P::Number("d1", d1), P::Number("d2", level), P::Number("d3", d3)};
  return Send(*this, params, 4);
}

// The outputs do not follow the reply's order: value3 is the field at offset 4, value1 the one at
// 8, and value2 and value4 are both split from the one at 12.
std::int32_t CPosAgent::SCNGetImageQuality(std::uint32_t* value1, std::uint32_t* value2, std::uint32_t* value3,
                                           std::uint32_t* value4) {
  const P params[] = {P::Number("fn", 'P')};
  std::uint8_t buffer[32] = {};
  return RunCommand(*this, kSettings, params, 1, CommandOptions::WithReply(kReplyTimeoutMs).Into(buffer, sizeof buffer - 1),
                    [&](const std::uint8_t* reply, std::uint32_t length) {
                      if (length == 0) return KRV_SUCCESS; // nothing to write
                      // Checked before the first output is written, so a short reply changes none
                      // of the four values.
                      if (length < kQualityAt[2] + 4) return KRV_ERR_ACCESS;
                      std::uint32_t split4 = 0;
                      std::uint32_t split2 = 0;
                      SplitQualityNumber(static_cast<std::int32_t>(LoadU32(reply + kQualityAt[2])), split4, split2);
                      *value3 = LoadU32(reply + kQualityAt[0]);
                      *value1 = LoadU32(reply + kQualityAt[1]);
                      *value2 = split2;
                      *value4 = split4;
                      return KRV_SUCCESS;
                    });
}

std::int32_t CPosAgent::SCNSetScanArea(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  const P params[] = {P::Number("fn", ')'), P::Number("x1", x1), P::Number("y1", y1), P::Number("x2", x2),
                      P::Number("y2", y2)};
  return Send(*this, params, 5);
}

// An empty reply returns success with the four coordinates unchanged; one of 1 to 16 bytes is an
// error and also writes nothing.
std::int32_t CPosAgent::SCNGetScanArea(std::uint8_t* x1, std::uint8_t* y1, std::uint8_t* x2, std::uint8_t* y2) {
  const P params[] = {P::Number("fn", 'Q')};
  return RunCommand(*this, kSettings, params, 1, CommandOptions::WithReply(kReplyTimeoutMs),
                    [&](const std::uint8_t* reply, std::uint32_t length) {
                      if (length == 0) return KRV_SUCCESS; // nothing to write
                      if (length <= kScanAreaAt[3]) return KRV_ERR_ACCESS;
                      *x1 = reply[kScanAreaAt[0]];
                      *y1 = reply[kScanAreaAt[1]];
                      *x2 = reply[kScanAreaAt[2]];
                      *y2 = reply[kScanAreaAt[3]];
                      return KRV_SUCCESS;
                    });
}

std::int32_t CPosAgent::SCNSetCroppingArea(std::uint8_t id, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  const P params[] = {P::Number("fn", '9'), P::Number("n", id), P::Number("x1", x1), P::Number("y1", y1),
                      P::Number("x2", x2), P::Number("y2", y2)};
  return Send(*this, params, 6);
}

std::int32_t CPosAgent::SCNGetCroppingArea(std::uint8_t* ids, std::uint32_t capacity, std::uint16_t* count) {
  const P params[] = {P::Number("fn", 'a')};
  std::uint8_t buffer[1024] = {};
  std::vector<std::int32_t> found;
  bool exchanged = false;
  const std::int32_t result = RunCommand(*this, kSettings, params, 1,
                                         CommandOptions::WithReply(kReplyTimeoutMs).Into(buffer, sizeof buffer),
                                         [&](const std::uint8_t* reply, std::uint32_t length) {
                                           if (length > kCroppingHeader) {
                                             (void)ParseSeparatedInts(reinterpret_cast<const char*>(reply + kCroppingHeader),
                                                                      length - kCroppingHeader, kScannerListSeparator, &found);
                                           }
                                           return KRV_SUCCESS;
                                         },
                                         &exchanged);
  // No port, model, command or lock: nothing done, the count left as it was.
  if (!exchanged) return result;
  // The count is the exchange's: cleared right after it, whatever it answered.
  *count = 0;
  if (result != KRV_SUCCESS) return result;
  *count = static_cast<std::uint16_t>(found.size());
  if (capacity < found.size()) return KRV_ERR_BUFFER_OVERFLOW;
  for (std::size_t i = 0; i < found.size(); ++i) ids[i] = static_cast<std::uint8_t>(found[i] & 0xFF);
  return KRV_SUCCESS;
}

std::int32_t CPosAgent::SCNDeleteCroppingArea(std::uint8_t id) {
  const P params[] = {P::Number("fn", '8'), P::Number("n", id)};
  return Send(*this, params, 2);
}

} // namespace krv
