// The check-reader results as the printer sends them: the check-text event and the reply of a
// retransmission, each read within its length.
#include "device/CheckReaderData.h"
#include "support/CodePageSample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv {
namespace {

// Splits each 16-bit unit into two bytes, low byte first, the form in which the event carries its
// status, detail and characters: Units({0x40, 'A'}) gives the bytes 40 00 41 00.
std::vector<std::uint8_t> Units(const std::vector<std::uint16_t>& units) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::string TextOf(const CheckText& t) { return std::string(reinterpret_cast<const char*>(t.text), t.length); }

// The first unit is the status: bit 0x40 marks a cut text and is cleared in the result, bit 0x08
// announces a detail unit. With a detail the text starts after the 0x1F separator, so {0x48, 0x12,
// 'x', 0x1F, '9', '8', 0} reads as status 0x08, detail 0x12 and text "98"; without the separator
// the event is refused.
TEST(CheckTextEvent, Payloads) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
    bool posted;
    std::uint8_t status, detail;
    std::string text;
  } const cases[] = {
      {"text after the status", Units({0x00, '1', '2', '3', 0}), true, 0x00, 0, "123"},
      {"cut bit cleared, text to the end", Units({0x40, 'A', 'B'}), true, 0x00, 0, "AB"},
      {"detail and separator", Units({0x48, 0x12, 'x', 0x1F, '9', '8', 0}), true, 0x08, 0x12, "98"},
      {"detail without separator", Units({0x08, 0x12, '9', '8'}), false, 0, 0, ""},
      {"detail flag with one unit", Units({0x08}), false, 0, 0, ""},
      {"empty payload", {}, false, 0, 0, ""},
      {"one byte", {0x00}, false, 0, 0, ""},
      {"odd byte left over", [] { auto p = Units({0x00, 'Z'}); p.push_back(0x41); return p; }(), true, 0x00, 0, "Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckText out;
    EXPECT_EQ(ParseCheckTextEvent(c.payload.data(), c.payload.size(), out), c.posted);
    // After a refusal the contents of out are left unchecked, so callers cannot count on them.
    if (!c.posted) continue;
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(TextOf(out), c.text);
  }
}

TEST(CheckTextEvent, TextLongerThan255CharactersIsDropped) {
  std::vector<std::uint16_t> units{0x00};
  // No zero unit follows the 255 characters, so the text ends with the payload.
  units.insert(units.end(), 255, '7');
  std::vector<std::uint8_t> payload = Units(units);
  CheckText out;
  EXPECT_TRUE(ParseCheckTextEvent(payload.data(), payload.size(), out));
  EXPECT_EQ(out.length, 255);
  // The 256th character goes in as raw bytes, low byte first like the output of Units.
  payload.push_back('7');
  payload.push_back(0);
  EXPECT_FALSE(ParseCheckTextEvent(payload.data(), payload.size(), out));
}

TEST(CheckTextEvent, CharactersTheCodePageLacksShowAsItsDefaultCharacter) {
  const test::CodePageLine line = test::CodePageSampleLine();
  std::vector<std::uint16_t> units{0x00};
  units.insert(units.end(), line.wide.begin(), line.wide.end());
  units.push_back(0);
  const std::vector<std::uint8_t> payload = Units(units);
  CheckText out;
  ASSERT_TRUE(ParseCheckTextEvent(payload.data(), payload.size(), out)) << "the line is posted, not dropped";
  EXPECT_EQ(TextOf(out), line.ansi);
}

// Replies hold single bytes, not 16-bit units, after a header of one byte (0x5F) or two (0x37,
// 0x00). Status and detail follow as in the event, but a missing separator is accepted here and
// gives an empty text.
TEST(Retransmission, Replies) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reply;
    bool ok;
    std::uint8_t status, detail;
    std::string text;
  } const cases[] = {
      {"one-byte header, detail", {0x5F, 0x48, 0x12, 0x41, 0x42, 0x1F, '1', '2', '3', '4', 0x00}, true, 0x08, 0x12, "1234"},
      {"two-byte header", {0x37, 0x00, 0x00, '5', '6', 0x00}, true, 0x00, 0, "56"},
      {"detail without separator", {0x5F, 0x08, 0x12, 'x', 'y'}, true, 0x08, 0x12, ""},
      {"text to the reply's end", {0x5F, 0x00, '8', '9'}, true, 0x00, 0, "89"},
      {"header only", {0x5F}, false, 0, 0, ""},
      {"two-byte header only", {0x01, 0x02}, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Retransmission out;
    EXPECT_EQ(ParseRetransmission(c.reply.data(), static_cast<std::uint32_t>(c.reply.size()), out), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.text), out.length), c.text);
  }
}

// Unlike the event, an overlong text is not refused: 241 characters pass unchanged, and with a
// 242nd the length stays 241 while bit 0x40 appears in the status, though the reply's own status
// byte is 0x00.
TEST(Retransmission, TextOf242CharactersIsCutWithTheCutBit) {
  std::vector<std::uint8_t> reply{0x5F, 0x00};
  reply.insert(reply.end(), 241, '3');
  Retransmission out;
  ASSERT_TRUE(ParseRetransmission(reply.data(), static_cast<std::uint32_t>(reply.size()), out));
  EXPECT_EQ(out.length, 241u);
  EXPECT_EQ(out.status, 0x00);
  reply.push_back('3');
  ASSERT_TRUE(ParseRetransmission(reply.data(), static_cast<std::uint32_t>(reply.size()), out));
  EXPECT_EQ(out.length, 241u);
  EXPECT_EQ(out.status, 0x40);
}

} // namespace
} // namespace krv
