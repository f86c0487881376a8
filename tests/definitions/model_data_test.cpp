// Reading a model document and answering the capability questions.
#include "definitions_fixture.h"

namespace krv::test {
namespace {

using P = VrcCmdParam;

std::string Model(const std::string& body) { return "<MODEL_INF>" + body + "</MODEL_INF>"; }

class ModelDataTest : public MemoryResourceTest {
protected:
  CPosModelData& Loaded(const std::string& document) {
    // Each call destroys the previous model, so a reference returned earlier dangles from here on.
    // Finish all checks on one model before loading the next.
    model_ = std::make_unique<CPosModelData>();
    // This has to be an EXPECT, because the fatal ASSERT macros work only in functions returning
    // void.
    EXPECT_EQ(LoadModelDocument(document, *model_), 0u) << document;
    return *model_;
  }
  std::unique_ptr<CPosModelData> model_;
};

// Element text becomes the function's value, so the result can be other than 0 or 1: the nested "
// 7 " is read as 7. Only names with a capital Bi enter the table.
TEST_F(ModelDataTest, FunctionTable) {
  CPosModelData& m = Loaded(Model("<BiGetStatus>1</BiGetStatus><BiGetStatus>0</BiGetStatus><BiOpenDrawer>0</BiOpenDrawer>"
                                  "<biResetPrinter>1</biResetPrinter><group><BiPowerOff> 7 </BiPowerOff></group>"
                                  "<BiCancelError/>"));
  EXPECT_EQ(m.IsFunctionSupported("BiGetStatus"), 1u) << "the first occurrence wins";
  EXPECT_EQ(m.IsFunctionSupported("BiOpenDrawer"), 0u);
  // A stored 0 and a missing entry both answer 0, so looking into the map is the only way to tell
  // them apart.
  EXPECT_EQ(m.Functions().count("BiOpenDrawer"), 1u) << "present, but not supported";
  EXPECT_EQ(m.Functions().count("biResetPrinter"), 0u);
  EXPECT_EQ(m.IsFunctionSupported("BiPowerOff"), 7u) << "innermost element decides, nesting is free";
  EXPECT_EQ(m.Functions().count("BiCancelError"), 0u) << "no text, no entry";
  EXPECT_EQ(m.IsFunctionSupported("bigetstatus"), 0u);
  EXPECT_EQ(m.IsFunctionSupported(nullptr), 0u);
}

// The attributes of a param give a set of names and a key of values, and its text gives the
// answer. For a query, the name sets are tried in document order, using only the parameters each
// set names. For CMD with fn=7 and m=1, the set {fn} comes first and gives 5, so the 6 under {fn,
// m} is not reached. With fn=8 the empty param under {fn} counts as a match with value 0, which
// hides the 9.
TEST_F(ModelDataTest, CommandVariantsMatchTheirNameSetsInOrder) {
  CPosModelData& m = Loaded(Model(
      "<GS_28h_G><param fn='7' m='1'>1</param></GS_28h_G>"
      "<CMD><param fn='7'>5</param><param fn='7' m='1'>6</param><param fn='8'/><param fn='8' m='1'>9</param></CMD>"
      "<ANY><param>3</param><param n='1'>4</param></ANY>"
      "<TEXT><param n='01'>1</param><param n='0x2'>1</param><param n=' 3'>1</param><param n='4'>1</param></TEXT>"
      "<LAST><param n='1'>1</param><param n='1'>2</param><param n='2'>1 <!-- x --> 2</param></LAST>"
      "<ARR><param d='0'>1</param><param fn='65'>1</param></ARR>"));
  const std::uint8_t bytes[1] = {0};
  struct Case {
    const char* key;
    std::vector<P> params;
    std::uint32_t value;
  } cases[] = {
      {"GS_28h_G", {P::Number("m", 1), P::Number("fn", 7)}, 1},
      {"GS_28h_G", {P::Number("fn", 7)}, 0},
      {"GS_28h_G", {P::Number("fn", 7), P::Number("m", 1), P::Number("n", 3)}, 1},
      {"GS_28h_G", {P::Number("fn", 7), P::Number("m", 2)}, 0},
      {"GS_28h_G", {P::Number("fn", 7), P::Number("fn", 8), P::Number("m", 1)}, 1}, // the first of a name
      {"CMD", {P::Number("fn", 7), P::Number("m", 1)}, 5},  // {fn} comes before {fn, m}
      {"CMD", {P::Number("fn", 8), P::Number("m", 1)}, 0},  // a value of 0 ends the search
      {"CMD", {P::Number("fn", 9), P::Number("m", 1)}, 0},
      {"ANY", {}, 3},                                       // the empty set matches every list
      {"ANY", {P::Number("n", 1)}, 3},
      {"TEXT", {P::Number("n", 1)}, 0},                     // only canonical decimal text matches
      {"TEXT", {P::Number("n", 2)}, 0},
      {"TEXT", {P::Number("n", 3)}, 0},
      {"TEXT", {P::Number("n", 4)}, 1},
      {"LAST", {P::Number("n", 1)}, 2},                     // a repeated param reuses its slot
      {"LAST", {P::Number("n", 2)}, 1},                     // text, comment, text: the first text
      {"ARR", {P::Bytes("d", bytes, 1), P::Number("fn", 65)}, 1}, // a byte array enters no key
      {"ARR", {P::Bytes("d", bytes, 0)}, 0},
      {"NONE", {P::Number("n", 1)}, 0},
      {"gs_28h_g", {P::Number("fn", 7), P::Number("m", 1)}, 0},
  };
  for (const Case& c : cases) {
    // Results are compared as numbers, not as yes or no, since several rows differ only in which
    // variant answered.
    EXPECT_EQ(m.IsCommandSupported(c.key, c.params.data(), static_cast<std::uint32_t>(c.params.size())), c.value)
        << c.key << " with " << c.params.size() << " parameters";
  }
  EXPECT_EQ(m.IsCommandSupported(nullptr, nullptr, 0), 0u);
}

TEST_F(ModelDataTest, CommandVariantsWithLongKeysMatch) {
  // As many parameters with names as long as a start tag holds: the key they make is over 600
  // characters long, and must still match.
  std::vector<std::string> names;
  // Each attribute contributes a 14-character name, an equals sign and a five-digit value, 20
  // characters in all. Thirty of them make 600, and the 29 commas between them bring the key to
  // 629.
  std::string attributes;
  for (int i = 0; i < 30; ++i) {
    names.push_back("param_name_" + std::to_string(100 + i));
    attributes += " " + names.back() + "='" + std::to_string(65535 - i) + "'";
  }
  CPosModelData& m = Loaded(Model("<LONG><param" + attributes + ">7</param></LONG>"));
  std::vector<P> params;
  // The parameters are built in reverse to show that their order does not affect the match. The
  // names are complete before their pointers are taken, because growing the vector could move the
  // strings and leave those pointers dangling.
  for (int i = 29; i >= 0; --i) {
    params.push_back(P::Number(names[static_cast<std::size_t>(i)].c_str(), static_cast<std::uint16_t>(65535 - i)));
  }
  EXPECT_EQ(m.IsCommandSupported("LONG", params.data(), 30), 7u);
  // This also guards the positive case: without a match here, the 0 expected after the change
  // below would prove nothing.
  params[3].number = 1;
  EXPECT_EQ(m.IsCommandSupported("LONG", params.data(), 30), 0u) << "one value differs";
}

// The key joins name=value pairs with commas, sorted by name, so m before fn still gives
// "fn=7,m=1". Value text is kept exactly as written, blanks and leading zeros included, which is
// why " 01" can never equal the number 1 in a lookup.
TEST_F(ModelDataTest, ParamKeysAndValueSlots) {
  EXPECT_EQ(CPosModelData::MakeParamKey({{"m", "1"}, {"fn", "7"}}), "fn=7,m=1");
  EXPECT_EQ(CPosModelData::MakeParamKey({}), "");
  EXPECT_EQ(CPosModelData::MakeParamKey({{"n", " 01"}}), "n= 01");
  CPosModelData m;
  // A new slot starts at 0, and asking again with the same command, names and key returns the same
  // address. The value written through the pointer is what the lookup reports afterwards.
  std::uint32_t* slot = m.GetValueSlot("K", {"n"}, "n=1");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, 0u);
  *slot = 4;
  EXPECT_EQ(m.GetValueSlot("K", {"n"}, "n=1"), slot);
  const P n1 = P::Number("n", 1);
  EXPECT_EQ(m.IsCommandSupported("K", &n1, 1), 4u);
}

// Numbers are read as signed 32-bit values with the base taken from the prefix, then stored
// unsigned. 0xFFFFFFFF is therefore capped at 0x7FFFFFFF, while -1 becomes 0xFFFFFFFF. 040 is
// octal and gives 32, reading stops at the first invalid character so " 12abc" gives 12, and text
// without digits gives 0.
TEST_F(ModelDataTest, MasksAndCustomBits) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } numbers[] = {{"0xFFFFFFFF", 0x7FFFFFFF}, {"-1", 0xFFFFFFFF}, {"0x20", 32}, {"040", 32}, {" 12abc", 12}, {"x", 0}};
  for (const Case& c : numbers) {
    // The same text goes into both masks, so one row checks that they are parsed alike.
    CPosModelData& m = Loaded(Model(std::string("<MASK_ASB>") + c.text + "</MASK_ASB><MASK_INK_ASB>" + c.text + "</MASK_INK_ASB>"));
    EXPECT_EQ(m.StatusMask(), c.value) << c.text;
    EXPECT_EQ(m.InkStatusMask(), c.value) << c.text;
  }

  // The count of 2 fixes the array at two pairs, so the third pair, 5 and 6, is dropped.
  CPosModelData& three = Loaded(Model("<ASB_BIT_CUSTOM_ON>2</ASB_BIT_CUSTOM_ON>"
                                      "<BIT_CUSTOM_FIRST>1</BIT_CUSTOM_FIRST><BIT_CUSTOM_SECOND>2</BIT_CUSTOM_SECOND>"
                                      "<BIT_CUSTOM_FIRST>3</BIT_CUSTOM_FIRST><BIT_CUSTOM_SECOND>4</BIT_CUSTOM_SECOND>"
                                      "<BIT_CUSTOM_FIRST>5</BIT_CUSTOM_FIRST><BIT_CUSTOM_SECOND>6</BIT_CUSTOM_SECOND>"));
  EXPECT_EQ(three.CustomBitCount(), 2u);
  ASSERT_EQ(three.CustomBitPairs().size(), 2u);
  EXPECT_EQ(three.CustomBitPairs()[1].first, 3u);
  EXPECT_EQ(three.CustomBitPairs()[1].second, 4u);

  // The first count sizes the array and the second one only changes the reported number. The count
  // can therefore exceed the array's length, and code walking the pairs must be bounded by the
  // array's size, not by the count.
  CPosModelData& grown = Loaded(Model("<ASB_BIT_CUSTOM_ON>2</ASB_BIT_CUSTOM_ON><ASB_BIT_CUSTOM_ON>4</ASB_BIT_CUSTOM_ON>"
                                      "<BIT_CUSTOM_FIRST>1</BIT_CUSTOM_FIRST><BIT_CUSTOM_SECOND>2</BIT_CUSTOM_SECOND>"
                                      "<BIT_CUSTOM_FIRST>3</BIT_CUSTOM_FIRST><BIT_CUSTOM_SECOND>4</BIT_CUSTOM_SECOND>"
                                      "<BIT_CUSTOM_FIRST>5</BIT_CUSTOM_FIRST><BIT_CUSTOM_SECOND>6</BIT_CUSTOM_SECOND>"));
  EXPECT_EQ(grown.CustomBitCount(), 4u);
  EXPECT_EQ(grown.CustomBitPairs().size(), 2u) << "the array keeps its first length";

  // A bit value arriving before any count has no pair to go into, and a count of 0 creates none.
  CPosModelData& none = Loaded(Model("<BIT_CUSTOM_FIRST>1</BIT_CUSTOM_FIRST><ASB_BIT_CUSTOM_ON>0</ASB_BIT_CUSTOM_ON>"));
  EXPECT_TRUE(none.CustomBitPairs().empty());

  // A count of -1 must not make an open allocate four billion pairs.
  CPosModelData& huge = Loaded(Model("<ASB_BIT_CUSTOM_ON>-1</ASB_BIT_CUSTOM_ON>"));
  // The count is reported as read, and only the allocation is limited.
  EXPECT_EQ(huge.CustomBitCount(), 0xFFFFFFFFu);
  EXPECT_EQ(huge.CustomBitPairs().size(), kMaxCustomBitPairs);
}

