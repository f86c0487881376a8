// The formatter of trace lines. Format strings follow the Windows C runtime's wide formatting:
//   %s   a wide (UTF-16) string          %S   an 8-bit string in the ANSI code page
//   %X %x %d %u   a 32-bit value (a 64-bit value contributes its low 32 bits)
//   %p   a pointer as sixteen upper-case hexadecimal digits
// with the flags '-' and '0', a width and a precision ("%.9s" prints at most nine characters,
// "%.8X" at least eight digits). A null string prints as "(null)". The formatter never
// allocates and never writes past the buffer it is given.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace krv {

// One argument of a trace line, captured with its type so that no C varargs are involved.
struct TraceArg {
  enum class Kind : std::uint8_t { Integer, Pointer, WideText, NarrowText };
  Kind kind;
  std::uint64_t bits;  // the value of an integer, or the address of a pointer or string
  const void* text;    // the string of WideText / NarrowText

  template <typename T>
  static TraceArg From(T value) {
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<V, WChar*> || std::is_same_v<V, const WChar*>) {
      return {Kind::WideText, AddressOf(value), value};
    } else if constexpr (std::is_same_v<V, char*> || std::is_same_v<V, const char*> ||
                         std::is_same_v<V, unsigned char*> || std::is_same_v<V, const unsigned char*>) {
      // A string keeps its address as well, for "%p" and the 32-bit conversions.
      return {Kind::NarrowText, AddressOf(value), value};
    } else if constexpr (std::is_pointer_v<V> || std::is_null_pointer_v<V>) {
      return {Kind::Pointer, AddressOf(value), nullptr};
    } else if constexpr (std::is_enum_v<V>) {
      return {Kind::Integer, static_cast<std::uint64_t>(static_cast<std::underlying_type_t<V>>(value)), nullptr};
    } else {
      static_assert(std::is_integral_v<V>, "trace arguments are integers, pointers or strings");
      // Signed values are widened with their sign, so the low 32 bits are the value's own.
      return {Kind::Integer, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), nullptr};
    }
  }

private:
  template <typename P>
  static std::uint64_t AddressOf(P pointer) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
  }
};

// Formats into `out` (capacity units, terminator included). Output that does not fit is cut
// to capacity - 1 units and terminated. Returns the number of units written, terminator
// excluded.
std::size_t FormatTrace(WChar* out, std::size_t capacity, const WChar* format, const TraceArg* args, std::size_t argCount);

} // namespace krv
