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
  VrcCommand* command;
  ~CommandGuard() { CVrcCmdFactory::ReleaseCommand(command); }
};

} // namespace

CommandSession::CommandSession(CPosAgent& agent, std::uint32_t lockMode)
    : agent_(agent), lock_(std::make_unique<CPortLock>(agent.Port(), lockMode)) {}

std::int32_t CommandSession::Exchange(const char* key, const VrcCmdParam* params, std::uint32_t count,
                                      const CommandOptions& options, const ReplyParser& parse) {
  CommandGuard command{CVrcCmdFactory::CreateCommand(key, params, count)};
  if (command.command == nullptr) return KRV_ERR_NOT_SUPPORT; // listed by the model, but not buildable
  VrcCommand& c = *command.command;
  if (agent_.OffersOfflineCommands()) {
    c.flags = kFlagOffline;
    if (options.mechanical) c.flags |= kFlagMechanical;
  }

  std::uint8_t* buffer = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t timeout = 0;
  if (options.reply) {
    buffer = options.replyBuffer != nullptr ? options.replyBuffer : agent_.ReplyBuffer();
    capacity = options.replyBuffer != nullptr ? options.replyCapacity : CPosAgent::kReplyCapacity;
    timeout = options.timeoutMs;
  }
  const std::uint32_t kind = c.replyKind + (options.raw ? kReplyKindRaw : 0);
  std::uint32_t written = 0;
  std::uint32_t received = 0;
  std::uint32_t status = kPmSuccess;
  if (options.direct) {
    std::uint64_t written64 = 0;
    std::uint64_t received64 = 0;
    status = CPortHandlerInterface::SendReceive(agent_.Port(), c.bytes, c.length, &written64, kind, timeout, buffer, capacity,
                                                &received64);
    written = static_cast<std::uint32_t>(written64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : written64);
    received = static_cast<std::uint32_t>(received64 > capacity ? capacity : received64);
  } else {
    status = CPortHandlerInterface::SendReceiveWait(agent_.Port(), c.bytes, c.length, &written, options.readyWait, kind, buffer,
                                                    capacity, &received, timeout, 0, c.flags);
    if (received > capacity) received = capacity;
  }
  c.replyBuffer = buffer;
  c.replyLength = received;
  const std::int32_t result = MapPortResult(status);
  if (result != KRV_SUCCESS || !parse) return result;
  return parse(buffer, received);
}

std::uint32_t IsCommandDefined(const CPosAgent& agent, const char* key, const VrcCmdParam* params, std::uint32_t count) {
  const CPosModelData* model = agent.ModelData();
  return model == nullptr ? 0 : model->IsCommandSupported(key, params, count);
}

std::int32_t RunCommand(CPosAgent& agent, const char* key, const VrcCmdParam* params, std::uint32_t count,
                        const CommandOptions& options, const ReplyParser& parse) {
  if (agent.Port() == 0 || agent.ModelData() == nullptr) return KRV_SUCCESS;
  if (IsCommandDefined(agent, key, params, count) == 0) return KRV_ERR_NOT_SUPPORT;
  CommandSession session(agent, options.direct ? 1 : 0);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  return session.Exchange(key, params, count, options, parse);
}

} // namespace krv
