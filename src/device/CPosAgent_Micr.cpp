// The check reader's device operations: data handling, the check-insertion wait, starting a
// read with the port lock it keeps, automatic status back around a cancel, the last result read
// again, the reader's status, eject, load and cleaning; and the three operations that hold back
// the delivery of read data while their commands run.
#include "device/CPosAgent.h"

#include "KrvStmApi.h"
#include "device/CheckReaderData.h"
#include "device/CheckReaderGates.h"
#include "device/CommandExchange.h"

#include <cstring>
#include <initializer_list>

namespace krv {
namespace {

using P = VrcCmdParam;


// One command under a port lock of its own, when the model has it.
std::int32_t SendOwnLock(CPosAgent& agent, const char* key, const VrcCmdParam* params, std::uint32_t count,
                         const CommandOptions& options = CommandOptions::NoReply()) {
  return RunCommand(agent, key, params, count, options);
}

} // namespace

std::int32_t CPosAgent::MICRSelectDataHandling(std::uint8_t switch0, std::uint8_t switch1, std::uint8_t switch2) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const std::uint8_t switches[] = {switch0, switch1, switch2};
  std::uint32_t defined = 0;
  for (std::uint8_t n = 0; n < 3; ++n) {
    const P params[] = {P::Number("n", n), P::Number("m", switches[n])};
    if (IsCommandDefined(*this, "FS_28h_f", params, 2) == 0) continue;
    ++defined;
    const std::int32_t result = SendOwnLock(*this, "FS_28h_f", params, 2);
    if (result != KRV_SUCCESS) return result;
  }
  return defined == 0 ? KRV_ERR_NOT_SUPPORT : KRV_SUCCESS;
}

std::int32_t CPosAgent::MICRPrepareReadCheck(std::uint8_t waitTime) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const P paper[] = {P::Number("n", 4)};
  if (IsCommandDefined(*this, "ESC_c_1", paper, 1) != 0) {
    CommandSession session(*this);
    if (session.Result() != KRV_SUCCESS) return session.Result();
    (void)session.Exchange("ESC_c_1", paper, 1, CommandOptions::NoReply()); // its result does not count
  }
  const P wait[] = {P::Number("t1", waitTime), P::Number("t2", 1)};
  return SendOwnLock(*this, "ESC_f", wait, 2);
}

std::int32_t CPosAgent::MICRReadCheck(std::uint8_t mode, CExScanData& scan, std::uint64_t ticket) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const P read[] = {P::Number("n", mode == 1 ? 1 : 0)};
  if (IsCommandDefined(*this, "FS_a_0", read, 1) == 0) return KRV_ERR_NOT_SUPPORT;
  if ((StatusWord() & kStatusNotResponding) != 0) return KRV_ERR_ACCESS;

  auto held = std::make_unique<CPortLock>(Port(), 0);
  if (!held->IsLocked()) return HeldLockRefusal(*held);
  // Every command of the read goes under the lock it keeps until its data came.
  CommandSession session(*this, std::move(held));
  const P noHandling[] = {P::Number("n", 3), P::Number("m", 0)};
  std::int32_t result = session.ExchangeIfDefined("FS_28h_f", noHandling, 2, CommandOptions::NoReply());
  if (result != KRV_SUCCESS) return result;
  scan.Sending(CExScanData::Read::Micr, ticket);
  result = session.Exchange("FS_a_0", read, 1, CommandOptions::NoReply().Mechanical());
  if (result != KRV_SUCCESS) return result;
  micrReadMode_.store(mode);
  // A printer that stopped responding while the read started will not read: the start fails
  // (an abort leaves a starting read to its start).
  if ((StatusWord() & kStatusNotResponding) != 0) return KRV_ERR_ACCESS;
  return ParkHeldLock(scan, CExScanData::Read::Micr, ticket, session.TakeLock());
}

