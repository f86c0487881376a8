// The scanner's device operations: choosing the paper, clamping the document and reading the
// clamp status, starting a scan with the port lock it keeps, asking for an image again,
// deleting and listing the images the scanner holds, its remaining capacity, the pre-scan,
// cancelling a request and ejecting the paper.
#include "device/CPosAgent.h"

#include "KrvStmApi.h"
#include "device/CommandExchange.h"
#include "device/ScannerReplies.h"

namespace krv {
namespace {

using P = VrcCmdParam;

// One command carries nearly all scanner operations here; its "fn" parameter picks which one.
constexpr const char* kScan = "GS_28h_G";
constexpr std::uint32_t kPreScanPauseMs = 100;

// Where the replies hold what is read.
constexpr std::uint32_t kImageListHeader = 3;
constexpr std::uint32_t kPreScanValueAt = 3;
constexpr std::uint32_t kPreScanTextAt = 4;

} // namespace

// A paper value outside the five known ones is still passed on, with m = 0: paper 16 gives m = 16,
// paper 8 gives m = 0.
std::int32_t CPosAgent::SCNSelectPaper(std::uint32_t paper) {
  const bool known = paper == 1 || paper == 2 || paper == 4 || paper == 16 || paper == 32;
  const P params[] = {P::Number("fn", 'P'), P::Number("m", known ? static_cast<std::uint16_t>(paper) : 0)};
  return RunCommand(*this, kScan, params, 2, CommandOptions::NoReply());
}

// Clamps with one command for a unit other than '0', and with two, side then load, for unit '0'.
// The unit is a character code, so the number 0 takes the first way and not the second.
std::int32_t CPosAgent::SCNClampPaper(std::uint32_t unit) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const P clampOther[] = {P::Number("fn", 'S'), P::Number("m", '0')};
  const P side[] = {P::Number("fn", '0'), P::Number("m", 4)};
  const P load[] = {P::Number("fn", 'T'), P::Number("m", 1)};
  // Everything the chosen way needs is checked before the session opens. Checking the load command
  // only after the side command had gone out could leave the sequence half done on a model without
  // it.
  if (unit != '0') {
    if (IsCommandDefined(*this, kScan, clampOther, 2) == 0) return KRV_ERR_NOT_SUPPORT;
  } else if (IsCommandDefined(*this, kScan, side, 2) == 0 || IsCommandDefined(*this, kScan, load, 2) == 0) {
    return KRV_ERR_NOT_SUPPORT;
  }
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  // The port manager brackets the clamp; what it answers to either call does not count.
  (void)CPortHandlerInterface::IoctlValue(Port(), kIoctlClampBracket, 0);
  std::int32_t result = KRV_SUCCESS;
  if (unit != '0') {
    result = session.Exchange(kScan, clampOther, 2, CommandOptions::NoReply());
  } else {
    result = session.Exchange(kScan, side, 2, CommandOptions::NoReply().Mechanical());
    // The load is sent only after the side command succeeded. A failure is kept in the result
    // instead of returned here, so that the closing bracket call below is still reached.
    if (result == KRV_SUCCESS) result = session.Exchange(kScan, load, 2, CommandOptions::NoReply().Mechanical());
  }
  (void)CPortHandlerInterface::Ioctl(Port(), kIoctlClampBracket, nullptr, 0, nullptr, 0, nullptr);
  return result;
}

// Unit '0' is cancelled with DLE_ENQ and n = 3, other units with DLE_DC4 and fn = 8; the two are
// separate commands, and a model's support is looked up for the one chosen.
std::int32_t CPosAgent::SCNCancelRequest(std::uint32_t unit) {
  if (unit != '0') {
    const P params[] = {P::Number("fn", 8)};
    return RunCommand(*this, "DLE_DC4", params, 1, CommandOptions::NoReply());
  }
  const P params[] = {P::Number("n", 3)};
  return RunCommand(*this, "DLE_ENQ", params, 1, CommandOptions::NoReply());
}

// The reply byte lands in *status through Into; the handler's only task is to turn an empty reply
// into an error.
std::int32_t CPosAgent::SCNGetClumpStatus(std::uint8_t* status) {
  const P params[] = {P::Number("fn", ' '), P::Number("m", '0')};
  return RunCommand(*this, kScan, params, 2, CommandOptions::WithReply(kReplyTimeoutMs).Into(status, 1),
                    [](const std::uint8_t*, std::uint32_t length) { return length == 0 ? KRV_ERR_ACCESS : KRV_SUCCESS; });
}

std::int32_t CPosAgent::SCNReadImage(std::uint8_t id, std::int32_t storeOption, const std::uint8_t* extraData,
                                     std::uint32_t extraLength, CExScanData& scan, std::uint64_t ticket) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const bool extra = extraData != nullptr && extraLength != 0;
  const P params[] = {P::Number("fn", 'A'), P::Number("n", id), P::Number("m1", storeOption == '1' ? '1' : '0'),
                      P::Bytes("d", extra ? extraData : nullptr, extra ? extraLength : 0)};
  if (IsCommandDefined(*this, kScan, params, 4) == 0) return KRV_ERR_NOT_SUPPORT;
  if ((StatusWord() & kStatusNotResponding) != 0) return KRV_ERR_ACCESS;
  if (const std::int32_t parked = ParkReadLock(*this, scan, CExScanData::Read::Scan, ticket); parked != KRV_SUCCESS) {
    return parked;
  }
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  scan.Sending(CExScanData::Read::Scan, ticket);
  return session.Exchange(kScan, params, 4, CommandOptions::NoReply());
}

