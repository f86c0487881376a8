// Fetching documents from the resource library and reading them through the memory stream.
#include "definitions_fixture.h"

#include "definitions/DocumentNumber.h"

namespace krv::test {
namespace {

TEST(CPosDataPXPInputStreamTest, DeliversTheBytesOnceThenZero) {
  const char data[] = "abcde";
  CPosDataPXPInputStream stream(data, 5);
  char buffer[12] = {};
  EXPECT_EQ(stream.Read(buffer, 12), 5);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  EXPECT_EQ(stream.Read(buffer, 12), 0);
  EXPECT_EQ(stream.Read(buffer, 12), 0);

  CPosDataPXPInputStream pieces(data, 5);
  EXPECT_EQ(pieces.Read(buffer, 2), 2);
  EXPECT_EQ(pieces.Read(buffer, 2), 2);
  EXPECT_EQ(pieces.Read(buffer, 2), 1);
  EXPECT_EQ(buffer[0], 'e');

  CPosDataPXPInputStream empty(nullptr, 0);
  EXPECT_EQ(empty.Read(buffer, 12), 0);
}

using ResourceLoaderTest = MemoryResourceTest;

TEST_F(ResourceLoaderTest, MissingFetchFunctions) {
  g_pfnLoadVrcResource = nullptr;
  g_pfnLoadModelResource = nullptr;
  CPosModelData model;
  EXPECT_EQ(CVrcCmdFactory::LoadCommands(), 1168u);
  EXPECT_EQ(model.Load(KRV_W("RP-Q300"), 0, 0), 1168u);
  EXPECT_TRUE(g_VrcCommandMap.empty());

  // A library that lacks only the model export.
  g_pfnLoadVrcResource = &MemoryLoadVrcResource;
  ServedDocument().bytes = "<VRCCMD/>";
  EXPECT_EQ(CVrcCmdFactory::LoadCommands(), 0u);
  EXPECT_EQ(model.Load(KRV_W("RP-Q300"), 0, 0), 1168u);
}

TEST_F(ResourceLoaderTest, FetchResultsAndSizes) {
  CPosModelData model;
  // An empty document is not well-formed.
  ServedDocument().bytes = "";
  EXPECT_EQ(CVrcCmdFactory::LoadCommands(), 13u);
  EXPECT_EQ(model.Load(KRV_W("RP-Q300"), 0, 0), 13u);

  // A failing second call passes its result on.
  ServedDocument().bytes = "<VRCCMD/>";
  ServedDocument().secondResult = 87;
  EXPECT_EQ(CVrcCmdFactory::LoadCommands(), 87u);
  EXPECT_EQ(model.Load(KRV_W("RP-Q300"), 0, 0), 87u);
  ServedDocument().secondResult = 0;

  // A second call that claims more bytes than it was given room for is read no further than
  // the buffer (the sanitizers see any read beyond it).
  ServedDocument().secondSizeOverride = 4096;
  EXPECT_EQ(CVrcCmdFactory::LoadCommands(), 0u);
  ServedDocument().secondSizeOverride = 0;

  // A size no document has is refused before anything is allocated or fetched.
  ClearCommandTable();
  ServedDocument().firstSizeOverride = 0xFFFFFFFFu;
  const int calls = ServedDocument().calls;
  EXPECT_EQ(CVrcCmdFactory::LoadCommands(), 8u);
  EXPECT_EQ(model.Load(KRV_W("RP-Q300"), 0, 0), 8u);
  EXPECT_EQ(ServedDocument().calls, calls + 2) << "only the two size queries";
}

TEST(DocumentNumberTest, ReadsLikeStrtolWithBaseZeroIn32Bits) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"0", 0},           {"12", 12},
      {"0x7FFFFFFF", 0x7FFFFFFF}, {"0xFFFFFFFF", 0x7FFFFFFF},
      {"4294967296", 0x7FFFFFFF}, {"-1", 0xFFFFFFFF},
      {"-2147483648", 0x80000000}, {"-2147483649", 0x80000000},
      {"-99999999999999999999", 0x80000000}, {"010", 8},
      {"08", 0},          {"09", 0},
      {" \t\n12", 12},    {"+5", 5},
      {"", 0},            {"x", 0},
      {"0x", 0},          {"0xg", 0},
      {"0X1f", 31},       {"12abc", 12},
      {"- 1", 0},         {"1-3", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDocumentNumber(c.text), c.value) << "[" << c.text << "]";
  EXPECT_EQ(ReadDocumentNumber(static_cast<const char*>(nullptr)), 0u);
}

} // namespace
} // namespace krv::test
