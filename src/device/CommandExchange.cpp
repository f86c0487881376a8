// The command exchange: the port lock held for an operation, and each command built, flagged,
// sent, its status mapped and its reply parsed, with the command released on every path.
#include "device/CommandExchange.h"

#include "KrvStmApi.h"
#include "definitions/CVrcCmdFactory.h"
#include "device/CPosAgent.h"

namespace krv {
namespace {

constexpr std::uint16_t kFlagOffline = 0x1;
constexpr std::uint16_t kFlagMechanical = 0x4;

// Frees a built command when the exchange ends, whichever way.
struct CommandGuard {
  // Runs for a failed build as well, so ReleaseCommand is then called with the null pointer.
  VrcCommand* command;
  ~CommandGuard() { CVrcCmdFactory::ReleaseCommand(command); }
};

} // namespace

// A refused lock does not throw: the session still exists, and the caller must look at Result()
// before exchanging anything. The lock sits on the heap so that TakeLock can hand it on without
// releasing it.
CommandSession::CommandSession(CPosAgent& agent, std::uint32_t lockMode)
    : agent_(agent), lock_(std::make_unique<CPortLock>(agent.Port(), lockMode)) {}

CommandSession::CommandSession(CPosAgent& agent, std::unique_ptr<CPortLock> held) : agent_(agent), lock_(std::move(held)) {}

std::int32_t CommandSession::Exchange(const char* key, const VrcCmdParam* params, std::uint32_t count,
                                      const CommandOptions& options, const ReplyParser& parse, ExchangeCounts* counts) {
  ExchangeCounts local;
  ExchangeCounts& c = counts != nullptr ? *counts : local;
  // Cleared before the build, so a command that cannot be built leaves zeros and not the counts of
  // an earlier exchange.
  c = ExchangeCounts{};
  CommandGuard command{CVrcCmdFactory::CreateCommand(key, params, count)};
  if (command.command == nullptr) return options.unbuildable; // listed by the model, but not buildable
  VrcCommand& built = *command.command;
  if (agent_.OffersOfflineCommands()) {
    // Replaces the flags the command was built with; a mechanical command ends up with 0x1 | 0x4 =
    // 0x5. On an agent without offline commands the built flags go out unchanged.
    built.flags = kFlagOffline;
    if (options.mechanical) built.flags |= kFlagMechanical;
  }
  c.replyKind = built.replyKind;
  // A rawKind of 0 means that no kind was named, so it must not match a command whose own reply
  // kind is 0.
  const bool raw = options.raw || (options.rawKind != 0 && built.replyKind == options.rawKind);
  const std::int32_t result =
      Send(built.bytes, built.length, built.replyKind + (raw ? kReplyKindRaw : 0), built.flags, options, parse, c);
  built.replyBuffer = options.reply ? (options.ownBuffer ? options.replyBuffer : agent_.ReplyBuffer()) : nullptr;
  built.replyLength = c.received;
  return result;
}

std::int32_t CommandSession::ExchangeIfDefined(const char* key, const VrcCmdParam* params, std::uint32_t count,
                                               const CommandOptions& options) {
  // A caller cannot tell a skipped command from a successful one, as both give 0.
  if (IsCommandDefined(agent_, key, params, count) == 0) return KRV_SUCCESS;
  return Exchange(key, params, count, options);
}

std::int32_t CommandSession::ExchangeBytes(const std::uint8_t* data, std::uint32_t length, std::uint32_t replyKind,
                                           const CommandOptions& options, const ReplyParser& parse, ExchangeCounts* counts) {
  ExchangeCounts local;
  ExchangeCounts& c = counts != nullptr ? *counts : local;
  c = ExchangeCounts{};
  // Only the reported kind loses the raw bit; Send gets replyKind whole. The raw, rawKind and
  // mechanical options have no effect here, so a caller wanting raw bytes puts the bit into
  // replyKind.
  c.replyKind = replyKind & ~kReplyKindRaw;
  return Send(data, length, replyKind, 0, options, parse, c);
}

std::int32_t CommandSession::Send(const std::uint8_t* data, std::uint32_t length, std::uint32_t kind, std::uint16_t flags,
                                  const CommandOptions& options, const ReplyParser& parse, ExchangeCounts& c) {
  std::uint8_t* buffer = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t timeout = 0;
  if (options.reply) {
    buffer = options.ownBuffer ? options.replyBuffer : agent_.ReplyBuffer();
    capacity = options.ownBuffer ? options.replyCapacity : CPosAgent::kReplyCapacity;
    // A null buffer with a capacity left over must not be offered to the port as writable; the
    // received count is then also cut to 0.
    if (buffer == nullptr) capacity = 0;
    timeout = options.timeoutMs;
  }
  std::uint32_t status = kPmSuccess;
  // The direct path passes on neither the flags nor readyWait.
  if (options.direct) {
    std::uint64_t written64 = 0;
    std::uint64_t received64 = 0;
    status = CPortHandlerInterface::SendReceive(agent_.Port(), data, length, &written64, kind, timeout, buffer, capacity,
                                                &received64);
    c.written = static_cast<std::uint32_t>(written64 > length ? length : written64);
    // Compared at 64 bits before narrowing: 0x100000005 received against a capacity of 16 gives
    // 16, where narrowing first would give a believable 5.
    c.received = static_cast<std::uint32_t>(received64 > capacity ? capacity : received64);
  } else {
    status = CPortHandlerInterface::SendReceiveWait(agent_.Port(), data, length, &c.written, options.readyWait, kind, buffer,
                                                    capacity, &c.received, timeout, 0, flags);
    if (c.written > length) c.written = length;
    if (c.received > capacity) c.received = capacity; // a count beyond the buffer is never believed
  }
  c.status = status;
  const std::int32_t result = MapPortResult(status);
  // A failed exchange never reaches the parser, so parsers need not handle port errors. One given
  // without a requested reply sees a null buffer and length 0.
  if (result != KRV_SUCCESS || !parse) return result;
  return parse(buffer, c.received);
}

std::int32_t CommandSession::Control(std::uint32_t code, const void* in, std::uint64_t inLength) {
  return MapPortResult(CPortHandlerInterface::Ioctl(agent_.Port(), code, in, inLength, nullptr, 0, nullptr));
}

std::uint32_t IsCommandDefined(const CPosAgent& agent, const char* key, const VrcCmdParam* params, std::uint32_t count) {
  const CPosModelData* model = agent.ModelData();
  return model == nullptr ? 0 : model->IsCommandSupported(key, params, count);
}

std::int32_t RunCommand(CPosAgent& agent, const char* key, const VrcCmdParam* params, std::uint32_t count,
                        const CommandOptions& options, const ReplyParser& parse, bool* exchanged) {
  if (agent.Port() == 0 || agent.ModelData() == nullptr) return KRV_SUCCESS;
  if (IsCommandDefined(agent, key, params, count) == 0) return KRV_ERR_NOT_SUPPORT;
  CommandSession session(agent, options.direct ? 1 : 0);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  if (exchanged != nullptr) *exchanged = true;
  return session.Exchange(key, params, count, options, parse);
}

std::int32_t HeldLockRefusal(const CPortLock& lock) {
  return lock.Status() == kPmEntryPointMissing ? KRV_ERR_NO_PORT_MANAGER : KRV_ERR_LOCKED;
}

std::int32_t ParkReadLock(CPosAgent& agent, CExScanData& scan, CExScanData::Read read, CExScanData::Ticket ticket) {
  auto held = std::make_unique<CPortLock>(agent.Port(), 0);
  if (!held->IsLocked()) return HeldLockRefusal(*held);
  return ParkHeldLock(scan, read, ticket, std::move(held));
}

std::int32_t ParkHeldLock(CExScanData& scan, CExScanData::Read read, CExScanData::Ticket ticket,
                          std::unique_ptr<CPortLock> lock) {
  scan.ParkLock(read, ticket, std::move(lock));
  return scan.CurrentTicket(read) == ticket ? KRV_SUCCESS : KRV_ERR_ACCESS; // ended before it began
}

} // namespace krv
