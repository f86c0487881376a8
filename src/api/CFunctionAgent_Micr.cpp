// The printer object's check-reader side: posting results to the check-reader notification.
#include "api/CFunctionAgent.h"

namespace krv {

void CFunctionAgent::PostMicrResult(std::uint64_t, std::uint8_t, const std::uint8_t*, std::uint8_t, std::uint8_t) {}
void CFunctionAgent::PostScannerBlock(std::uint64_t, const std::uint8_t*, std::uint64_t) {}

} // namespace krv
