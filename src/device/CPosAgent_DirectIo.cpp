// The device agent's direct input and output: raw bytes sent in the port manager's direct-I/O
// mode with the printer's reply gathered from its reply events, the data-file commands with
// their named read types, and the maintenance counters.
#include "device/CPosAgent.h"

#include "device/ByteLoads.h"
#include "device/CommandExchange.h"
#include "device/DeviceSeams.h"
#include "device/EventRegistration.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace krv {
namespace {

// DirectIOEx listens for just one of these two codes per call, picked by its option argument. The
// callback accepts both, so one function serves either registration.
constexpr std::uint32_t kEventDirectReply = 0x501FF;
constexpr std::uint32_t kEventDirectReplyOther = 0x60002;

std::atomic<seams::DirectIoWaitEnded> g_waitEnded{nullptr};
std::atomic<void*> g_waitEndedContext{nullptr};

void TellWaitEnded() {
  if (const seams::DirectIoWaitEnded observer = g_waitEnded.load(); observer != nullptr) observer(g_waitEndedContext.load());
}

// The reply of one direct exchange as its events bring it. Shared with the registrations, so
// it outlives them whatever the port manager does; once closed, it writes nothing more into the
// caller's buffer.
struct DirectIoReply {
  // Guards count, done and closed, and the copying into buffer, between the event callback and
  // DirectIOEx. The settings are filled in before the first registration, when no callback can see
  // them yet.
  std::mutex lock;
  std::uint8_t* buffer = nullptr;
  std::uint32_t capacity = 0;
  bool stopAtNul = false;
  // Never exceeds capacity: both copy paths stop at it, so capacity - count cannot wrap.
  std::uint32_t count = 0;
  bool done = false;   // full, or the NUL came: later bytes are not taken
  bool closed = false; // the operation is over
  CPosAgent::OpenWaiter waiter; // its event ends the wait; a connection state also sets it
};

// Appends one event's bytes to the reply, which may come spread over several events, and wakes
// DirectIOEx once the buffer is full or the awaited NUL is stored.
void DirectIoReplyCallback(void* context, std::uint32_t eventCode, const void* data, std::uint64_t size) {
  if (context == nullptr || (eventCode != kEventDirectReply && eventCode != kEventDirectReplyOther)) return;
  auto& reply = *static_cast<DirectIoReply*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::lock_guard guard(reply.lock);
  // closed is tested under the same lock DirectIOEx takes to set it, so a copy has either finished
  // before the operation closes or does not start.
  if (reply.closed || reply.done || bytes == nullptr) return;
  if (!reply.stopAtNul) {
    const std::uint64_t room = reply.capacity - reply.count;
    // Bytes beyond the room are dropped. With capacity 10 and count 8, an event of 5 bytes gives
    // room 2 and take 2, and count becomes 10. The comparison is made in 64 bits, and the smaller
    // value always fits 32 because room does.
    const std::uint32_t take = static_cast<std::uint32_t>(size < room ? size : room);
    std::memcpy(reply.buffer + reply.count, bytes, take);
    reply.count += take;
  } else {
    for (std::uint64_t i = 0; i < size && reply.count < reply.capacity; ++i) {
      // The NUL itself is stored and counted: 'O', 'K', 0, 'X' leaves count at 3, and the 'X' is
      // not taken.
      reply.buffer[reply.count++] = bytes[i];
      if (bytes[i] == 0) {
        reply.done = true;
        break;
      }
    }
  }
  if (reply.count == reply.capacity) reply.done = true;
  if (reply.done) reply.waiter.event->Set();
}

// The state callback of the wait: the open handshake's, whose event is the reply's.
void DirectIoStateCallback(void* context, std::uint32_t eventCode, const void* data, std::uint64_t size) {
  // The registration's context is the whole DirectIoReply, while the handshake callback expects an
  // OpenWaiter, so the address of the member is passed on.
  if (context != nullptr) CPosAgent::OpenStateCallback(&static_cast<DirectIoReply*>(context)->waiter, eventCode, data, size);
}

// Several names may share a code ("Ptr Info String" and "MICR Read" both have 0x50013), so a code
// does not lead back to one name.
struct ReadType {
  const char* name;
  std::uint32_t code;
};
// Searched in order, exactly (case counts).
constexpr ReadType DirectReadTypeTable[] = {
    {"ASB", 0x50001},              {"ASB Extended", 0x50003},    {"Ptr Info Byte", 0x50011},
    {"Ptr Info String", 0x50013},  {"Power OFF", 0x50014},       {"Power ON", 0x50015},
    {"Realtime", 0x50007},         {"Buffer Clear", 0x50023},    {"Slip Remaining", 0x50025},
    {"MICR Read", 0x50013},        {"Scan Density", 0x50041},    {"Scan Area", 0x50042},
    {"Scan Compress", 0x50043},    {"Scan Transmit", 0x50045},   {"Scan Read Hex", 0x50049},
    {"Scan CropArea", 0x50044},    {"Scan Read Bin", 0x5004A},   {"Scan ClumpPaper", 0x50033},
    {"Scan ClampPaper", 0x50033},  {"Scan PreScan", 0x50046},    {"Scan RemainCapa", 0x50048},
    {"NVM Image Size", 0x50051},   {"NVM Image Free", 0x50052},  {"NVM Image Keys", 0x50053},
    {"NVM Image List", 0x50047},   {"NVM User Used", 0x50061},   {"NVM User Free", 0x50062},
    {"NVM User Get", 0x50063},     {"NVM User Keys", 0x50064},   {"NVM Set Mode", 0x50065},
    {"NVM Get Mswitch", 0x50066},  {"NVM Set Size", 0x50067},    {"ASB Ink", 0x50002},
    {"Ptr Info Type A", 0x50012},  {"Test Print", 0x50091},      {"RAM Image Free", 0x50054},
    {"RAM Image Keys", 0x50055},   {"OfflineCode Bit", 0x50022}, {"OfflineCode Data", 0x50021},
    {"Presenter Event", 0x50004},  {"Battery Status", 0x50005},  {"PasswdStr", 0x500A1},
    {"PasswdStr2", 0x500A2},       {"ProcessID", 0x50016},       {"MICR SCAN Result", 0x50034},
    {"MICR Read2", 0x50032},       {"Buffer Clear24", 0x50024},  {"Ink Level", 0x50026},
    {"Ink Waste", 0x50027},        {"Other", 0},
};
// Adding or removing a row stops the build until this number is changed with it.
static_assert(sizeof DirectReadTypeTable / sizeof DirectReadTypeTable[0] == 50);

// A counter's text read as a number with its base taken from its form: "0x" hexadecimal, a
// leading 0 octal, decimal otherwise; digits stop at the first other character, none give 0.
// Over 32 bits reads as 0xFFFFFFFF; a minus negates. Read from UTF-16 units within the reply.
std::uint32_t ParseCounterText(const std::uint8_t* reply, std::uint32_t length) {
  std::string text;
  // An odd last byte is ignored: a length of 5 reads the units at 0 and 2 and leaves byte 4 alone.
  for (std::uint32_t at = 0; at + 1 < length; at += 2) {
    const WChar unit = static_cast<WChar>(LoadU16(reply + at));
    // A unit outside ASCII ends the text just as a NUL does, so the narrowing to char below loses
    // nothing.
    if (unit == 0 || unit > 0x7F) break;
    text.push_back(static_cast<char>(unit));
  }
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // One sign at most is consumed, and a plus is skipped without effect. With a second sign no
  // digit is found and the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  // The prefix counts only when a hexadecimal digit follows. A bare "0x" takes the octal branch
  // instead, reads its 0 and stops at the 'x', giving 0.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
      std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == '0') {
    // The leading 0 stays in the text as a harmless first digit. "017" gives 15, while "08" gives
    // 0 because 8 is not an octal digit.
    base = 8;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else break;
    if (digit >= base) break;
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) overflow = true;
    // Holding the value at the 32-bit maximum keeps the next multiplication within 64 bits however
    // many digits follow. The flag stays set, so later digits cannot bring the number back into
    // range.
    if (overflow) value = 0xFFFFFFFFu;
  }
  // Tested before the sign, so "-4294967296" gives 0xFFFFFFFF and is not negated.
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<std::uint32_t>(value);
  // Unsigned subtraction wraps by definition: "-1" gives 0xFFFFFFFF.
  return negative ? 0u - result : result;
}

} // namespace