std::int32_t CPosAgent::EnableAsb(bool on) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  if (!on) {
    const P off[] = {P::Number("n", 0)};
    return SendOwnLock(*this, "GS_a", off, 1);
  }
  const std::int32_t select = SendOwnLock(*this, "ESC_3Dh", nullptr, 0);
  if (select != KRV_SUCCESS) return select;
  const P all[] = {P::Number("n", 0x6F)};
  return SendOwnLock(*this, "GS_a", all, 1);
}

std::int32_t CPosAgent::CancelWaitInsertion() {
  const P cancel[] = {P::Number("n", 3)};
  return SendOwnLock(*this, "DLE_ENQ", cancel, 1);
}

std::int32_t CPosAgent::MICRRetransmissionCheckData(std::uint8_t* size, std::uint8_t* buffer, std::uint8_t* status,
                                                    std::uint8_t* detail, std::uint32_t timeout) {
  const std::uint8_t capacity = *size;
  return RunCommand(*this, "FS_b", nullptr, 0, CommandOptions::WithReply(timeout).Raw(),
                    [&](const std::uint8_t* reply, std::uint32_t length) -> std::int32_t {
                      if (length == 0) return KRV_SUCCESS; // nothing written
                      Retransmission result;
                      if (!ParseRetransmission(reply, length, result)) return KRV_ERR_ACCESS;
                      std::memset(buffer, 0, capacity);
                      *status = result.status;
                      *detail = result.detail;
                      *size = static_cast<std::uint8_t>(result.length);
                      const std::uint32_t copied = result.length <= capacity ? result.length : capacity;
                      if (copied != 0) std::memcpy(buffer, result.text, copied);
                      return result.length <= capacity ? KRV_SUCCESS : KRV_ERR_BUFFER_OVERFLOW;
                    });
}

std::int32_t CPosAgent::MICRGetStatus(std::uint8_t* status) {
  const P query[] = {P::Number("n", 8), P::Number("a", 1)};
  return RunCommand(*this, "DLE_EOT", query, 2, CommandOptions::WithReply(kReplyTimeoutMs).Raw(),
                    [&](const std::uint8_t* reply, std::uint32_t length) {
                      if (length == 0) return KRV_ERR_ACCESS;
                      *status = reply[0];
                      return KRV_SUCCESS;
                    });
}

std::int32_t CPosAgent::TestCheckPath(bool& inPath) {
  inPath = false;
  const std::uint16_t extended = ExtendedStatus();
  if (extended != 0xFFFF) {
    inPath = (extended & 0x1) != 0;
    return KRV_SUCCESS;
  }
  const P query[] = {P::Number("n", 8), P::Number("a", 1)};
  if (IsCommandDefined(*this, "DLE_EOT", query, 2) == 0) return KRV_SUCCESS;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  const std::int32_t result = session.Exchange("DLE_EOT", query, 2, CommandOptions::WithReply(kReplyTimeoutMs).Raw(),
                                               [&](const std::uint8_t* reply, std::uint32_t length) {
                                                 inPath = length != 0 && (reply[0] & 0x04) != 0;
                                                 return KRV_SUCCESS;
                                               });
  if (result != KRV_SUCCESS) inPath = false;
  return KRV_SUCCESS;
}

std::int32_t CPosAgent::MICREjectCheck() {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  bool inPath = false;
  if (const std::int32_t tested = TestCheckPath(inPath); tested != KRV_SUCCESS) return tested;
  return SendOwnLock(*this, inPath ? "FF" : "FS_a_2", nullptr, 0, CommandOptions::NoReply().Mechanical());
}

