// Input encodings: detection, the translators on their examples, and characters cut by the
// borders of the stream's chunks.
#include <gtest/gtest.h>

#include "xml/PXP_EncodeTranslater.h"
#include "xml_test_support.h"

namespace {

using xmltest::Events;
using xmltest::ToUtf16;

constexpr const char* kSjisDecl = "<?xml version='1.0' encoding='shift_jis'?>";
constexpr const char* kEucDecl = "<?xml version='1.0' encoding='EUC-JP'?>";

// The cases sit on both sides of each range's borders, and 0xFFFE is the answer for a code without
// a mapping. Single bytes 0xA1 to 0xDF are shifted by 0xFEC0, so 0xA1 gives 0xFF61 and 0xDF gives
// 0xFF9F, while 0xA0 and 0xE0 just outside give 0xFFFE.
TEST(XmlShiftJis, CodesMapAsTheirRangesSay) {
  const struct {
    std::uint32_t code;
    std::uint16_t unit;
  } cases[] = {
      {0x41, 0x41},     {0x5C, 0x5C},     {0x7E, 0x7E},     {0x80, 0xFFFE},   {0xA0, 0xFFFE},
      {0xA1, 0xFF61},   {0xDF, 0xFF9F},   {0xE0, 0xFFFE},   {0xFD, 0xFFFE},   {0xFF, 0xFFFE},
      {0x8140, 0x3000}, {0x815F, 0xFF3C}, {0x8160, 0x301C}, {0x8161, 0x2016}, {0x817C, 0x2212},
      {0x8191, 0x00A2}, {0x82A0, 0x3042}, {0x84BE, 0x2542}, {0x84BF, 0xFFFE}, {0x8740, 0xFFFE},
      {0x875D, 0xFFFE}, {0x875E, 0xFFFE}, {0x875F, 0x3349}, {0x8775, 0x33A1}, {0x8776, 0xFFFE},
      {0x877E, 0xFFFE}, {0x8780, 0x301D}, {0x8790, 0x2252}, {0x879C, 0x222A}, {0x879D, 0xFFFE},
      {0x889E, 0xFFFE}, {0x889F, 0x4E9C}, {0xEAA4, 0x7199}, {0xEAA5, 0xFFFE}, {0xED40, 0xFFFE},
      {0xFA40, 0x2170}, {0xFA49, 0x2179}, {0xFA4A, 0xFFFE}, {0x817F, 0xFFFE}, {0x8100, 0xFFFE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PXP_EncodeTranslater::ShiftJisToUnicode(c.code), c.unit) << std::hex << c.code;
}

TEST(XmlEucJp, CodesMapThroughShiftJis) {
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0xA4A2), 0x3042);
  // The lead byte 0x8E introduces a half-width character whose second byte equals the Shift_JIS
  // single byte: 0xB1 + 0xFEC0 = 0xFF71. In the next case 0xE0 lies past the last such byte, 0xDF.
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0x8EB1), 0xFF71);
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0x8EE0), 0xFFFE);
  // A three-byte code is recognised as one character but has no mapping.
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0x8FB0A1), 0xFFFE);
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0xADF0), 0x2252); // the NEC row, through 0x8790
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0xA1C0), 0xFF3C); // 0x815F
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0xA1A1), 0x3000);
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0xF4A6), 0x7199); // 0xEAA4
  // The second byte 0x80 is below 0xA1, where the trail bytes of this encoding begin.
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0xA180), 0xFFFE);
  EXPECT_EQ(PXP_EncodeTranslater::EucJpToUtf16(0x41), 0x41);
}

TEST(XmlDocuments, ShiftJisTextBecomesUtf8) {
  EXPECT_EQ(Events(std::string(kSjisDecl) + "<a>\x82\xA0</a>"), "decl <a> T[\xE3\x81\x82] </a> end");
  // An unmapped byte does not stop the parse: 0x80 turns into U+FFFE, written as EF BF BE, and the
  // "~" after it is read normally. The backslash after the two-byte character stays a backslash.
  EXPECT_EQ(Events(std::string(kSjisDecl) + "<a b='\x83\x41\\'>\xB1\x80~</a>"),
            "decl <a b='\xE3\x82\xA2\\'> T[\xEF\xBD\xB1\xEF\xBF\xBE~] </a> end");
  // A lead byte takes whatever follows as its trail, markup included.
  EXPECT_EQ(Events(std::string(kSjisDecl) + "<a>\x82</a>"), "decl <a> error 1");
}

TEST(XmlDocuments, EucJpTextBecomesUtf8) {
  // Characters of two, two and three bytes in a row. The three-byte one yields a single U+FFFE, so
  // the "z" behind it shows that exactly three bytes were taken.
  EXPECT_EQ(Events(std::string(kEucDecl) + "<a>\xA4\xA2\x8E\xB1\x8F\xB0\xA1z</a>"),
            "decl <a> T[\xE3\x81\x82\xEF\xBD\xB1\xEF\xBF\xBEz] </a> end");
}

