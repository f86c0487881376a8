// Reading the command-definition document into the command table.
#include "definitions_fixture.h"

namespace krv::test {
namespace {

// A row passes only when the table dump equals the dump text character for character, so that text
// needs the newline ending each line and the lines in the table's own order. The first field is
// printed when a check fails.
struct TableCase {
  const char* what;
  const char* document; // wrapped in <VRCCMD> unless it starts with "<?" or "<root"
  const char* dump;
};

// Searching with rfind from position 0 can only match at the start, which makes it a prefix test.
// A fragment with an XML declaration must stay unwrapped, because a declaration is legal only at
// the very beginning of a document. Such a fragment, like one starting with <root, has to bring
// its own VRCCMD element or nothing in it is read.
std::string Wrap(const char* fragment) {
  const std::string text(fragment);
  if (text.rfind("<?", 0) == 0 || text.rfind("<root", 0) == 0) return text;
  return "<VRCCMD>" + text + "</VRCCMD>";
}

// Send tokens are dumped as two hexadecimal digits. 0x1FF is 511 and keeps its low byte FF, 010 is
// octal and gives 08, while 08 stops at the invalid octal digit and gives 00. A size of 300
// becomes 300 - 256 = 44 and 256 becomes 0, dumped as "/0", whereas a parameter without a size
// gets no slash at all. Constraint values go through the same kind of parsing but are dumped in
// decimal, so 0x30-0x39 appears as 48-57. The kind is dumped in hexadecimal without a prefix.
const TableCase kTableCases[] = {
    {"a later definition of a key is discarded whole",
     "<A><prototype><send>1</send></prototype></A><A><prototype n='1'><send>2</send></prototype><prototype/></A>",
     "A: send(01) kind=0\n"},
    {"send tokens: one space", "<A><prototype><send>0x1B 0x40</send></prototype></A>", "A: send(1B 40) kind=0\n"},
    {"send tokens: a line break does not separate", "<A><prototype><send>0x1B\n0x40</send></prototype></A>",
     "A: send(1B) kind=0\n"},
    {"send tokens: a tab does not separate", "<A><prototype><send>0x1B\t0x40</send></prototype></A>",
     "A: send(1B) kind=0\n"},
    {"send tokens: no digits give 00, the low byte is kept", "<A><prototype><send>ESC 0x1FF 010 08</send></prototype></A>",
     "A: send(00 FF 08 00) kind=0\n"},
    {"send tokens: runs of spaces give no empty tokens", "<A><prototype><send>  0x10   0x20 </send></prototype></A>",
     "A: send(10 20) kind=0\n"},
    {"def_param size modulo 256, no size, a capitalised type, no type",
     "<A><def_param name='d' type='byte_array' size='300'/><def_param name='e' type='byte_array'/>"
     "<def_param name='f' type='byte_array' size='256'/><def_param name='g' type='Byte'/><def_param name='h'/>"
     "<def_param name='w' type='word'/><def_param name='b' type='bit'/>"
     "<prototype><send><param>d</param><param>e</param><param>f</param><param>g</param><param>h</param>"
     "<param>w</param><param>b</param></send></prototype></A>",
     "A: send(k5:d/44 k5:e k5:f/0 k3:g k3:h k4:w k2:b) kind=0\n"},
    {"the first def_param of a name wins",
     "<A><def_param name='p' type='word'/><def_param name='p' type='byte'/><prototype><send><param>p</param></send>"
     "</prototype></A>",
     "A: send(k4:p) kind=0\n"},
    {"a def_param inside a prototype defines a parameter for the rest of the command",
     "<A><prototype><def_param name='q'/><send><param>q</param></send></prototype><prototype><send><param>q</param>"
     "</send></prototype></A>",
     "A: send(k3:q) kind=0\nA: send(k3:q) kind=0\n"},
    {"a param naming no def_param of its own command adds nothing",
     "<A><def_param name='p'/><prototype><send>1</send></prototype></A>"
     "<B><prototype><send><param>p</param> 2 <param>zz</param></send></prototype></B>",
     "A: send(01) kind=0\nB: send(02) kind=0\n"},
    {"a param text is not trimmed", "<A><def_param name='p'/><prototype><send><param> p</param></send></prototype></A>",
     "A: send() kind=0\n"},
    {"recv: a known type, an unknown type, a lower-case name, no type",
     "<A><prototype><send>1</send><recv type='ASB_INK'/></prototype><prototype><send>2</send><recv type='NOPE'/>"
     "</prototype><prototype><send>3</send><recv type='asb'/></prototype><prototype><send>4</send>"
     "<recv type='ASB'/><recv/></prototype></A>",
     "A: send(01) kind=50002\nA: send(02) kind=0\nA: send(03) kind=0\nA: send(04) kind=50001\n"},
    {"text, length and recv before the first prototype change nothing",
     "<A><send>1</send><length/><recv type='ASB'/><prototype><send>2</send></prototype></A>", "A: send(02) kind=0\n"},
    {"a command without a prototype enters the table with an empty list", "<A><def_param name='n'/></A>", "A: (none)\n"},
    {"constraints: ranges, single values, a leading minus is the separator",
     "<A><prototype a='0-3' b='0x30-0x39' c='5' d='-5' e='x'><send>1</send></prototype></A>",
     "A: a=0-3 b=48-57 c=5-5 d=0-5 e=0-0 send(01) kind=0\n"},
    {"reply fields take the param's index and bit index; the first field of a name wins",
     "<A><def_param name='p'/><def_param name='q'/><prototype><send>1</send><recv type='ASB'>"
     "<param index='2' bit_index='3'>p</param><param>q</param><param index='9'>p</param></recv></prototype></A>",
     "A: send(01) kind=50001 recv(p@2.3 q@-.-)\n"},
    {"length items and parameters in document order",
     "<A><def_param name='fn'/><prototype fn='65'><send>0x1D 0x28 0x47 <length/> <param>fn</param></send></prototype></A>",
     "A: fn=65-65 send(1D 28 47 LEN k3:fn) kind=0\n"},
    {"comments and CDATA in a send are not read",
     "<A><prototype><send>1 <!-- 2 --> 3<![CDATA[4]]></send></prototype></A>", "A: send(01 03) kind=0\n"},
    {"two VRCCMD regions are both read; elements outside them are not",
     "<root><X><prototype><send>9</send></prototype></X><VRCCMD><A><prototype><send>1</send></prototype></A></VRCCMD>"
     "<Y/><group><VRCCMD><B><prototype><send>2</send></prototype></B></VRCCMD></group></root>",
     "A: send(01) kind=0\nB: send(02) kind=0\n"},
    {"an XML declaration and a comment before the root",
     "<?xml version='1.0' encoding='UTF-8'?><!-- c --><VRCCMD><A><prototype><send>7</send></prototype></A></VRCCMD>",
     "A: send(07) kind=0\n"},
};

// WithParamInterface is mixed in because MemoryResourceTest already derives from testing::Test,
// and TestWithParam would bring in a second Test base. SetUp runs for each row, so a row starts
// with an empty table and a fresh served document.
class CommandTableTest : public MemoryResourceTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(CommandTableTest, ReadsTheDocumentIntoTheTable) {
  const TableCase& c = GetParam();
  // A failed load ends the row here, since comparing the dump of a partly filled table would only
  // add noise.
  ASSERT_EQ(LoadCommandDocument(Wrap(c.document)), 0u) << c.what;
  EXPECT_EQ(g_VrcCommandsLoaded, 1u);
  EXPECT_EQ(DumpCommandTable(), c.dump) << c.what;
}

// Each row becomes a separate test named by its index, so inserting a row in the middle renumbers
// those after it. Add new rows at the end if test filters use these numbers.
INSTANTIATE_TEST_SUITE_P(Documents, CommandTableTest, ::testing::ValuesIn(kTableCases));

using CommandLoadTest = MemoryResourceTest;

// The closing tag C does not match the open element B, so the error comes after B's prototype has
// been read but before B is complete. A is already complete at that point.
TEST_F(CommandLoadTest, BrokenDocumentKeepsTheCompletedDefinitionsOnly) {
  // The parse fails inside B: A stays and serves the builder, B's prototypes are not added.
  const std::string broken =
      "<VRCCMD><A><prototype><send>1</send></prototype></A><B><prototype><send>2</send></prototype></C></VRCCMD>";
  EXPECT_EQ(LoadCommandDocument(broken), 13u);
  // The flag must stay 0 after a failure, because that is what lets the later load in this test
  // read the document again.
  EXPECT_EQ(g_VrcCommandsLoaded, 0u);
  // B must be missing altogether. Had its key entered the table without prototypes, the dump would
  // also hold the line "B: (none)".
  EXPECT_EQ(DumpCommandTable(), "A: send(01) kind=0\n");
  // The entry of a partial table is usable even though the loaded flag is 0. The null check is an
  // assertion so that the release below gets a real command.
  VrcCommand* a = CVrcCmdFactory::CreateCommand("A", nullptr, 0);
  ASSERT_NE(a, nullptr);
  CVrcCmdFactory::ReleaseCommand(a);

  // A later load reads the document again and keeps the first definitions.
  EXPECT_EQ(LoadCommandDocument("<VRCCMD><A><prototype><send>5</send></prototype></A><B><prototype><send>6</send>"
                                "</prototype></B></VRCCMD>"),
            0u);
  // A keeps 01 from the first load instead of taking 05, while B was absent until now and takes
  // 06.
  EXPECT_EQ(DumpCommandTable(), "A: send(01) kind=0\nB: send(06) kind=0\n");
}

TEST_F(CommandLoadTest, LoadsOnceAndUnloadEmptiesTheTable) {
  ASSERT_EQ(LoadCommandDocument("<VRCCMD><A><prototype><send>1</send></prototype></A></VRCCMD>"), 0u);
  // The count is taken after the first load because one load may call the fetch function more than
  // once, for the size and for the bytes. Only the difference matters, not the number itself.
  const int calls = ServedDocument().calls;
  // The loader is called directly, so the served document stays as it was and the result depends
  // on the loaded flag alone.
  EXPECT_EQ(CVrcCmdFactory::LoadCommands(), 0u);
  EXPECT_EQ(ServedDocument().calls, calls) << "a loaded table is not read again";
  EXPECT_EQ(CVrcCmdFactory::UnloadCommands(), 0u);
  EXPECT_TRUE(g_VrcCommandMap.empty());
  EXPECT_EQ(g_VrcCommandsLoaded, 0u);
  EXPECT_EQ(CVrcCmdFactory::CreateCommand("A", nullptr, 0), nullptr);
  // Unloading an empty table must also succeed. TearDown unloads once more right after this test,
  // in that same state.
  EXPECT_EQ(CVrcCmdFactory::UnloadCommands(), 0u);
}

// The inputs are an empty document, blanks only, an unclosed root, a second root element and text
// without an element.
TEST_F(CommandLoadTest, NotWellFormedDocumentsFail) {
  for (const char* document : {"", "   ", "<VRCCMD>", "<VRCCMD></VRCCMD><x/>", "text"}) {
    // Each round needs a cleared flag. If one document were wrongly accepted, the next load would
    // return without reading its own document, and the failure would be reported for the wrong
    // input too.
    ClearCommandTable();
    EXPECT_EQ(LoadCommandDocument(document), 13u) << "[" << document << "]";
    EXPECT_EQ(g_VrcCommandsLoaded, 0u);
  }
}

} // namespace
} // namespace krv::test