void seams::SetDirectIoWaitEnded(DirectIoWaitEnded observer, void* context) {
  g_waitEndedContext.store(context);
  g_waitEnded.store(observer);
}

std::int32_t CPosAgent::DirectIOEx(std::uint32_t writeLength, const std::uint8_t* writeData, std::uint32_t* readLength,
                                   std::uint8_t* readBuffer, std::uint32_t timeout, std::uint8_t stopAtNul,
                                   std::uint8_t option) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  const std::uint32_t replyEvent = option != 0 ? kEventDirectReplyOther : kEventDirectReply;

  std::int32_t result = session.ControlValue(kIoctlDirectIoMode, kModeEnter);
  const bool entered = result == KRV_SUCCESS;
  const bool collect = *readLength != 0;
  std::shared_ptr<DirectIoReply> reply;
  std::unique_ptr<EventRegistration> replies;
  std::unique_ptr<EventRegistration> states;
  if (entered && collect) {
    reply = std::make_shared<DirectIoReply>();
    reply->buffer = readBuffer;
    reply->capacity = *readLength;
    reply->stopAtNul = stopAtNul != 0;
    reply->waiter.event = platform::Event::Create(true, false);
    if (!reply->waiter.event) result = KRV_ERR_NO_MEMORY;
    if (result == KRV_SUCCESS) {
      replies = std::make_unique<EventRegistration>(Port(), replyEvent, DirectIoReplyCallback, reply);
      result = replies->Result();
    }
    // A connection state ends the wait too.
    if (result == KRV_SUCCESS) {
      states = std::make_unique<EventRegistration>(Port(), kEventConnectionState, DirectIoStateCallback, reply);
      result = states->Result();
    }
  }

  bool waited = false;
  if (result == KRV_SUCCESS) {
    ExchangeCounts counts;
    result = session.ExchangeBytes(writeData, writeLength, 0, CommandOptions::NoReply().ReadyWait(timeout), {}, &counts);
    if (counts.status == kPmDirectIoPartial) {
      // A network port may take the bytes in pieces; elsewhere a short write failed.
      std::uint32_t type = kPortOther;
      const bool network = GetPortType(&type) != KRV_SUCCESS || type == kPortNet;
      result = counts.written == writeLength && network ? KRV_SUCCESS : KRV_ERR_ACCESS;
    }
    if (result == KRV_SUCCESS && reply) {
      const platform::WaitResult wait = reply->waiter.event->Wait(timeout);
      if (reply->waiter.state.load() == kConnectionNotResponding) {
        result = KRV_ERR_ACCESS;
      } else if (wait != platform::WaitResult::Signalled) {
        result = KRV_ERR_TIMEOUT;
      }
      waited = true;
    }
  }

  // The caller's read length and the reply's close are one step: no reply byte is written into
  // the caller's buffer from here on, whatever comes late, and none past the length it gets.
  if (reply) {
    {
      std::lock_guard guard(reply->lock);
      reply->closed = true;
      if (waited) *readLength = reply->count;
    }
    if (waited) TellWaitEnded();
  }
  const std::int32_t unregisteredReplies = replies ? replies->Unregister() : KRV_SUCCESS;
  if (result == KRV_SUCCESS) result = unregisteredReplies;
  const std::int32_t unregisteredStates = states ? states->Unregister() : KRV_SUCCESS;
  if (result == KRV_SUCCESS) result = unregisteredStates;
  if (entered) {
    const std::int32_t left = session.ControlValue(kIoctlDirectIoMode, kModeLeave);
    if (result == KRV_SUCCESS) result = left;
  }
  return result;
}

