// The printer object's check-reader side: its methods behind the check-reader exports, and the
// posting of results to the check-reader notification.
#include "api/CFunctionAgent.h"

#include "api/CCallbackMicr.h"

namespace krv {

bool CFunctionAgent::PostMicrResult(std::uint64_t ticket, std::uint8_t length, const std::uint8_t* text, std::uint8_t status,
                                    std::uint8_t detail) {
  return Notifications().With<CCallbackMicr>(CCallbackSlots::Kind::Micr, [&](CCallbackMicr& notification) {
    notification.PostEvent(ticket, length, text, status, detail);
  });
}

bool CFunctionAgent::PostScannerBlock(std::uint64_t, const std::uint8_t*, std::uint64_t) { return false; }

} // namespace krv
