// Constants and character tests shared by the parser's source files.
#pragma once

#include <cstdint>

namespace pxp_detail {

// The end-of-input mark: what the cursor reads once the stream is exhausted, and what a zero
// byte or a byte that breaks UTF-8 is replaced with.
inline constexpr unsigned char kEndMark = 0x1A;

// Document states.
inline constexpr int kStateProlog = 0;      // before the root element
inline constexpr int kStateRoot = 1;        // inside the root element
inline constexpr int kStateAfterRoot = 2;   // after the root element
inline constexpr int kStateDeclaration = 3; // the XML declaration is expected

inline bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace pxp_detail
