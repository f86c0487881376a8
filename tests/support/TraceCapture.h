// Reads back what the trace-library stand-in wrote: each test points it at a file of its own.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace krv::test {

struct TraceRecord {
  std::string tag;
  std::string text; // the line's text, or for a data record "<length>:<sep><hex>..."
};

// Points the trace stand-in at a new, empty file for the life of this object.
class TraceCapture {
public:
  TraceCapture();
  ~TraceCapture();
  std::vector<TraceRecord> Records() const;
  // The records' texts alone (data records as "<length>:...").
  std::vector<std::string> Lines() const;
  // How many of them are entry ("-> ") or exit ("<- ") lines.
  std::size_t CallLines() const;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// UTF-16 test text from UTF-8.
WString W(const std::string& text);
// The staged program-files folder and a file below it, in the library's path form.
WString StagedPath(const std::string& relative);

} // namespace krv::test