std::int32_t CPosAgent::MICRLoadCheck() {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  bool inPath = false;
  if (const std::int32_t tested = TestCheckPath(inPath); tested != KRV_SUCCESS) return tested;
  if (inPath) {
    const P load[] = {P::Number("fn", 'T'), P::Number("m", 1)};
    if (IsCommandDefined(*this, "GS_28h_G", load, 2) == 0) return KRV_SUCCESS;
    return SendOwnLock(*this, "GS_28h_G", load, 2, CommandOptions::NoReply().Mechanical());
  }
  return SendOwnLock(*this, "FS_a_1", nullptr, 0, CommandOptions::NoReply().Mechanical());
}

std::int32_t CPosAgent::MICRCleaning() { return SendOwnLock(*this, "FS_c", nullptr, 0, CommandOptions::NoReply().Mechanical()); }

// ---- The check-text event ------------------------------------------------------------------

void CPosAgent::OnCheckTextEvent(const void* data, std::uint64_t size) {
  CAgentOwner* const owner = owner_;
  if (owner == nullptr) return;
  // Text that comes while the printer is coming up, or when no read waits for it, is dropped.
  std::uint32_t state = 0;
  std::uint64_t length = 0;
  if (CPortHandlerInterface::Ioctl(port_.load(), kIoctlConnectionState, nullptr, 0, &state, sizeof state, &length) !=
          kPmSuccess ||
      length != sizeof state || state == 3) {
    return;
  }
  CheckText text;
  if (!ParseCheckTextEvent(data, size, text)) return;
  // Given at once to the pending read (or, while its start resolves, once it has); text for no
  // read, or for a read already being delivered, is dropped at once.
  CExScanData& scan = owner->ScanData();
  if (!scan.AwaitStart(CExScanData::Read::Micr)) return;
  const CExScanData::Ticket ticket = scan.BeginDelivery(CExScanData::Read::Micr);
  if (ticket != 0 && !owner->PostMicrResult(ticket, text.length, text.text, text.status, text.detail)) {
    scan.CancelDelivery(CExScanData::Read::Micr, ticket); // nobody to deliver to: the read stays pending
  }
}

// ---- Operations that hold back read data while they run ------------------------------------

namespace {

// Resets the gates of the busy reads among `reads`, in that order, and signals them again in the
// same order when the scope ends.
class HeldGates {
public:
  HeldGates(CExScanData& scan, std::initializer_list<CExScanData::Read> reads) {
    for (const CExScanData::Read read : reads) {
      platform::Event* gate = read == CExScanData::Read::Micr ? scan.MicrGate() : scan.ScanGate();
      if (gate != nullptr && scan.IsBusy(read) && gate->Reset()) gates_[count_++] = gate;
    }
  }
  ~HeldGates() {
    for (std::size_t i = 0; i < count_; ++i) gates_[i]->Set();
  }
  HeldGates(const HeldGates&) = delete;
  HeldGates& operator=(const HeldGates&) = delete;

private:
  platform::Event* gates_[2] = {};
  std::size_t count_ = 0;
};

} // namespace

std::int32_t GatedMicrCancelWaitCheckInsertion(CPosAgent& agent, CExScanData& scan, bool& cancelled) {
  cancelled = false;
  const HeldGates gates(scan, {CExScanData::Read::Scan, CExScanData::Read::Micr});
  std::int32_t result = agent.EnableAsb(false);
  if (result != KRV_SUCCESS) return result;
  result = agent.CancelWaitInsertion();
  cancelled = result == KRV_SUCCESS;
  // Status back is switched on again even when the cancel failed, so status events go on.
  const std::int32_t on = agent.EnableAsb(true);
  return result != KRV_SUCCESS ? result : on;
}

std::int32_t GatedMicrGetStatus(CPosAgent& agent, CExScanData& scan, std::uint8_t* status) {
  const HeldGates gate(scan, {CExScanData::Read::Micr});
  return agent.MICRGetStatus(status);
}

std::int32_t GatedMicrEjectCheck(CPosAgent& agent, CExScanData& scan) {
  const HeldGates gate(scan, {CExScanData::Read::Micr});
  return agent.MICREjectCheck();
}

} // namespace krv
