// The data-file reader on its own: the grammar of a line, the text mode the file is read in,
// and the named-command map's rules.
#include "api/DataFileCommands.h"

#include "KrvStmApi.h"

#include <gtest/gtest.h>

#include <cstring>

namespace krv {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct LineCase {
  const char* what;
  std::string line;
  DataFileLine kind;
  std::string name;
  Bytes bytes;
};

TEST(DataFileLineGrammar, ValuesNamesAndComments) {
  const LineCase cases[] = {
      // The value forms.
      {"pairs with blanks", "A=1D 56 00\n", DataFileLine::Command, "A", {0x1D, 0x56, 0x00}},
      {"any separator", "A=1D,56,00\n", DataFileLine::Command, "A", {0x1D, 0x56, 0x00}},
      {"no separators: every third character is skipped", "A=1D5600\n", DataFileLine::Command, "A", {0x1D, 0x60}},
      {"a blank first: the pair is blank and 4", "A= 41\n", DataFileLine::Command, "A", {0x04}},
      {"quoted text then a pair", "A=\"ABC\" 0A\n", DataFileLine::Command, "A", {0x41, 0x42, 0x43, 0x0A}},
      {"quoted text without the blank", "A=\"AB\"0A\n", DataFileLine::Command, "A", {0x41, 0x42, 0x0A}},
      {"nothing but the line feed: no bytes", "A=\n", DataFileLine::Command, "A", {}},
      {"the last line without a line feed", "A=1D", DataFileLine::Command, "A", {0x1D}},
      {"a lone last character", "A=1D 5", DataFileLine::Command, "A", {0x1D}},
      // Pairs read as strtoul reads them on their own.
      {"a sign", "A=-1 +F\n", DataFileLine::Command, "A", {0xFF, 0x0F}},
      {"a prefix with no digit after it", "A=0x\n", DataFileLine::Command, "A", {0x00}},
      {"no digit at all", "A=zz GG\n", DataFileLine::Command, "A", {0x00, 0x00}},
      // Names.
      {"blanks belong to the name", " A =01\n", DataFileLine::Command, " A ", {0x01}},
      {"33 characters", std::string(33, 'N') + "=01\n", DataFileLine::Command, std::string(33, 'N'), {0x01}},
      {"34 characters", std::string(34, 'N') + "=01\n", DataFileLine::Refused, "", {}},
      {"only the first equal sign splits", "A=B=01\n", DataFileLine::Command, "A", {0x0B, 0x01}},
      // Comments and lines without a command.
      {"a comment ends the line", "A=01 # 02\n", DataFileLine::Command, "A", {0x01}},
      {"also inside quotes", "A=\"x#y\"\n", DataFileLine::Refused, "", {}},
      {"a comment right after the equal sign", "A=# note\n", DataFileLine::Ignored, "", {}},
      {"an equal sign first", "=01\n", DataFileLine::Ignored, "", {}},
      {"no equal sign", "just text\n", DataFileLine::Ignored, "", {}},
      {"an empty line", "\n", DataFileLine::Ignored, "", {}},
      {"an equal sign last, no line feed", "A=", DataFileLine::Ignored, "", {}},
      // Limits and what cannot be a command.
      {"10240 bytes", "A=\"" + std::string(10240, 'x') + "\"\n", DataFileLine::Command, "A", Bytes(10240, 'x')},
      {"10241 bytes quoted", "A=\"" + std::string(10241, 'x') + "\"\n", DataFileLine::Refused, "", {}},
      {"10241 bytes in two texts", "A=\"" + std::string(10000, 'x') + "\" \"" + std::string(241, 'y') + "\"\n",
       DataFileLine::Refused, "", {}},
      {"an unterminated quote", "A=\"abc\n", DataFileLine::Refused, "", {}},
      {"a NUL byte", std::string("A=01\0" "02\n", 8), DataFileLine::Refused, "", {}},
      {"a NUL byte in the comment counts for nothing", std::string("A=01 #\0\n", 8), DataFileLine::Command, "A", {0x01}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "old";
    Bytes bytes = {0x99};
    EXPECT_EQ(ParseDataFileLine(c.line, name, bytes), c.kind);
    if (c.kind == DataFileLine::Command) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

TEST(DataFileLineGrammar, TenThousandPairsFitAndOneMoreDoesNot) {
  std::string pairs;
  for (int i = 0; i < 10240; ++i) pairs += "7F ";
  std::string name;
  Bytes bytes;
  EXPECT_EQ(ParseDataFileLine("A=" + pairs + "\n", name, bytes), DataFileLine::Command);
  EXPECT_EQ(bytes.size(), 10240u);
  EXPECT_EQ(ParseDataFileLine("A=" + pairs + "7F\n", name, bytes), DataFileLine::Refused);
}

// A reader over text in memory, handed out in pieces of `piece` bytes.
TextModeReader ReaderOver(const std::string& text, std::size_t piece = 4096) {
  auto at = std::make_shared<std::size_t>(0);
  return TextModeReader([text, piece, at](std::uint8_t* buffer, std::size_t capacity) {
    const std::size_t n = std::min({piece, capacity, text.size() - *at});
    std::memcpy(buffer, text.data() + *at, n);
    *at += n;
    return n;
  });
}

std::vector<std::string> Units(TextModeReader reader, std::size_t bufferSize = kDataFileLineBuffer) {
  std::vector<std::string> units;
  std::string unit;
  while (reader.NextUnit(unit, bufferSize)) units.push_back(unit);
  return units;
}

TEST(DataFileTextMode, LinesAsTheRuntimeReadsThemInTextMode) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(Units(ReaderOver("A=1\r\nB=2\r\n")), (Lines{"A=1\n", "B=2\n"}));
  EXPECT_EQ(Units(ReaderOver("A=1\rB=2")), (Lines{"A=1\rB=2"})) << "a lone CR stays";
  EXPECT_EQ(Units(ReaderOver("A=1\r\nB=2\x1A" "C=3\n")), (Lines{"A=1\n", "B=2"})) << "Ctrl-Z ends the file";
  EXPECT_EQ(Units(ReaderOver("")), Lines{});
  // A CR LF split across two pieces of the file is still one line feed.
  EXPECT_EQ(Units(ReaderOver("A=1\r\nB=2\r\n", 4)), (Lines{"A=1\n", "B=2\n"}));
  // A line longer than the buffer comes in pieces that fill it.
  EXPECT_EQ(Units(ReaderOver("ABCDEFG\nH\n"), 4), (Lines{"ABC", "DEF", "G\n", "H\n"}));
}

TEST(DataFileCommandMap, LoadKeepsWhatCameBeforeARefusal) {
  DataFileCommands commands;
  TextModeReader reader = ReaderOver("ONE=01\nTWO=02\nONE=03\nFOUR=04\n");
  EXPECT_EQ(commands.Load(reader), KRV_ERR_PARAM);
  EXPECT_EQ(commands.Count(), 2u);
  Bytes bytes;
  ASSERT_TRUE(commands.Find("ONE", bytes));
  EXPECT_EQ(bytes, Bytes{0x01}) << "a name keeps its first bytes";
  EXPECT_FALSE(commands.Find("FOUR", bytes));
  EXPECT_FALSE(commands.Find("one", bytes));

  // A line that does not fit the line buffer is refused, not read as lines of its own.
  DataFileCommands other;
  TextModeReader huge = ReaderOver("A=01\nB=02 #" + std::string(kDataFileLineBuffer, '=') + "\nC=03\n");
  EXPECT_EQ(other.Load(huge), KRV_ERR_PARAM);
  EXPECT_EQ(other.Count(), 1u);
  // But a last line that just fills the buffer, with nothing after it, is read.
  DataFileCommands last;
  TextModeReader full = ReaderOver("A=01 #" + std::string(kDataFileLineBuffer - 7, 'x'));
  EXPECT_EQ(last.Load(full), KRV_SUCCESS);
  EXPECT_EQ(last.Count(), 1u);
  last.Clear();
  EXPECT_EQ(last.Count(), 0u);
}

} // namespace
} // namespace krv
