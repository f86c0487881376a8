#include "trace/TraceFormat.h"

#include <iterator>

namespace krv {
namespace {

// Writes into a fixed buffer and silently drops what does not fit.
class LineWriter {
public:
  LineWriter(WChar* out, std::size_t capacity) : out_(out), limit_(capacity == 0 ? 0 : capacity - 1) {}

  bool Full() const { return length_ >= limit_; }
  void Put(WChar unit) {
    if (length_ < limit_) out_[length_++] = unit;
  }
  void Repeat(WChar unit, std::size_t count) {
    for (std::size_t i = 0; i < count && !Full(); ++i) Put(unit);
  }
  std::size_t Room() const { return limit_ - length_; }
  std::size_t Finish() {
    out_[length_] = 0;
    return length_;
  }

private:
  WChar* out_;
  std::size_t limit_;
  std::size_t length_ = 0;
};

struct Spec {
  bool leftAlign = false;
  bool zeroPad = false;
  std::size_t width = 0;
  bool hasPrecision = false;
  std::size_t precision = 0;
};

constexpr WChar kNull[] = KRV_W("(null)");

// Pads `body` (count units) to the spec's width.
void PutPadded(LineWriter& w, const Spec& spec, const WChar* body, std::size_t count, bool zeroPadAllowed) {
  const std::size_t pad = spec.width > count ? spec.width - count : 0;
  if (!spec.leftAlign) w.Repeat(zeroPadAllowed && spec.zeroPad ? WChar('0') : WChar(' '), pad);
  for (std::size_t i = 0; i < count; ++i) w.Put(body[i]);
  if (spec.leftAlign) w.Repeat(WChar(' '), pad);
}

void PutWideText(LineWriter& w, const Spec& spec, const WChar* text) {
  if (text == nullptr) text = kNull;
  std::size_t count = 0;
  const std::size_t cap = spec.hasPrecision ? spec.precision : static_cast<std::size_t>(-1);
  while (count < cap && text[count] != 0) ++count;
  PutPadded(w, spec, text, count, false);
}

void PutNarrowText(LineWriter& w, const Spec& spec, const char* text) {
  if (text == nullptr) {
    PutWideText(w, spec, kNull);
    return;
  }
  // Converted on the stack first; nothing longer than the line can ever be printed. The text is
  // read only as far as the precision and the line let it print: it need not end within them.
  WChar wide[2048];
  std::size_t take = w.Room() < std::size(wide) ? w.Room() : std::size(wide);
  if (spec.hasPrecision && spec.precision < take) take = spec.precision;
  const std::size_t units = platform::AnsiToWideInto(text, static_cast<std::size_t>(-1), wide, take);
  PutPadded(w, spec, wide, units, false);
}

void PutNumber(LineWriter& w, const Spec& spec, std::uint64_t magnitude, bool negative, unsigned base, bool upper,
               std::size_t minDigits) {
  WChar digits[24];
  std::size_t n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = static_cast<WChar>(set[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0 && n < sizeof digits / sizeof digits[0]);
  // A precision of 0 with the value 0 prints no digit, as the C runtime does.
  if (spec.hasPrecision && spec.precision == 0 && n == 1 && digits[0] == WChar('0')) n = 0;
  while (n < minDigits && n < sizeof digits / sizeof digits[0]) digits[n++] = WChar('0');
  WChar body[26];
  std::size_t count = 0;
  if (negative) body[count++] = WChar('-');
  while (n > 0) body[count++] = digits[--n];
  // A precision turns zero padding off (C runtime rule); otherwise zeros go after the sign.
  if (spec.zeroPad && !spec.leftAlign && !spec.hasPrecision && spec.width > count) {
    std::size_t i = 0;
    if (negative) {
      w.Put(WChar('-'));
      i = 1;
    }
    w.Repeat(WChar('0'), spec.width - count);
    for (; i < count; ++i) w.Put(body[i]);
    return;
  }
  PutPadded(w, spec, body, count, false);
}

} // namespace

std::size_t FormatTrace(WChar* out, std::size_t capacity, const WChar* format, const TraceArg* args, std::size_t argCount) {
  LineWriter w(out, capacity);
  if (capacity == 0 || out == nullptr) return 0;
  if (format == nullptr) return w.Finish();
  std::size_t next = 0;
  auto take = [&]() -> const TraceArg* { return next < argCount ? &args[next++] : nullptr; };

  for (const WChar* p = format; *p != 0 && !w.Full(); ++p) {
    if (*p != WChar('%')) {
      w.Put(*p);
      continue;
    }
    const WChar* start = p;
    ++p;
    if (*p == WChar('%')) {
      w.Put(WChar('%'));
      continue;
    }
    Spec spec;
    for (;; ++p) {
      if (*p == WChar('-')) spec.leftAlign = true;
      else if (*p == WChar('0')) spec.zeroPad = true;
      else if (*p == WChar('+') || *p == WChar(' ') || *p == WChar('#')) continue;
      else break;
    }
    while (*p >= WChar('0') && *p <= WChar('9')) spec.width = spec.width * 10 + static_cast<std::size_t>(*p++ - WChar('0'));
    if (*p == WChar('.')) {
      spec.hasPrecision = true;
      ++p;
      while (*p >= WChar('0') && *p <= WChar('9')) spec.precision = spec.precision * 10 + static_cast<std::size_t>(*p++ - WChar('0'));
    }
    // Size prefixes (l, h, I64, ll) change nothing: every value arrives with its own width.
    while (*p == WChar('l') || *p == WChar('h') || *p == WChar('I') || *p == WChar('6') || *p == WChar('4')) ++p;
    if (spec.width > 2047) spec.width = 2047;
    if (spec.precision > 2047) spec.precision = 2047;

    const TraceArg* arg = nullptr;
    switch (*p) {
    case WChar('s'):
    case WChar('S'):
      // The argument's own type decides how its text is read ("%s" is meant for wide text,
      // "%S" for 8-bit text): a mismatch must never read memory the wrong way.
      arg = take();
      if (arg != nullptr && arg->kind == TraceArg::Kind::WideText) {
        PutWideText(w, spec, static_cast<const WChar*>(arg->text));
      } else if (arg != nullptr && arg->kind == TraceArg::Kind::NarrowText) {
        PutNarrowText(w, spec, static_cast<const char*>(arg->text));
      } else {
        PutWideText(w, spec, nullptr);
      }
      break;
    case WChar('d'):
    case WChar('i'): {
      arg = take();
      const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(arg ? arg->bits : 0));
      const bool negative = value < 0;
      const std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value)) : static_cast<std::uint64_t>(value);
      PutNumber(w, spec, magnitude, negative, 10, false, spec.hasPrecision ? spec.precision : 1);
      break;
    }
    case WChar('u'):
    case WChar('x'):
    case WChar('X'): {
      arg = take();
      const std::uint32_t value = static_cast<std::uint32_t>(arg ? arg->bits : 0);
      const unsigned base = *p == WChar('u') ? 10 : 16;
      PutNumber(w, spec, value, false, base, *p == WChar('X'), spec.hasPrecision ? spec.precision : 1);
      break;
    }
    case WChar('p'): {
      arg = take();
      Spec fixed;
      PutNumber(w, fixed, arg ? arg->bits : 0, false, 16, true, 16);
      break;
    }
    case WChar('c'): {
      arg = take();
      w.Put(static_cast<WChar>(arg ? arg->bits : 0));
      break;
    }
    default:
      // Not a conversion this formatter knows: print it as written.
      for (const WChar* q = start; q <= p && *q != 0; ++q) w.Put(*q);
      if (*p == 0) return w.Finish();
      break;
    }
  }
  return w.Finish();
}

} // namespace krv