TEST(XmlDocuments, Utf16InBothOrdersWithAndWithoutMark) {
  // The body holds a character of one UTF-16 unit in the attribute, and in the text another one
  // followed by a surrogate pair.
  const std::string body = "<r a=\"\xC3\xA9\">\xE6\x97\xA5\xF0\x9F\x98\x80</r>";
  for (bool bigEndian : {false, true}) {
    for (bool bom : {false, true}) {
      // 0 hands over the whole input at once; the odd sizes make reads end inside a unit or
      // between the halves of the pair.
      for (int chunk : {0, 1, 3, 7}) {
        const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
        EXPECT_EQ(Events(ToUtf16(decl + body, bigEndian, bom), chunk),
                  "decl <r a='\xC3\xA9'> T[\xE6\x97\xA5\xF0\x9F\x98\x80] </r> end")
            << bigEndian << bom << chunk;
        // Without a declaration the input is tried only with the byte-order mark, which then is
        // what states the encoding and byte order.
        if (bom) {
          EXPECT_EQ(Events(ToUtf16(body, bigEndian, true), chunk),
                    "<r a='\xC3\xA9'> T[\xE6\x97\xA5\xF0\x9F\x98\x80] </r> end");
        }
      }
    }
  }
}

// A declared encoding has to fit the one found from the bytes, or error 2 follows. Little-endian
// input may not call itself UTF-16BE, but the matching name is accepted in lower case, and a
// declaration without an encoding is accepted as well.
TEST(XmlDocuments, Utf16DeclarationMustAgree) {
  EXPECT_EQ(Events(ToUtf16("<?xml version='1.0' encoding='UTF-8'?><a/>", false, true)), "error 2");
  EXPECT_EQ(Events(ToUtf16("<?xml version='1.0' encoding='UTF-16BE'?><a/>", false, true)), "error 2");
  EXPECT_EQ(Events(ToUtf16("<?xml version='1.0' encoding='utf-16le'?><a/>", false, false)), "decl <a> </a> end");
  EXPECT_EQ(Events(ToUtf16("<?xml version='1.0' encoding='Shift_JIS'?><a/>", true, false)), "error 2");
  EXPECT_EQ(Events(ToUtf16("<?xml version='1.0'?><a/>", true, true)), "decl <a> </a> end");
}

// The literals contain zero bytes, so each is given its length; a std::string built from the bare
// pointer would stop at the first zero.
TEST(XmlDocuments, Utf16SurrogatesAndDamage) {
  // The example pair D83D DE00 after a byte-order mark.
  EXPECT_EQ(Events(std::string("\xFF\xFE<\0a\0>\0\x3D\xD8\x00\xDE<\0/\0a\0>\0", 20)), "<a> T[\xF0\x9F\x98\x80] </a> end");
  // A lone low surrogate is written like any other unit.
  EXPECT_EQ(Events(std::string("\xFF\xFE<\0a\0>\0\x00\xDE<\0/\0a\0>\0", 18)), "<a> T[\xED\xB8\x80] </a> end");
  // A zero unit is damage and ends the input.
  EXPECT_EQ(Events(std::string("\xFF\xFE<\0a\0>\0x\0\0\0<\0/\0a\0>\0", 20)), "<a> error 1");
  // So does a zero unit after a high surrogate, in either byte order, instead of pairing with it.
  EXPECT_EQ(Events(std::string("\xFF\xFE<\0a\0>\0x\0\x3D\xD8\0\0<\0/\0a\0>\0", 22)), "<a> error 1");
  EXPECT_EQ(Events(std::string("\xFE\xFF\0<\0a\0>\0x\xD8\x3D\0\0\0<\0/\0a\0>", 22)), "<a> error 1");
  // An odd length: the last byte has no partner.
  const std::string whole = ToUtf16("<a>xy</a>", false, true);
  // Cutting one byte halves the final ">", so the text is still reported but the end tag stays
  // incomplete.
  for (int chunk : {0, 1, 5})
    EXPECT_EQ(Events(whole.substr(0, whole.size() - 1), chunk), "<a> T[xy] error 1") << chunk;
  // After the root element has closed, a byte without a partner does no harm and the document
  // still ends normally.
  EXPECT_EQ(Events(ToUtf16("<a/>", false, true) + "\x20"), "<a> </a> end");
  // A high surrogate at the very end is dropped.
  EXPECT_EQ(Events(ToUtf16("<a/>", false, true) + std::string("\x3D\xD8", 2)), "<a> </a> end");
}

// Where the stream cuts the input must not matter: for every offset around a chunk border, a
// character of each encoding is put across it.
struct BorderCase {
  const char* name;
  std::string prefix; // declaration and start tag
  std::string character;
  std::string expected; // the character in UTF-8
  // Has a meaning only when utf16 is set. The prefix and character of such a case are kept in
  // UTF-8 here and converted together with the filler.
  bool utf16BigEndian;
  bool utf16;
};