std::int32_t CPosAgent::DirectSendReadInto(std::uint32_t length, const std::uint8_t* data, std::uint32_t replyKind,
                                           std::uint32_t capacity, std::uint8_t* replyBuffer, std::uint32_t timeout,
                                           std::uint32_t& received) {
  // Returns 0 with received untouched, so callers must give it a meaningful value beforehand.
  if (Port() == 0) return KRV_SUCCESS;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  std::int32_t result = session.ControlValue(kIoctlDirectIoMode, kModeEnter);
  if (result != KRV_SUCCESS) return result;
  ExchangeCounts counts;
  result = session.ExchangeBytes(data, length, replyKind | kReplyKindRaw,
                                 CommandOptions::WithReply(timeout).ReadyWait(timeout).Into(replyBuffer, capacity), {}, &counts);
  // Taken over even when the exchange failed, so received can be set alongside an error.
  received = counts.received;
  // The mode is left whatever the exchange returned; a failure to leave is reported only if the
  // exchange succeeded.
  const std::int32_t left = session.ControlValue(kIoctlDirectIoMode, kModeLeave);
  return result != KRV_SUCCESS ? result : left;
}

std::int32_t CPosAgent::DirectSendRead(std::uint32_t length, const std::uint8_t* data, std::uint32_t replyKind,
                                       std::uint32_t* replyLength, std::uint8_t* replyBuffer, std::uint32_t timeout) {
  // The same variable serves as capacity and as output. The capacity is passed by value, so
  // storing the received length cannot alter it.
  return DirectSendReadInto(length, data, replyKind, *replyLength, replyBuffer, timeout, *replyLength);
}

