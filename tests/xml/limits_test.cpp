// Every fixed limit at its edge and just past it, and the splitting of long text, comments and
// CDATA sections into several events.
#include <gtest/gtest.h>

#include "xml_test_support.h"

namespace {

using xmltest::Events;

std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string Nested(std::size_t depth) { return Repeat("<e>", depth) + Repeat("</e>", depth); }

// The last word of an event stream: "end" or the error.
std::string Outcome(const std::string& document) {
  // Looks for "error" from the back, so the documents passed in must not contain that word
  // themselves. Otherwise the part after the last space is returned: "<a> </a> end" gives "end".
  const std::string events = Events(document);
  const std::size_t error = events.rfind("error");
  return error == std::string::npos ? events.substr(events.rfind(' ') + 1) : events.substr(error);
}

TEST(XmlLimits, ElementDepth) {
  EXPECT_EQ(Outcome(Nested(100)), "end");
  EXPECT_EQ(Outcome(Nested(101)), "error 6");
}

TEST(XmlLimits, ElementNameAndPrefix) {
  const std::string n64(64, 'n');
  EXPECT_EQ(Outcome("<" + n64 + "/>"), "end");
  // One byte more than the 64 a local name may have.
  EXPECT_EQ(Outcome("<" + n64 + "n/>"), "error 6");
  const std::string p16(16, 'p');
  EXPECT_EQ(Outcome("<" + p16 + ":a xmlns:" + p16 + "='u'/>"), "end");
  // The prefix is not declared either, which alone would be error 1; the length limit is hit
  // first.
  EXPECT_EQ(Outcome("<" + p16 + "p:a/>"), "error 6");
  EXPECT_EQ(Outcome("<p:" + p16 + "p:a/>"), "error 1"); // a second, over-long prefix
  // Prefix and local name have separate limits, so a full name of 16 + 1 + 64 = 81 bytes passes.
  EXPECT_EQ(Outcome("<" + p16 + ":" + n64 + " xmlns:" + p16 + "='u'/>"), "end");
}

// Numbers the names, since a repeated attribute name would fail with error 1 before the limit is
// reached. Attributes(2) gives "<a a0='' a1=''/>".
std::string Attributes(std::size_t count) {
  std::string s = "<a";
  for (std::size_t i = 0; i < count; ++i) s += " a" + std::to_string(i) + "=''";
  return s + "/>";
}

TEST(XmlLimits, AttributesPerTag) {
  EXPECT_EQ(Outcome(Attributes(32)), "end");
  EXPECT_EQ(Outcome(Attributes(33)), "error 6");
}

// The names of one tag share 512 bytes, and each takes its length plus a terminating zero. A
// single name can therefore have 511 bytes at most.
TEST(XmlLimits, AttributeNameStorageCountsTheNuls) {
  // Two names: 300 + 1 and k + 1 bytes.
  const std::string first(300, 'f');
  auto document = [&](std::size_t k) { return "<a " + first + "='' " + std::string(k, 's') + "=''/>"; };
  EXPECT_EQ(Outcome(document(210)), "end");     // 301 + 211 = 512
  EXPECT_EQ(Outcome(document(211)), "error 6"); // 513
  EXPECT_EQ(Outcome("<a " + std::string(511, 'n') + "=''/>"), "end");
  EXPECT_EQ(Outcome("<a " + std::string(512, 'n') + "=''/>"), "error 6");
}

// The values of one tag share 1024 bytes in the same way, the zeros included.
TEST(XmlLimits, AttributeValueStorageCountsTheNuls) {
  auto document = [&](std::size_t k) { return "<a x='" + std::string(600, 'v') + "' y='" + std::string(k, 'w') + "'/>"; };
  EXPECT_EQ(Outcome(document(422)), "end");     // 601 + 423 = 1024
  EXPECT_EQ(Outcome(document(423)), "error 6"); // 1025
  // References are counted byte by byte too.
  EXPECT_EQ(Outcome("<a x='" + Repeat("&#x10000;", 255) + "'/>"), "end"); // 1020 + 1
  // Each reference becomes four UTF-8 bytes, so 256 of them need 1024 + 1.
  EXPECT_EQ(Outcome("<a x='" + Repeat("&#x10000;", 256) + "'/>"), "error 6");
  // The reference counts as the one byte it stands for, not the four it is written with: 1022 + 1
  // + 1 = 1024.
  EXPECT_EQ(Outcome("<a x='" + std::string(1022, 'v') + "&lt;'/>"), "end");
  EXPECT_EQ(Outcome("<a x='" + std::string(1023, 'v') + "&lt;'/>"), "error 6");
}

TEST(XmlLimits, NamespacesInScope) {
  // Starts numbering at "from", so that the inner element declares new prefixes instead of
  // repeating those of the outer one.
  auto declarations = [](std::size_t from, std::size_t count) {
    std::string s;
    for (std::size_t i = from; i < from + count; ++i) s += " xmlns:p" + std::to_string(i) + "='u'";
    return s;
  };
  // The limit holds for the declarations of all open elements together: 20 + 12 = 32 fit, and one
  // more on the inner element does not.
  EXPECT_EQ(Outcome("<a" + declarations(0, 20) + "><b" + declarations(20, 12) + "/></a>"), "end");
  EXPECT_EQ(Outcome("<a" + declarations(0, 20) + "><b" + declarations(20, 13) + "/></a>"), "error 6");
  // Declarations leave the scope with their element.
  EXPECT_EQ(Outcome("<a" + declarations(0, 20) + "><b" + declarations(20, 12) + "/><c" + declarations(20, 12) +
                    "/></a>"),
            "end");
  // A default namespace takes one of the 32 places, leaving 31 for prefixes.
  EXPECT_EQ(Outcome("<a xmlns='u'" + declarations(0, 31) + "/>"), "end");
  EXPECT_EQ(Outcome("<a xmlns='u'" + declarations(0, 32) + "/>"), "error 6");
}

// Here the limits, 16 for the prefix and 128 for the URI, are the lengths themselves, without a
// terminating zero.
TEST(XmlLimits, DeclaredPrefixAndUri) {
  EXPECT_EQ(Outcome("<a xmlns:" + std::string(16, 'p') + "='u'/>"), "end");
  EXPECT_EQ(Outcome("<a xmlns:" + std::string(17, 'p') + "='u'/>"), "error 6");
  EXPECT_EQ(Outcome("<a xmlns:p='" + std::string(128, 'u') + "'/>"), "end");
  EXPECT_EQ(Outcome("<a xmlns:p='" + std::string(129, 'u') + "'/>"), "error 6");
}

TEST(XmlLimits, ReferenceLength) {
  // "&" and 15 more bytes: a ";" at the 15th resolves, none within them stays literal.
  EXPECT_EQ(Events("<a>&#x000000000041;</a>"), "<a> T[A] </a> end");
  EXPECT_EQ(Events("<a>&#x0000000000041;</a>"), "<a> T[&#x0000000000041;] </a> end");
  EXPECT_EQ(Events("<a>&abcdefghijklmn;</a>"), "<a> T[&abcdefghijklmn;] </a> end");
  EXPECT_EQ(Events("<a>&abcdefghijklmno;</a>"), "<a> T[&abcdefghijklmno;] </a> end");
}

// In the expected strings "t" marks a piece of white space only and "T" any other. The flag is
// worked out per piece, so the 8192 spaces are white space although text follows them.
TEST(XmlLongContent, TextIsSplitAt8192BytesWithItsOwnWhiteSpaceFlag) {
  EXPECT_EQ(Events("<a>" + std::string(8192, ' ') + std::string(1808, 'x') + "</a>"),
            "<a> t[" + std::string(8192, ' ') + "] T[" + std::string(1808, 'x') + "] </a> end");
  EXPECT_EQ(Events("<a>" + std::string(8192, 'x') + "</a>"), "<a> T[" + std::string(8192, 'x') + "] </a> end");
  EXPECT_EQ(Events("<a>" + std::string(8193, 'x') + "</a>"),
            "<a> T[" + std::string(8192, 'x') + "] T[x] </a> end");
}

TEST(XmlLongContent, TextFinishesAUtf8CharacterCutByTheLimit) {
  // The four-byte character starts below the limit and ends 1 to 3 bytes beyond it, so an event
  // can be up to 8195 bytes long; the buffer needs room for that.
  for (std::size_t before = 8189; before <= 8191; ++before) {
    const std::string first(before, 'x');
    EXPECT_EQ(Events("<a>" + first + "\xF0\x9F\x98\x80" "y</a>"),
              "<a> T[" + first + "\xF0\x9F\x98\x80] T[y] </a> end")
        << before;
  }
  // At exactly 8192 bytes the piece is already full, and the character starts the next one.
  EXPECT_EQ(Events("<a>" + std::string(8192, 'x') + "\xF0\x9F\x98\x80" "y</a>"),
            "<a> T[" + std::string(8192, 'x') + "] T[\xF0\x9F\x98\x80y] </a> end");
  // The character ends the text: no empty event follows.
  EXPECT_EQ(Events("<a>" + std::string(8191, 'x') + "\xC3\xA9</a>"),
            "<a> T[" + std::string(8191, 'x') + "\xC3\xA9] </a> end");
}

// Unlike a plain character, a reference is not allowed to run over the limit. After 8190 letters
// "&lt;" brings the piece to 8191 bytes, and the four bytes of the second reference go to the next
// event. An unresolved reference moves as a whole too.
TEST(XmlLongContent, AReferenceThatDoesNotFitOpensTheNextEvent) {
  EXPECT_EQ(Events("<a>" + std::string(8190, 'x') + "&lt;&#x10000;z</a>"),
            "<a> T[" + std::string(8190, 'x') + "<] T[\xF0\x90\x80\x80z] </a> end");
  EXPECT_EQ(Events("<a>" + std::string(8190, 'x') + "&abcdefghijklmnop</a>"),
            "<a> T[" + std::string(8190, 'x') + "] T[&abcdefghijklmnop] </a> end");
}

// Only the first piece is reported as CDATA; the following ones arrive as text events, so a reader
// has to join them. In the last case 8191 letters and one bracket fill the first piece and the
// second bracket makes up the next.
TEST(XmlLongContent, CDataGoesOnAsTextEventsAndStaysCData) {
  EXPECT_EQ(Events("<a><![CDATA[" + std::string(10000, 'c') + "]]></a>"),
            "<a> CD[" + std::string(8192, 'c') + "] T[" + std::string(1808, 'c') + "] </a> end");
  // A third piece is still CDATA: its "<" and "&" are content, not markup.
  const std::string tail = "<b>&amp;";
  EXPECT_EQ(Events("<a><![CDATA[" + std::string(16384, 'c') + tail + "]]></a>"),
            "<a> CD[" + std::string(8192, 'c') + "] T[" + std::string(8192, 'c') + "] T[" + tail + "] </a> end");
  // Held brackets wait across the split.
  EXPECT_EQ(Events("<a><![CDATA[" + std::string(8191, 'c') + "]]]]></a>"),
            "<a> CD[" + std::string(8191, 'c') + "]] T[]] </a> end");
}

TEST(XmlLongContent, CommentsAndLongDashRuns) {
  EXPECT_EQ(Events("<!--" + std::string(10000, 'm') + "--><a/>"),
            "C[" + std::string(8192, 'm') + "] C[" + std::string(1808, 'm') + "] <a> </a> end");
  // Runs of 256 dashes and more are neither lost nor hide the end of the comment.
  for (std::size_t dashes : {255u, 256u, 257u, 600u}) {
    // A run of dashes without a ">" directly after it is content in full.
    EXPECT_EQ(Events("<a><!--x" + std::string(dashes, '-') + "y-->z</a>"),
              "<a> C[x" + std::string(dashes, '-') + "y] T[z] </a> end")
        << dashes;
    // The last two dashes belong to the closing "-->", so a run of 255 leaves 253 as content.
    EXPECT_EQ(Events("<a><!--x" + std::string(dashes, '-') + "></a>"),
              "<a> C[x" + std::string(dashes - 2, '-') + "] </a> end")
        << dashes;
  }
  // Of the 10000 dashes 9998 are content, split into 8192 and 1806.
  EXPECT_EQ(Events("<!--" + std::string(10000, '-') + "><a/>"),
            "C[" + std::string(8192, '-') + "] C[" + std::string(10000 - 2 - 8192, '-') + "] <a> </a> end");
}

// Changes a copy of the defaults. The 18 characters split after 16, and with a depth of 2 the
// third nested element fails with error 6.
TEST(XmlLongContent, SmallerConfigurationsApply) {
  PXP_ParserConfig config = kPxpDefaultConfig;
  config.textBufferSize = 16;
  config.maxElementDepth = 2;
  config.inputChunkSize = 16;
  EXPECT_EQ(Events("<a><b>0123456789abcdefXY</b></a>", 0, config),
            "<a> <b> T[0123456789abcdef] T[XY] </b> </a> end");
  EXPECT_EQ(Events("<a><b><c/></b></a>", 0, config), "<a> <b> error 6");
}

} // namespace