TEST(XmlDocuments, CharactersAcrossChunkBorders) {
  const BorderCase cases[] = {
      {"utf8", "<a>", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false, false},
      {"sjis", std::string(kSjisDecl) + "<a>", "\x82\xA0", "\xE3\x81\x82", false, false},
      {"euc2", std::string(kEucDecl) + "<a>", "\xA4\xA2", "\xE3\x81\x82", false, false},
      {"euc3", std::string(kEucDecl) + "<a>", "\x8F\xB0\xA1", "\xEF\xBF\xBE", false, false},
      {"euckana", std::string(kEucDecl) + "<a>", "\x8E\xB1", "\xEF\xBD\xB1", false, false},
      {"utf16le", "<a>", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false, true},
      {"utf16be", "<a>", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true, true},
  };
  for (const BorderCase& c : cases) {
    // Moves the character one position per step. With the prefix "<a>" it starts at byte 3 +
    // filler, 4083 to 4103; in UTF-16 with the mark at 2 + 2 * (3 + filler), 8168 to 8208.
    for (int filler = 4080; filler <= 4100; ++filler) {
      const std::string text = std::string(static_cast<std::size_t>(filler), 'x');
      std::string document = c.prefix + text + c.character + "y</a>";
      if (c.utf16) document = ToUtf16(c.prefix + text + c.character + "y</a>", c.utf16BigEndian, true);
      // A prefix that starts with "<?" has a declaration, which adds its own event at the front.
      const bool declared = c.prefix[1] == '?';
      const std::string expected =
          std::string(declared ? "decl " : "") + "<a> T[" + text + c.expected + "y] </a> end";
      EXPECT_EQ(Events(document), expected) << c.name << " " << filler;
      // The second size moves the borders, and being odd it can also end a read between the two
      // bytes of a UTF-16 unit.
      EXPECT_EQ(Events(document, 4093), expected) << c.name << " " << filler;
    }
  }
}

TEST(XmlDocuments, OneByteAtATimeInEveryEncoding) {
  const std::string body = "<r xmlns:p='u' p:a='1'><!-- c --><![CDATA[d]]>t&amp;</r>";
  const std::string expected = "<r xmlns:p='u' a='1'> C[ c ] CD[d] T[t&] </r> end";
  EXPECT_EQ(Events(body, 1), expected);
  EXPECT_EQ(Events(std::string(kSjisDecl) + body, 1), "decl " + expected);
  EXPECT_EQ(Events(std::string(kEucDecl) + body, 1), "decl " + expected);
  EXPECT_EQ(Events(ToUtf16(body, false, true), 1), expected);
  EXPECT_EQ(Events(ToUtf16(body, true, true), 1), expected);
}

TEST(XmlTranslater, SplitCharactersAreLeftForTheNextChunk) {
  PXP_EncodeTranslater sjis(PXP_ENCODING_SHIFT_JIS);
  unsigned char out[32];
  std::size_t used = 0;
  // Translate returns the bytes written and reports the bytes consumed separately. The lone lead
  // byte 0x82 is left unconsumed, so the caller has to present it again in front of the next
  // chunk.
  EXPECT_EQ(sjis.Translate(reinterpret_cast<const unsigned char*>("a\x82"), 2, false, out, &used), 1u);
  EXPECT_EQ(used, 1u);
  // With the last-chunk flag set nothing more can complete the character, so it becomes U+FFFE: 1
  // + 3 = 4 bytes written, both input bytes consumed.
  EXPECT_EQ(sjis.Translate(reinterpret_cast<const unsigned char*>("a\x82"), 2, true, out, &used), 4u);
  EXPECT_EQ(used, 2u);
  // Reading out as a C string relies on a terminating zero that the returned count leaves out.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "a\xEF\xBF\xBE");

  PXP_EncodeTranslater euc(PXP_ENCODING_EUC_JP);
  EXPECT_EQ(euc.Translate(reinterpret_cast<const unsigned char*>("\x8F\xB0"), 2, false, out, &used), 0u);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(euc.Translate(reinterpret_cast<const unsigned char*>("\x8F"), 1, true, out, &used), 3u);

  PXP_EncodeTranslater le(PXP_ENCODING_UTF16LE);
  // The high surrogate has only half of its partner, so all three of its bytes wait and just the
  // "a" is consumed.
  EXPECT_EQ(le.Translate(reinterpret_cast<const unsigned char*>("a\0\x3D\xD8\x00"), 5, false, out, &used), 1u);
  EXPECT_EQ(used, 2u);
  // At the end of the input a byte without a partner becomes 0x1A, which the parser takes as the
  // end of the input.
  EXPECT_EQ(le.Translate(reinterpret_cast<const unsigned char*>("a\0b"), 3, true, out, &used), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "a\x1A");
  // A high surrogate whose partner is a zero unit: both become the one end-of-input mark.
  EXPECT_EQ(le.Translate(reinterpret_cast<const unsigned char*>("a\0\x3D\xD8\0\0b\0"), 8, false, out, &used), 3u);
  EXPECT_EQ(used, 8u);
  // The literal is split because "b" is a hex digit and would otherwise become part of the escape.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "a\x1A" "b");
}

} // namespace
