// What both sides share of the names of stored-image files: joining a folder and a file name,
// the characters a file name may not hold, and the length a file name may have.
#include "platform/platform.h"
#include "platform/stored_names.h"

namespace krv::platform {
namespace {

bool IsRefusedUnit(WChar unit) {
  if (unit < 0x20) return true; // control characters, NUL included
  switch (unit) {
  case '\\':
  case '/':
  case ':':
  case '*':
  case '?':
  case '"':
  case '<':
  case '>':
  case '|':
    return true;
  default:
    return false;
  }
}

} // namespace

bool CombinePath(WChar (&out)[kMaxPath], const WChar* folder, const WChar* name) {
  out[0] = 0;
  if (folder == nullptr || name == nullptr) return false;
  if (!AppendBounded(out, kMaxPath, folder) || !AppendBounded(out, kMaxPath, name)) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool names::IsPortableFileName(WStringView name) {
  if (name.size() >= kMaxPath) return false;
  if (name.empty()) return true;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (const WChar unit : name) {
    if (IsRefusedUnit(unit)) return false;
  }
  return true;
}

bool FitsFileNameLimit(WStringView fileName) {
  if (fileName.size() > kMaxFileNameUnits) return false;
  std::string utf8;
  return Utf16ToUtf8(fileName, utf8) && utf8.size() <= kMaxFileNameUnits;
}

} // namespace krv::platform