// found separates the two cases that return 0: the listed name "Other" sets it to true, while an
// unknown or null name leaves it false.
std::uint32_t DirectReadTypeCode(const char* name, bool* found) {
  if (found != nullptr) *found = false;
  if (name == nullptr) return 0;
  for (const ReadType& type : DirectReadTypeTable) {
    if (std::strcmp(type.name, name) == 0) {
      if (found != nullptr) *found = true;
      return type.code;
    }
  }
  return 0;
}

std::int32_t DirectSendReadBody(CPosAgent& agent, std::uint32_t length, const std::uint8_t* command, const char* readType,
                                std::uint32_t* readSize, std::uint8_t* readBuffer, std::uint32_t timeout, bool stopAtNul) {
  const std::uint32_t kind = DirectReadTypeCode(readType);
  // A named reply needs room to be read into; with code 0 an empty buffer is accepted.
  if (kind != 0 && *readSize == 0) return KRV_ERR_PARAM;
  const std::uint32_t capacity = *readSize;
  if (!stopAtNul) return agent.DirectSendReadInto(length, command, kind, capacity, readBuffer, timeout, *readSize);
  // Only the bytes up to and including the first NUL reach the caller.
  std::vector<std::uint8_t> reply(capacity);
  // Starts at 0 because the call leaves it alone when it ends before the exchange; then nothing is
  // kept and *readSize becomes 0.
  std::uint32_t received = 0;
  const std::int32_t result = agent.DirectSendReadInto(length, command, kind, capacity, reply.data(), timeout, received);
  // The scan below must not run past the local buffer, which holds only capacity bytes.
  if (received > capacity) received = capacity;
  std::uint32_t kept = 0;
  while (kept < received) {
    // The increment comes before the test, so the NUL is included: 'A', 'B', 0, 'C', 'D' keeps 3
    // bytes. Without a NUL all received bytes are kept.
    if (reply[kept++] == 0) break;
  }
  if (kept != 0) std::memcpy(readBuffer, reply.data(), kept);
  *readSize = kept;
  return result;
}

std::int32_t CPosAgent::GetCounter(std::uint16_t n, std::uint32_t* value) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const VrcCmdParam params[] = {VrcCmdParam::Number("n", n)};
  // The check includes n, so an index the model lacks is refused before a session is opened.
  if (IsCommandDefined(*this, "GS_g_2", params, 1) == 0) return KRV_ERR_PARAM;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  // The handler turns the reply text into the number and always answers success, so a reply
  // without digits gives 0 in *value and no error.
  return session.Exchange("GS_g_2", params, 1, CommandOptions::WithReply(), [&](const std::uint8_t* reply, std::uint32_t length) {
    *value = ParseCounterText(reply, length);
    return KRV_SUCCESS;
  });
}

std::int32_t CPosAgent::ResetCounter(std::uint16_t n) {
  if (Port() == 0 || ModelData() == nullptr) return KRV_SUCCESS;
  const VrcCmdParam params[] = {VrcCmdParam::Number("n", n)};
  if (IsCommandDefined(*this, "GS_g_0", params, 1) == 0) return KRV_ERR_PARAM;
  CommandSession session(*this);
  if (session.Result() != KRV_SUCCESS) return session.Result();
  // No reply is requested, so a success does not confirm the counter's new value; GetCounter can
  // read it back.
  return session.Exchange("GS_g_0", params, 1, CommandOptions::NoReply());
}

} // namespace krv
