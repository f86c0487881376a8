// The named data-file commands of a printer object: the data file read in the C runtime's text
// mode by a reader of the library's own (the same on every target), each line turned into a
// named command, and the commands looked up by name.
//
// A line is "name=value": the name is the text before the first '=', as it stands (at most 33
// characters); the value is read as quoted text copied byte for byte and pairs of hexadecimal
// digits each followed by one separator ("1D 56 00", "\"ABC\" 0A"), at most 10240 bytes. A '#'
// ends the line. A line without '=', or with '=' first or last, is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace krv {

// The line buffer a data file is read through: a line and its terminating NUL fit in it.
inline constexpr std::size_t kDataFileLineBuffer = 30759;
inline constexpr std::size_t kDataFileMaxName = 33;
inline constexpr std::size_t kDataFileMaxBytes = 10240;

// Reads bytes the way the C runtime's text mode does: a CR LF pair reads as one LF and a Ctrl-Z
// byte ends the text. The source answers up to `capacity` bytes, 0 at its end.
class TextModeReader {
public:
  using Source = std::function<std::size_t(std::uint8_t* buffer, std::size_t capacity)>;
  explicit TextModeReader(Source source) : source_(std::move(source)) {}

  // The next unit, as fgets reads it into a buffer of `bufferSize` bytes: a line with its LF,
  // or as much of a longer line as fits beside the terminator. False at the end of the text.
  bool NextUnit(std::string& unit, std::size_t bufferSize = kDataFileLineBuffer);
  // Whether the text has ended (nothing more can be read).
  bool AtEnd();

private:
  int Peek();
  int Take();
  int RawPeek();
  void Fill();

  Source source_;
  std::uint8_t chunk_[4096] = {};
  std::size_t chunkLength_ = 0;
  std::size_t chunkAt_ = 0;
  bool sourceDone_ = false;
  bool ended_ = false;
};

// What one line of a data file gives.
enum class DataFileLine {
  Ignored, // no command on it
  Command, // `name` and `bytes` hold a command
  Refused, // the line breaks a limit: a name over 33 characters, over 10240 bytes, a quoted
           // text without its closing quote, a NUL byte
};
DataFileLine ParseDataFileLine(std::string_view line, std::string& name, std::vector<std::uint8_t>& bytes);

// One named command: its bytes, 0 to 10240 of them.
struct DataFileEntry {
  std::vector<std::uint8_t> bytes;
};

// The named commands of one printer object. Commands are only added; a name once defined keeps
// its bytes. Safe to use from several threads.
class DataFileCommands {
public:
  // Adds the command of one line: 0 when the line was ignored or its command entered, -90 when
  // the line is refused or its name is already defined.
  std::int32_t AddLine(std::string_view line);
  // Reads a whole data file: each unit goes to AddLine, and the first -90 ends the reading
  // (the commands of the lines before it stay). A line that does not fit the line buffer is
  // refused too. 0 when the text ends.
  std::int32_t Load(TextModeReader& reader);
  // Load over the bytes of a file (read in pieces, writing by others denied while it is open);
  // -90 when it cannot be opened.
  std::int32_t LoadFile(const WChar* path);

  // A copy of the command's bytes; false when no command has that name (compared exactly).
  bool Find(std::string_view name, std::vector<std::uint8_t>& bytes) const;
  void Clear();
  std::size_t Count() const;

private:
  mutable platform::CriticalSection lock_;
  std::map<std::string, DataFileEntry, std::less<>> entries_;
};

} // namespace krv
