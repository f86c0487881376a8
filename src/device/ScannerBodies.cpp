// The scanning exports' work: the scan's preparation and its waits, the re-read from the list
// or from the printer, the image list cut to the caller's array, clamping and the pre-scan.
#include "device/ScannerBodies.h"

#include "KrvStmApi.h"
#include "device/CPosAgent.h"

#include <cstring>
#include <vector>

namespace krv {
namespace {

// Mode 16 scans on the fixed unit and is also its paper; paper 32 (' ') prepares a scan.
constexpr std::uint32_t kModeFixedUnit = 16;
constexpr std::uint32_t kPaperPrepared = ' ';
constexpr std::uint32_t kStatusDocumentNotCleared = 0x02000000;
constexpr std::uint8_t kClampPathNotClear = 0x08;
constexpr std::uint32_t kDefaultClearWaitMs = 30000;
constexpr std::uint32_t kStepPauseMs = 200;
constexpr std::uint32_t kClearPollMs = 100;
constexpr std::uint32_t kPreparedPauseMs = 1000;

// The document path did not clear: the request is cancelled, -300 unless the cancel failed.
std::int32_t CancelNotCleared(CPosAgent& agent, std::uint32_t unit) {
  const std::int32_t cancelled = agent.SCNCancelRequest(unit);
  return cancelled != KRV_SUCCESS ? cancelled : KRV_ERR_NOT_CLEARED;
}

} // namespace

std::int32_t ScnReadImageBody(CPosAgent& agent, CExScanData& scan, CExScanData::Ticket ticket, std::uint16_t id,
                              std::uint32_t mode, std::uint32_t waitSeconds, std::uint32_t extraLength,
                              const std::uint8_t* extraData, std::uint32_t storeOption) {
  const std::uint32_t unit = scan.ScanUnit();
  if (mode == kModeFixedUnit) {
    if (const std::int32_t r = agent.SCNSelectPaper(kModeFixedUnit); r != KRV_SUCCESS) return r;
    platform::SleepMs(kStepPauseMs);
  }
  if (const std::int32_t r = agent.SCNClampPaper(unit); r != KRV_SUCCESS) return r;
  platform::SleepMs(kStepPauseMs);
  const std::uint32_t limit = waitSeconds != 0 ? waitSeconds * 1000 : kDefaultClearWaitMs;

  if (mode == kModeFixedUnit) {
    // A failed status query does not stop the scan.
    std::uint8_t status = 0;
    if (agent.SCNGetClumpStatus(&status) == KRV_SUCCESS && (status & kClampPathNotClear) != 0) {
      return CancelNotCleared(agent, unit);
    }
  } else {
    const std::uint32_t start = platform::TickCount();
    while ((agent.StatusWord() & kStatusDocumentNotCleared) != 0) {
      if (platform::TicksSince(start) > limit) return CancelNotCleared(agent, unit);
      platform::SleepMs(kClearPollMs);
    }
    if (const std::int32_t r = agent.SCNSelectPaper(kPaperPrepared); r != KRV_SUCCESS) return r;
    platform::SleepMs(kPreparedPauseMs);
  }

  scan.SetPendingRequest(ticket, id, storeOption);
  return agent.SCNReadImage(static_cast<std::uint8_t>(id & 0xFF), static_cast<std::int32_t>(storeOption), extraData,
                            extraLength, scan, ticket);
}

std::int32_t ScnRetransmissionImageBody(CPosAgent& agent, CExScanData& scan, CExScanData::Ticket ticket, std::uint16_t id,
                                        std::uint32_t* size, std::uint8_t* buffer, std::uint8_t* value, std::uint8_t* status,
                                        std::uint8_t* detail, std::uint32_t timeout) {
  const bool listed = scan.ReadScanImage(id, [&](const CExScanData::ScanImage& image) {
    const std::uint32_t capacity = *size;
    const auto length = static_cast<std::uint32_t>(image.data.size());
    std::uint8_t s = static_cast<std::uint8_t>(image.status & ~std::uint32_t{kScanStatusCut});
    if (capacity < length) s = static_cast<std::uint8_t>(s | kScanStatusCut);
    *value = static_cast<std::uint8_t>(image.value);
    *status = s;
    *detail = static_cast<std::uint8_t>(image.detail);
    *size = length;
    const std::uint32_t copied = capacity < length ? capacity : length;
    if (copied != 0) std::memcpy(buffer, image.data.data(), copied);
  });
  if (listed) return KRV_SUCCESS;

  scan.ArmResponse(ticket, timeout);
  scan.SetPendingRequest(ticket, id, '1');
  std::unique_ptr<CPortLock> held;
  scan.Sending(CExScanData::Read::Scan, ticket);
  std::int32_t result = agent.SCNRetransmissionImage(held, static_cast<std::uint8_t>(id & 0xFF));
  if (result == KRV_SUCCESS) {
    // The printer took the request: from now on a printer that stops responding ends the wait.
    scan.Accept(CExScanData::Read::Scan, ticket);
    result = scan.AwaitResponse();
  }
  scan.DisarmResponse();
  held.reset(); // the port stayed locked from the request to the end of the wait
  return result;
}

std::int32_t ScnGetImageListBody(CPosAgent& agent, std::uint16_t* count, std::uint16_t* ids) {
  std::vector<std::int32_t> found;
  if (agent.Port() != 0) {
    if (const std::int32_t r = agent.SCNGetImageList(found); r != KRV_SUCCESS) return r;
  }
  const std::uint32_t capacity = *count;
  *count = 0;
  const std::size_t n = found.size();
  if (n == 0) return KRV_SUCCESS;
  for (std::size_t i = 0; i < n && i < capacity; ++i) ids[i] = static_cast<std::uint16_t>(found[i] & 0xFFFF);
  *count = static_cast<std::uint16_t>(n);
  return n > capacity ? KRV_ERR_BUFFER_OVERFLOW : KRV_SUCCESS;
}

std::int32_t ScnClampPaperBody(CPosAgent& agent, CExScanData& scan) {
  const std::uint32_t unit = scan.ScanUnit();
  if (unit == '1') {
    if (const std::int32_t r = agent.SCNSelectPaper(kModeFixedUnit); r != KRV_SUCCESS) return r;
  }
  return agent.SCNClampPaper(unit);
}

std::int32_t ScnPreScanBody(CPosAgent& agent, std::uint8_t* value1, std::int8_t* value2) {
  if (const std::int32_t r = agent.SCNSelectPaper(kPaperPrepared); r != KRV_SUCCESS) return r;
  return agent.SCNPreScan(value1, value2);
}

} // namespace krv
