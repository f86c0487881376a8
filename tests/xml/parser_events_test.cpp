// Event streams and errors of well-formed and malformed snippets. Every case is parsed with the
// whole input at once, with one byte per read, and with reads of 7 bytes: the events must not
// depend on where the stream cuts the input.
#include <gtest/gtest.h>

#include "xml_test_support.h"

namespace {

using xmltest::Events;

struct Case {
  const char* document;
  const char* events;
};

// In the expected streams an element or attribute appears without its prefix, so "p:b" gives "b".
// Lower-case "t", "c" and "cd" mark white space or empty content, capitals any other. An empty
// element gives a start and an end event. Events before the damage are still reported:
// "<a><b></a>" gives both start tags and then error 1. Error 1 is malformed input, 2 an encoding
// that is unknown or does not fit, and 6 an exceeded limit.
const Case kCases[] = {
    // Document structure.
    {"<a/>", "<a> </a> end"},
    {"<a></a>", "<a> </a> end"},
    {"<a>x</a>", "<a> T[x] </a> end"},
    {"<?xml version='1.0'?><a/>", "decl <a> </a> end"},
    {"<?xml version=\"1.0\" encoding=\"utf-8\" standalone='yes'?>\n<a/>\n", "decl <a> </a> end"},
    {" <?xml version='1.0' encoding='bogus'?><a/>", "PI <a> </a> end"},
    {"<?pi stuff?><a><?in root?></a><?after?>", "PI <a> PI </a> PI end"},
    {"<a></a><b/>", "<a> </a> error 1"},
    {"<a></a>text", "<a> </a> error 1"},
    {"", "error 1"},
    {"   ", "error 1"},
    {"<a>", "<a> error 1"},
    {"<a><b></a>", "<a> <b> error 1"},
    {"<a></b>", "<a> error 1"},
    {"<a></ab>", "<a> error 1"},
    {"<a></a >", "<a> </a> end"},
    {"text<a/>", "error 1"},
    {"<a/>\x1A trailing", "<a> </a> end"},
    {"<a>x\x1Ay</a>", "<a> error 1"},
    // Attributes.
    {"<a b='1' c=\"2\"/>", "<a b='1' c='2'> </a> end"},
    {"<a b = '1'/>", "<a b='1'> </a> end"},
    {"<a b='x&lt;y' c='a&#x41;b' d='&amp;&apos;&quot;&gt;'/>", "<a b='x<y' c='aAb' d='&'\">'> </a> end"},
    {"<a b='\t\n\r\n|'/>", "<a b='   |'> </a> end"},
    {"<a b='&#9;'/>", "<a b='\t'> </a> end"},
    {"<a b='&nbsp;'/>", "<a b='&nbsp;'> </a> end"},
    {"<a b=\"it's\"/>", "<a b='it's'> </a> end"},
    {"<a b='1' b='2'/>", "error 1"},
    {"<a b='1'c='2'/>", "error 1"},
    {"<a/ >", "error 1"},
    {"<a b/>", "error 1"},
    {"<a b='1/>", "error 1"},
    {"<a b='<'/>", "error 1"},
    {"<a ='1'/>", "error 1"},
    {"<a b=1/>", "error 1"},
    {"<>", "error 1"},
    {"</a>", "error 1"},
    {"<:a/>", "error 1"},
    // Namespaces.
    {"<p:a xmlns:p='u'><p:b/></p:a>", "<a xmlns:p='u'> <b> </b> </a> end"},
    {"<p:a xmlns:p='u'></a>", "<a xmlns:p='u'> error 1"},
    {"<a xmlns='u'><b/></a>", "<a xmlns='u'> <b> </b> </a> end"},
    {"<a x:y='1'/>", "error 1"},
    {"<a xmlns:x='u' x:y='1'/>", "<a xmlns:x='u' y='1'> </a> end"},
    {"<a xmlns:x='u'><b x:y='1'/></a>", "<a xmlns:x='u'> <b y='1'> </b> </a> end"},
    {"<a><b xmlns:x='u'/><c x:y='1'/></a>", "<a> <b xmlns:x='u'> </b> error 1"},
    {"<a xml:lang='en'/>", "<a xml:lang='en'> </a> end"},
    {"<a xmlns:xmlx='u'/>", "error 1"},
    {"<a xmlns='u' y:z='1'/>", "error 1"},
    {"<x:a/>", "error 1"},
    {"<a xmlns:p='' p:b=''/>", "<a xmlns:p='' b=''> </a> end"},
    // Text and references.
    {"<a>x&lt;y&#65;&#x42;&#x10000;</a>", "<a> T[x<yAB\xF0\x90\x80\x80] </a> end"},
    {"<a>&nbsp;&;</a>", "<a> T[&nbsp;&;] </a> end"},
    {"<a>&abcdefghijklmnopq</a>", "<a> T[&abcdefghijklmnopq] </a> end"},
    {"<a>&x<</a>", "<a> error 1"},
    {"<a>&#0;</a>", "<a> error 1"},
    {"<a>&#xD800;</a>", "<a> error 1"},
    {"<a>&#x110000;</a>", "<a> error 1"},
    {"<a>&#6a5;</a>", "<a> error 1"},
    {"<a>&#xFFFE;</a>", "<a> error 1"},
    {"<a>&#;</a>", "<a> error 1"},
    {"<a>&#x10000000A;</a>", "<a> error 1"},
    {"<a>&#4294967306;</a>", "<a> error 1"},
    {"<a>&#x0000000041;</a>", "<a> T[A] </a> end"},
    {"<a>x\r\ny\rz</a>", "<a> T[x\ny\nz] </a> end"},
    {"<a> \n\t</a>", "<a> t[ \n\t] </a> end"},
    {"<a>&#32;</a>", "<a> t[ ] </a> end"},
    {"<a>]]></a>", "<a> T[]]>] </a> end"},
    {"<a>\xC3\xA9</a>", "<a> T[\xC3\xA9] </a> end"},
    {"<a>\xC3" "A</a>", "<a> error 1"},
    {"<a>\x80</a>", "<a> error 1"},
    {"<a>\xF8</a>", "<a> error 1"},
    {"<a/>\x80", "<a> </a> end"},
    {"<a/>\xC3" "A", "<a> </a> error 1"},
    // Comments.
    {"<!-- a--b ---><a/>", "C[ a--b -] <a> </a> end"},
    {"<a><!----></a>", "<a> c[] </a> end"},
    {"<a><!-- --></a>", "<a> c[ ] </a> end"},
    {"<a><!-->--></a>", "<a> C[>] </a> end"},
    {"<a><!- x --></a>", "<a> error 1"},
    {"<a><!-- x", "<a> error 1"},
    // CDATA.
    {"<a><![CDATA[x]]]></a>", "<a> CD[x]] </a> end"},
    {"<a><![CDATA[<b>&amp;]]></a>", "<a> CD[<b>&amp;] </a> end"},
    {"<a><![CDATA[]]></a>", "<a> cd[] </a> end"},
    {"<a><![CDATA[x]>]]></a>", "<a> CD[x]>] </a> end"},
    {"<a><![CDATX[x]]></a>", "<a> error 1"},
    {"<![CDATA[x]]><a/>", "error 1"},
    {"<a><![CDATA[x", "<a> error 1"},
    // DOCTYPE.
    {"<!DOCTYPE r [<!ENTITY e 'v'>]><r>&e;</r>", "DOCTYPE <r> T[&e;] </r> end"},
    {"<!DOCTYPE r><r/>", "DOCTYPE <r> </r> end"},
    {"<!DOCTYPE r [ ] ><r/>", "DOCTYPE <r> </r> end"},
    {"<!DOCTYPE r><!DOCTYPE r><r/>", "DOCTYPE error 1"},
    {"<r><!DOCTYPE r></r>", "<r> error 1"},
    {"<!DOCTYPEr><r/>", "error 1"},
    {"<!DOCTYPE r [ x ]y><r/>", "error 1"},
    // The XML declaration.
    {"<?xml version='1.0'?>", "decl error 1"},
    {"<?xml encoding='UTF-8' version='1.0'?><a/>", "error 1"},
    {"<?xml version='1.0' version='1.0'?><a/>", "error 1"},
    {"<?xml?><a/>", "error 1"},
    {"<?xml version=''?><a/>", "error 1"},
    {"<?xml version='1 0'?><a/>", "error 1"},
    {"<?xml version='1.0\"?><a/>", "error 1"},
    {"<?xml version '1.0'?><a/>", "error 1"},
    {"<?xml version=1.0?><a/>", "error 1"},
    {"<?xml version='1.0' encoding='latin1'?><a/>", "error 2"},
    {"<?xml version='1.0' encoding='UTF-16'?><a/>", "error 2"},
    {"\xEF\xBB\xBF<?xml version='1.0' encoding='Shift_JIS'?><a/>", "error 2"},
    {"\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?><a/>", "decl <a> </a> end"},
    {"\xEF\xBB\xBF<a/>", "<a> </a> end"},
    {"<?xml version='12345678'?><a/>", "decl <a> </a> end"},
    {"<?xml version='1.0.0.0.1'?><a/>", "error 6"},
    {"<?xml version='1.0' encoding='ABCDEFGHIJKL'?><a/>", "error 2"},
    {"<?xml version='1.0' encoding='ABCDEFGHIJKLM'?><a/>", "error 6"},
    {"<?xml version='1.0' standalone='no' ?><a/>", "decl <a> </a> end"},
    {"<?xml version='1.0' standalone='no'", "error 1"},
    {"<?xml-stylesheet href='x'?><a/>", "error 1"},
};

// The parameter is the number of bytes per read, with 0 for the whole input at once.
class XmlEvents : public ::testing::TestWithParam<int> {};

TEST_P(XmlEvents, SnippetsGiveTheirEventsWhateverTheReadSize) {
  for (const Case& c : kCases) {
    // Built from a plain C string, so a case in the table cannot contain a zero byte; those have
    // their own test below.
    const std::string document = c.document;
    EXPECT_EQ(Events(document, GetParam()), c.events) << "document: " << document;
  }
}

INSTANTIATE_TEST_SUITE_P(XmlReadSizes, XmlEvents, ::testing::Values(0, 1, 7));

// A zero byte is damage: the document ends there with an error instead of going on without the
// piece of the chunk that followed it.
TEST_P(XmlEvents, ZeroByteEndsTheInputWithAnError) {
  // The length is explicit because the literal contains a zero. The "x" in front of it is not
  // reported, as the text was never finished.
  EXPECT_EQ(Events(std::string("<a>x\0y</a>", 10), GetParam()), "<a> error 1");
  EXPECT_EQ(Events(std::string("<a b='\0'/>", 10), GetParam()), "error 1");
  // Once the root element is closed the zero only ends the input: the document counts as complete
  // and the second element is never seen.
  EXPECT_EQ(Events(std::string("<a/>\0<b/>", 9), GetParam()), "<a> </a> end");
}

// Steps through one document and asks at each event for things that belong to another. The answers
// are null, -1 or false, so a caller can query without checking the event first.
TEST(XmlParserCalls, AccessorsAnswerOnlyForTheirEvents) {
  xmltest::MemoryStream stream("<a b='1'>x<!--c--></a>");
  PXP_Parser parser;
  EXPECT_EQ(parser.GetEventType(), PXP_EVENT_NONE);
  ASSERT_TRUE(parser.Init(&g_PxpParserConfig));
  parser.SetInput(&stream);
  ASSERT_EQ(parser.Next(), PXP_EVENT_START_ELEMENT);
  EXPECT_EQ(parser.GetText(), nullptr);
  // The tag has a single attribute, so index 1 is just past the end; a negative index also gives
  // null.
  EXPECT_EQ(parser.GetAttributeName(1), nullptr);
  EXPECT_EQ(parser.GetAttributeValue(-1), nullptr);
  ASSERT_EQ(parser.Next(), PXP_EVENT_TEXT);
  EXPECT_EQ(parser.GetName(), nullptr);
  // -1 tells "not a start tag" apart from a start tag without attributes.
  EXPECT_EQ(parser.GetAttributeCount(), -1);
  EXPECT_EQ(parser.GetAttributeName(0), nullptr);
  ASSERT_EQ(parser.Next(), PXP_EVENT_COMMENT);
  EXPECT_STREQ(parser.GetText(), "c");
  ASSERT_EQ(parser.Next(), PXP_EVENT_END_ELEMENT);
  EXPECT_STREQ(parser.GetName(), "a");
  EXPECT_EQ(parser.GetText(), nullptr);
  EXPECT_FALSE(parser.IsWhitespace());
  ASSERT_EQ(parser.Next(), PXP_EVENT_END_DOCUMENT);
  // Asking again after the end repeats the end event and does not read on.
  EXPECT_EQ(parser.Next(), PXP_EVENT_END_DOCUMENT);
  EXPECT_EQ(parser.Next(), PXP_EVENT_END_DOCUMENT);
}

// The end tag of the outer element arrives while the inner one is open. After two start events (3)
// Next returns 0 from then on, the "<c/>" behind the damage is never reported, and the error code
// stays readable.
TEST(XmlParserCalls, AFailureIsFinal) {
  xmltest::MemoryStream stream("<a><b></a><c/>");
  PXP_Parser parser;
  ASSERT_TRUE(parser.Init(&g_PxpParserConfig));
  parser.SetInput(&stream);
  EXPECT_EQ(parser.Next(), 3);
  EXPECT_EQ(parser.Next(), 3);
  EXPECT_EQ(parser.Next(), 0);
  EXPECT_EQ(parser.Next(), 0);
  EXPECT_EQ(parser.GetEventType(), 0);
  EXPECT_EQ(parser.GetErrorCode(), 1);
}

class FailingStream : public PXP_InputStream {
public:
  int Read(char*, int) override { return -1; }
};

TEST(XmlParserCalls, MissingOrFailingStreamIsError3) {
  PXP_Parser parser;
  ASSERT_TRUE(parser.Init(&g_PxpParserConfig));
  parser.SetInput(nullptr);
  // The error is already there before the first call of Next, so a caller can check right after
  // SetInput.
  EXPECT_EQ(parser.GetErrorCode(), 3);
  EXPECT_EQ(parser.Next(), 0);

  FailingStream failing;
  PXP_Parser second;
  ASSERT_TRUE(second.Init(&g_PxpParserConfig));
  second.SetInput(&failing);
  // A failing read shows up just as early, which means SetInput itself reads from the stream.
  EXPECT_EQ(second.GetErrorCode(), 3);
  EXPECT_EQ(second.Next(), 0);
}

// A stream that claims to have delivered more than it was asked for is not believed.
class BoastingStream : public PXP_InputStream {
public:
  // Delivers the text once and then reports the end of the input with 0.
  int Read(char* buffer, int size) override {
    if (done_) return 0;
    done_ = true;
    const char text[] = "<a>x</a>";
    // Leaves out the literal's terminating zero and never writes more than the buffer can take, so
    // only the returned count is wrong.
    const int n = std::min<int>(size, static_cast<int>(sizeof text - 1));
    std::memcpy(buffer, text, static_cast<std::size_t>(n));
    // For a request of 12 bytes this claims 48, although 8 were written.
    return size * 4;
  }

private:
  bool done_ = false;
};

TEST(XmlParserCalls, OverlongReadCountIsClampedToTheRequest) {
  BoastingStream stream;
  PXP_Parser parser;
  ASSERT_TRUE(parser.Init(&g_PxpParserConfig));
  parser.SetInput(&stream);
  // The first read asks 12 bytes and gets the 8 real ones plus 4 that were never written.
  std::string events;
  // Both the end of the document (2) and an error (0) stop the loop, because the unwritten bytes
  // decide which of them comes.
  for (int e = parser.Next(); ; e = parser.Next()) {
    events += xmltest::DescribeEvent(parser, e) + " ";
    if (e == 0 || e == 2) break;
  }
  // Compares just the 14 characters that stem from the real bytes; what follows is left open.
  EXPECT_EQ(events.substr(0, 14), "<a> T[x] </a> ");
}

// Reuses one parser for a good, a broken and again a good document: neither the error nor the two
// elements left open in the second round may survive Init.
TEST(XmlParserCalls, InitAgainStartsAFreshDocument) {
  PXP_Parser parser;
  for (int round = 0; round < 3; ++round) {
    // The stream lives for one round only, so the parser needs SetInput with the new one before
    // Next is called again.
    xmltest::MemoryStream stream(round == 1 ? "<a><b>" : "<a/>");
    ASSERT_TRUE(parser.Init(&g_PxpParserConfig));
    parser.SetInput(&stream);
    int last = 0;
    while ((last = parser.Next()) != 0 && last != 2) {
    }
    EXPECT_EQ(last, round == 1 ? 0 : 2);
  }
  PXP_ParserConfig small = kPxpDefaultConfig;
  small.textBufferSize = 32;
  xmltest::MemoryStream stream("<a>0123456789012345678901234567890123456789</a>");
  // Init also takes over new sizes: with a buffer of 32 the 40 characters of text no longer fit
  // one event, and the first piece has 32.
  ASSERT_TRUE(parser.Init(&small));
  parser.SetInput(&stream);
  EXPECT_EQ(parser.Next(), 3);
  EXPECT_EQ(parser.Next(), 5);
  EXPECT_EQ(std::strlen(parser.GetText()), 32u);
}

TEST(XmlParserCalls, UnusableConfigurationIsRefused) {
  PXP_ParserConfig config = kPxpDefaultConfig;
  config.inputChunkSize = 0;
  PXP_Parser parser;
  // A refused Init returns false and leaves error 5 for the caller to read.
  EXPECT_FALSE(parser.Init(&config));
  EXPECT_EQ(parser.GetErrorCode(), 5);
  // Starts again from the defaults, so the text buffer size is the only unusable value this time.
  config = kPxpDefaultConfig;
  config.textBufferSize = 0xFFFFFFFFu;
  EXPECT_FALSE(parser.Init(&config));
  xmltest::MemoryStream stream("<a/>");
  // Setting an input after a refused Init does not make the parser usable: Next still returns 0.
  parser.SetInput(&stream);
  EXPECT_EQ(parser.Next(), 0);
}

} // namespace
