// Notification targets that do nothing, for the tables that register every kind: each export
// table needs a function of each form to pass, and none of them looks at what it is called with.
#pragma once

#include "KrvStmApi.h"

#include <cstdint>

namespace krv::test::idle {

inline int KRV_CALLBACK OnStatus(std::uint32_t) { return 0; }
inline int KRV_CALLBACK OnStatusEx(std::uint32_t, char*) { return 0; }
inline int KRV_CALLBACK OnInk(std::uint16_t) { return 0; }
inline int KRV_CALLBACK OnInkEx(std::uint16_t, char*) { return 0; }
inline int KRV_CALLBACK OnPresenter(std::uint8_t) { return 0; }
inline int KRV_CALLBACK OnPresenterEx(std::uint8_t, char*) { return 0; }
inline int KRV_CALLBACK OnBatteryEx(std::uint8_t, std::uint8_t, char*) { return 0; }
inline int KRV_CALLBACK OnReadBack() { return 0; }
inline int KRV_CALLBACK OnReadBackEx(char*) { return 0; }

} // namespace krv::test::idle
