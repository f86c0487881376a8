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

// Points the trace stand-in at a new, empty file for the life of this object, through the
// stand-in's own entry point for tests (never the environment, which threads of the library may
// be reading). It points each loaded instance the library uses: the staged one, and the one in
// the program-files folder of the moment where that is another file (a copy, on Windows).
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
  // Points the stand-in loaded from `library` (a copy of its own) at this file too.
  void AlsoFrom(const std::string& library) const;

private:
  std::string path_;
  std::string previous_; // the capture's file before this one, "" for the environment's

};

// Points the trace stand-in that the library under test loaded just now at the newest capture's
// file, where that stand-in is a copy of its own (Windows). ApiLibrary calls it after each load.
void PointLoadedTraceAtCapture();

// UTF-16 test text from UTF-8.
WString W(const std::string& text);
// The staged program-files folder and a file below it, in the library's path form.
WString StagedPath(const std::string& relative);

} // namespace krv::test