// The caller's earlier lock is released first, whatever happens next. A new one is handed over
// only when the command has gone out, so after an error, or a success without a port or model,
// "held" is empty.
std::int32_t CPosAgent::SCNRetransmissionImage(std::unique_ptr<CPortLock>& held, std::uint8_t id) {
  held.reset();
  if (ModelData() == nullptr) return KRV_SUCCESS;
  const P params[] = {P::Number("fn", 'B'), P::Number("n", id)};
  if (IsCommandDefined(*this, kScan, params, 2) == 0) return KRV_ERR_NOT_SUPPORT;
  if ((StatusWord() & kStatusNotResponding) != 0) return KRV_ERR_ACCESS;
  if (Port() == 0) return KRV_SUCCESS; // nothing to send it on
  // Declared before the session, so on a failure the session is destroyed first and this lock
  // after it. On success the lock moves to "held" and outlives the session, which keeps the port
  // locked for the caller.
  auto lock = std::make_unique<CPortLock>(Port(), 0);
  if (!lock->IsLocked()) return HeldLockRefusal(*lock);
  CommandSession session(*this);
  std::int32_t result = session.Result();
  if (result == KRV_SUCCESS) result = session.Exchange(kScan, params, 2, CommandOptions::NoReply());
  if (result == KRV_SUCCESS) held = std::move(lock);
  return result;
}

std::int32_t CPosAgent::SCNDeleteAllImages() {
  const P params[] = {P::Number("fn", 'E')};
  return RunCommand(*this, kScan, params, 1, CommandOptions::NoReply());
}

// No reply is asked for, so success tells that the command was sent, not that an image with this
// id existed.
std::int32_t CPosAgent::SCNDeleteImage(std::uint8_t id) {
  const P params[] = {P::Number("fn", 'D'), P::Number("n", id)};
  return RunCommand(*this, kScan, params, 2, CommandOptions::NoReply());
}

std::int32_t CPosAgent::SCNGetImageList(std::vector<std::int32_t>& ids) {
  const P params[] = {P::Number("fn", 'F')};
  std::uint8_t buffer[128] = {};
  return RunCommand(*this, kScan, params, 1, CommandOptions::WithReply(kReplyTimeoutMs).Into(buffer, sizeof buffer),
                    [&](const std::uint8_t* reply, std::uint32_t length) {
                      if (length == 0) return KRV_ERR_ACCESS;
                      // With a reply of 10 bytes, the 7 from offset 3 on are parsed as ids; with 3
                      // bytes or fewer, "ids" is left as the caller passed it.
                      if (length <= kImageListHeader) return KRV_SUCCESS; // a header and no ids
                      return ParseSeparatedInts(reinterpret_cast<const char*>(reply + kImageListHeader),
                                                length - kImageListHeader, kScannerListSeparator, &ids);
                    });
}

// The reply bytes are stored straight into a 32-bit value in the machine's own byte order: on a
// little-endian machine 0x34 0x12 gives 0x1234.
std::int32_t CPosAgent::SCNGetImageRemainingCapacity(std::uint32_t* capacity) {
  // Needed although RunCommand is used below: it can report success without an exchange, and
  // *capacity would then be overwritten with 0.
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const P params[] = {P::Number("fn", 'G')};
  std::uint32_t value = 0; // bytes a short reply does not reach stay 0
  const std::int32_t result =
      RunCommand(*this, kScan, params, 1,
                 CommandOptions::WithReply(kReplyTimeoutMs).Into(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
  if (result == KRV_SUCCESS) *capacity = value;
  return result;
}

// Two steps in one session: the prepare command, a pause of 100 ms, then the scan, whose reply
// holds both values. Both commands must be defined before the first is sent.
std::int32_t CPosAgent::SCNPreScan(std::uint8_t* value1, std::int8_t* value2) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const P prepare[] = {P::Number("fn", 'P'), P::Number("m", ' ')};
  const P scan[] = {P::Number("fn", 'C')};
  if (IsCommandDefined(*this, kScan, prepare, 2) == 0 || IsCommandDefined(*this, kScan, scan, 1) == 0) {
    return KRV_ERR_NOT_SUPPORT;
  }
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  const std::int32_t result = session.Exchange(kScan, prepare, 2, CommandOptions::NoReply().Mechanical());
  if (result != KRV_SUCCESS) return result;
  platform::SleepMs(kPreScanPauseMs);
  return session.Exchange(kScan, scan, 1, CommandOptions::WithReply(kReplyTimeoutMs),
                          [&](const std::uint8_t* reply, std::uint32_t length) {
                            // Four bytes are enough: the value at offset 3 is then there and the
                            // number's text is empty.
                            if (length < kPreScanTextAt) return KRV_ERR_ACCESS;
                            *value1 = reply[kPreScanValueAt];
                            // Only the low byte of the number is kept and read as signed: 100
                            // stays 100, 200 becomes -56 and 300 becomes 44.
                            const std::int32_t number =
                                ReadDecimal(reinterpret_cast<const char*>(reply + kPreScanTextAt), length - kPreScanTextAt);
                            *value2 = static_cast<std::int8_t>(static_cast<std::uint8_t>(number & 0xFF));
                            return KRV_SUCCESS;
                          });
}

std::int32_t CPosAgent::EjectPaper() { return RunCommand(*this, "FF", nullptr, 0, CommandOptions::NoReply()); }

} // namespace krv