// The mask 5 stands outside the regions and 9 inside the second one, so reading outside elements
// or stopping after the first region would give a different mask. The bare text and param placed
// directly in the first region have no enclosing element that could name them.
TEST_F(ModelDataTest, OnlyTheModelRegionsAreRead) {
  CPosModelData& m = Loaded("<root><MASK_ASB>5</MASK_ASB><BiGetType>1</BiGetType><X><param n='1'>1</param></X>"
                            "<MODEL_INF>1<param n='1'>1</param><BiGetStatus>1</BiGetStatus></MODEL_INF>"
                            "<BiOpenDrawer>1</BiOpenDrawer>"
                            "<MODEL_INF><MASK_ASB>9</MASK_ASB></MODEL_INF></root>");
  EXPECT_EQ(m.StatusMask(), 9u) << "both regions are read";
  EXPECT_EQ(m.IsFunctionSupported("BiGetStatus"), 1u);
  EXPECT_EQ(m.IsFunctionSupported("BiGetType"), 0u);
  EXPECT_EQ(m.IsFunctionSupported("BiOpenDrawer"), 0u);
  EXPECT_TRUE(m.Commands().empty()) << "a param directly inside the region defines nothing";
}

TEST_F(ModelDataTest, LoaderResults) {
  CPosModelData m;
  // The root is never closed, so the failure shows only at the end of the input, after the
  // function has been stored. A caller that gets an error may therefore still hold a partly filled
  // model.
  EXPECT_EQ(LoadModelDocument("<MODEL_INF><BiGetStatus>1</BiGetStatus>", m), 13u);
  EXPECT_EQ(m.IsFunctionSupported("BiGetStatus"), 1u) << "what was read before the failure stays";

  CPosModelData passed;
  ServedDocument().bytes = Model("");
  // Load is called directly because LoadModelDocument passes a fixed model name and zeros, while
  // here the arguments must arrive unchanged at the fetch function.
  EXPECT_EQ(passed.Load(KRV_W("KARVO RP-Q5400V"), 0x23, 1), 0u);
  EXPECT_EQ(ServedDocument().lastModel, u"KARVO RP-Q5400V");
  EXPECT_EQ(ServedDocument().lastFlag, 0x23);
  EXPECT_EQ(ServedDocument().lastKind, 1u);

  // TearDown puts the saved pointer back, so clearing it here does not reach other tests.
  g_pfnLoadModelResource = nullptr;
  CPosModelData missing;
  EXPECT_EQ(missing.Load(KRV_W("RP-Q300"), 0, 0), 1168u);
}

TEST_F(ModelDataTest, TranslatedInputLoadsTheSame) {
  // The same document as UTF-16LE with a byte-order mark.
  const std::string ascii = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                            Model("<MASK_ASB>0x21</MASK_ASB><BiGetStatus>1</BiGetStatus><GS_I><param n='2'>1</param></GS_I>");
  // The zero bytes are appended one at a time below, since a string built from a literal would end
  // at the first of them. Each character becomes its own byte followed by 0, so "<" turns into 3C
  // 00; this holds only while the source text is plain ASCII.
  std::string utf16 = "\xFF\xFE";
  for (char c : ascii) {
    utf16 += c;
    utf16 += '\0';
  }
  // The served length comes from the string's size, so the embedded zero bytes do not cut the
  // document short. The checks cover a mask, a function and a command to show that names,
  // attributes and text all survive the conversion.
  CPosModelData& m = Loaded(utf16);
  EXPECT_EQ(m.StatusMask(), 0x21u);
  EXPECT_EQ(m.IsFunctionSupported("BiGetStatus"), 1u);
  const P n2 = P::Number("n", 2);
  EXPECT_EQ(m.IsCommandSupported("GS_I", &n2, 1), 1u);
}

} // namespace
} // namespace krv::test
