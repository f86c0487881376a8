// The process-wide extended-scanner settings.
#pragma once

#include <atomic>
#include <cstdint>

namespace krv {

struct XscnSettings {
  std::atomic<std::uint32_t> enabled{0};
  std::atomic<std::uint32_t> storeToFile{0};
};

extern XscnSettings g_XscnSettings;

} // namespace krv
