// The one command exchange every device operation uses: the model asked whether it has the
// command variant, the port lock taken, the command built from the command-definition table,
// exchanged with the printer and its reply parsed, everything given back on every path.
//
//   CommandSession session(agent);                         // the port lock, mode 0
//   if (session.Result() != 0) return session.Result();
//   return session.Exchange("GS_I", params, 1, CommandOptions::WithReply(),
//                           [&](const std::uint8_t* reply, std::uint32_t length) { ...; return 0; });
#pragma once

#include "KrvStmApi.h"
#include "definitions/VrcCommand.h"
#include "device/CPortHandlerInterface.h"
#include "imaging/CExScanData.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace krv {

class CPosAgent;

// How long a reply is waited for unless the command says otherwise.
inline constexpr std::uint32_t kReplyTimeoutMs = 5000;

// How one command is exchanged.
struct CommandOptions {
  bool reply = false;            // a reply is read (into the agent's buffer unless replyBuffer)
  bool raw = false;              // the reply's raw bytes: its kind is asked with 0x100 added
  bool mechanical = false;       // a mechanical command: flags bit 2 beside bit 0 while offline commands run
  bool direct = false;           // real-time: straight to SendReceive, no ready-wait, the port in
                                 // exclusive mode when RunCommand takes the lock
  std::uint32_t readyWait = 0;   // how long the ready-wait may take, milliseconds
  std::uint32_t timeoutMs = 0;   // the reply's time-out
  bool ownBuffer = false;        // the reply goes into replyBuffer (which may be null with capacity 0)
  std::uint8_t* replyBuffer = nullptr; // a buffer of the operation's own
  std::uint32_t replyCapacity = 0;
  std::uint32_t rawKind = 0;     // the raw bytes also when the built command's reply kind is this one
  std::int32_t unbuildable = KRV_ERR_NOT_SUPPORT; // the result when the command cannot be built

  static CommandOptions NoReply() { return {}; }
  static CommandOptions WithReply(std::uint32_t timeoutMs = kReplyTimeoutMs) {
    CommandOptions options;
    options.reply = true;
    options.timeoutMs = timeoutMs;
    return options;
  }
  CommandOptions& Raw() { raw = true; return *this; }
  CommandOptions& Mechanical() { mechanical = true; return *this; }
  CommandOptions& Direct() { direct = true; return *this; }
  CommandOptions& ReadyWait(std::uint32_t ms) { readyWait = ms; return *this; }
  CommandOptions& Into(std::uint8_t* buffer, std::uint32_t capacity) {
    ownBuffer = true;
    replyBuffer = buffer;
    replyCapacity = capacity;
    return *this;
  }
  CommandOptions& RawFor(std::uint32_t kind) { rawKind = kind; return *this; }
  CommandOptions& IfUnbuildable(std::int32_t result) { unbuildable = result; return *this; }
};

// What an exchange did beside its result: filled before the reply is parsed, so a parser may
// read it, and also when the exchange failed.
struct ExchangeCounts {
  std::uint32_t status = 0;    // the port manager's status
  std::uint32_t written = 0;   // bytes the port took
  std::uint32_t received = 0;  // reply bytes in the buffer, never more than its capacity
  std::uint32_t replyKind = 0; // the command's reply kind as built (without 0x100)
};

// Parses a reply of `length` bytes: 0, or the operation's result code.
using ReplyParser = std::function<std::int32_t(const std::uint8_t* reply, std::uint32_t length)>;

// One device operation's hold on the port: the port lock (in exclusive mode for the real-time
// operations) for every command the operation exchanges.
class CommandSession {
public:
  // Takes the lock; mode 1 also enters exclusive mode.
  explicit CommandSession(CPosAgent& agent, std::uint32_t lockMode = 0);
  // Exchanges under a lock already held (one a check read keeps past its commands).
  CommandSession(CPosAgent& agent, std::unique_ptr<CPortLock> held);
  CommandSession(const CommandSession&) = delete;
  CommandSession& operator=(const CommandSession&) = delete;

  // 0, or -340, -1000 or -80 when the lock could not be taken (nothing may then be sent).
  std::int32_t Result() const { return lock_->Result(); }
  // The port manager's status of the lock (0 when it was taken).
  std::uint32_t LockStatus() const { return lock_->Status(); }

  // Builds and exchanges one command and parses its reply: the mapped port-manager status,
  // -100 when the command cannot be built (nothing is sent), or what `parse` answers.
  std::int32_t Exchange(const char* key, const VrcCmdParam* params, std::uint32_t count, const CommandOptions& options,
                        const ReplyParser& parse = {}, ExchangeCounts* counts = nullptr);
  // An optional command: exchanged as Exchange does when the model defines the variant, else 0
  // and nothing sent.
  std::int32_t ExchangeIfDefined(const char* key, const VrcCmdParam* params, std::uint32_t count,
                                 const CommandOptions& options);
  // Exchanges bytes of the caller's own, sent as they are with flags 0 (direct input and
  // output), asking for a reply of `replyKind`.
  std::int32_t ExchangeBytes(const std::uint8_t* data, std::uint32_t length, std::uint32_t replyKind,
                             const CommandOptions& options, const ReplyParser& parse = {}, ExchangeCounts* counts = nullptr);
  // A port-manager control call made while the lock is held: its mapped status.
  std::int32_t Control(std::uint32_t code, const void* in = nullptr, std::uint64_t inLength = 0);
  std::int32_t ControlValue(std::uint32_t code, std::uint32_t value) { return Control(code, &value, sizeof value); }

  // Hands the lock on still held (a check read or scan parks it until its data came).
  std::unique_ptr<CPortLock> TakeLock() { return std::move(lock_); }

private:
  std::int32_t Send(const std::uint8_t* data, std::uint32_t length, std::uint32_t kind, std::uint16_t flags,
                    const CommandOptions& options, const ReplyParser& parse, ExchangeCounts& counts);

  CPosAgent& agent_;
  std::unique_ptr<CPortLock> lock_;
};

// Whether the agent's model defines the command variant (0 when it does not).
std::uint32_t IsCommandDefined(const CPosAgent& agent, const char* key, const VrcCmdParam* params, std::uint32_t count);

// The whole shape for an operation of one command: nothing (0) without a port or model data,
// -100 when the model lacks the variant, then a session and the exchange. `exchanged`, when
// given, is set once the lock was had and the exchange is made, whatever it answers.
std::int32_t RunCommand(CPosAgent& agent, const char* key, const VrcCmdParam* params, std::uint32_t count,
                        const CommandOptions& options, const ReplyParser& parse = {}, bool* exchanged = nullptr);

// The result of a refused lock that a check read, scan or re-read keeps past its exchange: -340
// without a port manager, -1000 for any other status.
std::int32_t HeldLockRefusal(const CPortLock& lock);

// Parks `lock`, held, for the read `ticket` until its data came; whoever ends the read gives it
// back. 0, or -80 when the read had already ended (the lock is then given back at once).
std::int32_t ParkHeldLock(CExScanData& scan, CExScanData::Read read, CExScanData::Ticket ticket,
                          std::unique_ptr<CPortLock> lock);

// The port lock a scan keeps until its data came: taken and parked for the read `ticket` before
// anything is sent. 0, -340 or -1000 when the lock is refused, or -80 as ParkHeldLock.
std::int32_t ParkReadLock(CPosAgent& agent, CExScanData& scan, CExScanData::Read read, CExScanData::Ticket ticket);

} // namespace krv
