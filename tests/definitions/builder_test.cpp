// Choosing a prototype and building command bytes.
#include "definitions_fixture.h"

#include <cstring>

namespace krv::test {
namespace {

using P = VrcCmdParam;

// Leaving `size` at kNone makes a ByteArray item take the caller's whole length. `index` and
// `bitIndex` keep their defaults, so a Bit item needs both set by its test.
VrcSendItem Param(std::uint32_t kind, const char* name, std::uint32_t size = VrcSendItem::kNone) {
  VrcSendItem item;
  item.kind = kind;
  item.name = name;
  item.size = size;
  return item;
}

// A failed build comes back as "FAIL", which no hex text can equal, so it stays distinct from a
// build that succeeds with no bytes and gives "".
std::string Built(const CVrcCmdPrototype& prototype, std::initializer_list<P> params) {
  std::vector<std::uint8_t> out;
  if (!prototype.Build(params.begin(), static_cast<std::uint32_t>(params.size()), out)) return "FAIL";
  return Hex(out.data(), out.size());
}

// A score is the number of given parameters that meet a constraint, or -1 as soon as one
// constraint is unmet or its parameter is missing. Parameters without a constraint neither add nor
// spoil: n=2, fn=1 and other=9 still score 2.
TEST(VrcCmdPrototypeTest, ScoresCountParametersInsideTheirConstraints) {
  CVrcCmdPrototype p(VrcAttributeMap{{"fn", "1"}, {"n", "0-3"}});
  const P n2 = P::Number("n", 2), fn1 = P::Number("fn", 1);
  struct Case {
    std::vector<P> params;
    std::int32_t score;
  } cases[] = {
      {{}, -1},
      {{n2, fn1}, 2},
      {{n2}, -1},
      {{n2, n2}, 2}, // a parameter given twice counts twice
      {{n2, fn1, P::Number("other", 9)}, 2},
      {{P::Number("n", 4), fn1}, -1},
      {{P::Number("n", 0x0102), fn1}, -1}, // the whole 16-bit number is compared
      {{P::Bytes("n", reinterpret_cast<const std::uint8_t*>("\x02"), 1), fn1}, -1}, // bytes meet no constraint
  };
  for (const Case& c : cases) EXPECT_EQ(p.Score(c.params.data(), static_cast<std::uint32_t>(c.params.size())), c.score);

  // With no constraints the score is 0 whatever is passed. That makes such a prototype a fallback:
  // it beats a -1 but loses to a prototype with one constraint met.
  CVrcCmdPrototype open;
  EXPECT_EQ(open.Score(nullptr, 0), 0);
  EXPECT_EQ(open.Score(&n2, 1), 0);

  // Both ends of a range belong to it, and the bounds may be written in hexadecimal: 0x30 and 0x39
  // score 1, their outer neighbours -1.
  CVrcCmdPrototype digits(VrcAttributeMap{{"m", "0x30-0x39"}});
  for (auto [value, score] : {std::pair{0x30, 1}, {0x39, 1}, {0x2F, -1}, {0x3A, -1}}) {
    const P m = P::Number("m", static_cast<std::uint16_t>(value));
    EXPECT_EQ(digits.Score(&m, 1), score) << value;
  }
}

TEST(VrcCmdPrototypeTest, BuildsTheSendList) {
  CVrcCmdPrototype p;
  for (int b : {0x1D, 0x28, 0x6B}) p.AddSendItem(VrcSendItem::MakeLiteral(static_cast<std::uint8_t>(b)));
  p.AddSendItem(VrcSendItem::MakeLength());
  p.AddSendItem(VrcSendItem::MakeLiteral(0x03));
  p.AddSendItem(VrcSendItem::MakeLiteral(0x00));
  p.AddSendItem(Param(VrcSendItem::Word, "p"));
  // The length counts the bytes after its own two, low byte first: 03 00 02 01 are four, hence 04
  // 00. The word parameter 0x102 goes out as 02 01, in the same order.
  EXPECT_EQ(Built(p, {P::Number("p", 0x102)}), "1D 28 6B 04 00 03 00 02 01");
  EXPECT_EQ(Built(p, {}), "FAIL") << "a parameter the send list names is missing";
  EXPECT_EQ(Built(p, {P::Number("p", 1), P::Number("p", 2)}), "1D 28 6B 04 00 03 00 01 00") << "the first wins";

  // With two length items the last one gets the count, here 01 00 for the single BB after it. The
  // first stays 00 00 although bytes follow it.
  CVrcCmdPrototype twoLengths;
  twoLengths.AddSendItem(VrcSendItem::MakeLength());
  twoLengths.AddSendItem(VrcSendItem::MakeLiteral(0xAA));
  twoLengths.AddSendItem(VrcSendItem::MakeLength());
  twoLengths.AddSendItem(VrcSendItem::MakeLiteral(0xBB));
  EXPECT_EQ(Built(twoLengths, {}), "00 00 AA 01 00 BB");

  // Two items may draw on the same parameter. The byte item keeps the low half of 0x01FF, FF, and
  // the word item then sends FF 01.
  CVrcCmdPrototype numbers;
  numbers.AddSendItem(Param(VrcSendItem::Byte, "v"));
  numbers.AddSendItem(Param(VrcSendItem::Word, "v"));
  EXPECT_EQ(Built(numbers, {P::Number("v", 0x01FF)}), "FF FF 01");

  // An empty send list is a successful build of zero bytes, not a failure.
  CVrcCmdPrototype empty;
  EXPECT_EQ(Built(empty, {}), "");
}

TEST(VrcCmdPrototypeTest, ByteArraysNeverReadBeyondTheCallersBytes) {
  // One three-byte array meets an item without a size, one with a smaller size and one with a
  // larger size. A smaller size cuts the data; a larger one must fail, since a fourth byte would
  // lie outside the array.
  const std::uint8_t data[3] = {0x11, 0x22, 0x33};
  CVrcCmdPrototype own, sized, large;
  own.AddSendItem(Param(VrcSendItem::ByteArray, "d"));
  sized.AddSendItem(Param(VrcSendItem::ByteArray, "d", 2));
  large.AddSendItem(Param(VrcSendItem::ByteArray, "d", 4));
  EXPECT_EQ(Built(own, {P::Bytes("d", data, 3)}), "11 22 33");
  EXPECT_EQ(Built(sized, {P::Bytes("d", data, 3)}), "11 22");
  EXPECT_EQ(Built(own, {P::Bytes("d", nullptr, 0)}), "") << "no extra data";
  EXPECT_EQ(Built(large, {P::Bytes("d", data, 3)}), "FAIL") << "a size beyond the caller's length";
  EXPECT_EQ(Built(sized, {P::Bytes("d", nullptr, 0)}), "FAIL") << "a size over no data";
}

TEST(VrcCmdPrototypeTest, NumbersAndByteArraysAreNotTakenForEachOther) {
  const std::uint8_t data[2] = {0x41, 0x42};
  CVrcCmdPrototype array, byte, word, bit;
  array.AddSendItem(Param(VrcSendItem::ByteArray, "x"));
  byte.AddSendItem(Param(VrcSendItem::Byte, "x"));
  word.AddSendItem(Param(VrcSendItem::Word, "x"));
  // Byte 0 has to exist before the bit item refers to it. Without this literal the item could
  // still append at index 0, but the case would no longer cover ORing into an existing byte.
  bit.AddSendItem(VrcSendItem::MakeLiteral(0));
  VrcSendItem bitItem = Param(VrcSendItem::Bit, "x");
  bitItem.index = 0;
  bitItem.bitIndex = 1;
  bit.AddSendItem(bitItem);
  EXPECT_EQ(Built(array, {P::Number("x", 0x1234)}), "FAIL") << "a number is never read as a pointer";
  for (const CVrcCmdPrototype* p : {&byte, &word, &bit}) EXPECT_EQ(Built(*p, {P::Bytes("x", data, 2)}), "FAIL");
}

TEST(VrcCmdPrototypeTest, LengthsAboveSixteenBitsFailTheBuild) {
  // One byte more than a 16-bit length can express, so the same buffer serves both the largest
  // length that fits and the first that does not.
  std::vector<std::uint8_t> big(0x10000, 0x5A);
  CVrcCmdPrototype p;
  p.AddSendItem(VrcSendItem::MakeLength());
  p.AddSendItem(Param(VrcSendItem::ByteArray, "d"));
  std::vector<std::uint8_t> out;
  const P exact = P::Bytes("d", big.data(), 0xFFFF);
  ASSERT_TRUE(p.Build(&exact, 1, out));
  // Two length bytes plus 0xFFFF data bytes make 0x10001.
  EXPECT_EQ(out.size(), 0x10001u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
  const P over = P::Bytes("d", big.data(), 0x10000);
  EXPECT_FALSE(p.Build(&over, 1, out)) << "0x10000 would be sent as 00 00";
}

TEST(VrcCmdPrototypeTest, BitItems) {
  // Puts `prefix` bytes of 0x80 before one bit item, so a result shows whether the item was ORed
  // into one of them, appended or refused. An index equal to the prefix count appends; a larger
  // one fails.
  auto bitPrototype = [](std::size_t prefix, std::uint32_t index, std::uint32_t bitIndex) {
    CVrcCmdPrototype p;
    for (std::size_t i = 0; i < prefix; ++i) p.AddSendItem(VrcSendItem::MakeLiteral(0x80));
    VrcSendItem item = Param(VrcSendItem::Bit, "b");
    item.index = index;
    item.bitIndex = bitIndex;
    p.AddSendItem(item);
    return p;
  };
  // The low byte is FF. Shifted by 3 it is 0x7F8, cut to F8; shifted by 1 it is 0x1FE, cut to FE,
  // and ORed with 80 it stays FE.
  const P b = P::Number("b", 0x1FF);
  struct Case {
    std::size_t prefix;
    std::uint32_t index, bitIndex;
    const char* bytes;
  } cases[] = {
      {2, 2, 3, "80 80 F8"},     // appended at the end, low byte shifted by 3
      {1, 2, 3, "FAIL"},         // beyond the end
      {2, 1, 1, "80 FE"},        // ORed into an existing byte
      {1, 0, 8, "80"},           // a shift of 8 or more adds nothing
      {1, 0, 33, "FE"},          // the shift is taken modulo 32
      {0, VrcSendItem::kNone, VrcSendItem::kNone, "FAIL"}, // a definition without an index
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Built(bitPrototype(c.prefix, c.index, c.bitIndex), {b}), c.bytes) << c.prefix << " " << c.index << " " << c.bitIndex;
  }
}

// Names must match exactly, case and trailing blanks included. Unknown, empty and null names all
// give 0, which no row checked below has as its code.
TEST(VrcReplyTypeTest, TableAndLookup) {
  EXPECT_EQ(VrcReplyTypeFromName("ASB"), 0x50001u);
  EXPECT_EQ(VrcReplyTypeFromName("ASB_INK"), 0x50002u);
  EXPECT_EQ(VrcReplyTypeFromName("PRINTER_INFO_STRING"), 0x50013u);
  EXPECT_EQ(VrcReplyTypeFromName("SCAN_READ_BIN"), 0x5004Au);
  EXPECT_EQ(VrcReplyTypeFromName("ORBVALE"), 0x500ABu);
  EXPECT_EQ(VrcReplyTypeFromName("PHE_RESPONSE_NVM_MEMORY_SWITCH"), 0x50166u);
  EXPECT_EQ(VrcReplyTypeFromName("asb"), 0u);
  EXPECT_EQ(VrcReplyTypeFromName("ASB "), 0u);
  EXPECT_EQ(VrcReplyTypeFromName(""), 0u);
  EXPECT_EQ(VrcReplyTypeFromName(nullptr), 0u);

  // Every row but the last follows 0x50000 + group x 0x10 + n, counting n from 1 per group.
  std::uint32_t previous = 0x50000;
  // Adding to `i` rather than subtracting from the count keeps an unsigned count of 0 from
  // wrapping round.
  for (std::size_t i = 0; i + 1 < kVrcReplyTypeCount; ++i) {
    const std::uint32_t code = VrcReplyTypeTable[i].code;
    const bool next = code == previous + 1;
    // A new group starts at n = 1 exactly one group further on: 0x50021 may follow 0x50016, but
    // 0x50022 or 0x50031 may not.
    const bool newGroup = (code & 0xF) == 1 && (code & 0xFFFF0) == (previous & 0xFFFF0) + 0x10;
    EXPECT_TRUE(next || newGroup) << VrcReplyTypeTable[i].name;
    // If two rows shared a name, the lookup could return just one of their codes, and the other
    // row would fail here.
    EXPECT_EQ(VrcReplyTypeFromName(VrcReplyTypeTable[i].name), code) << "names are unique";
    // Moves on even after a failed row, so a single gap in the codes is reported once instead of
    // at each row behind it.
    previous = code;
  }
}

using CreateCommandTest = MemoryResourceTest;

// For fn=1 the three prototypes of K score 0, 1 and 1, so the second is built and its reply type
// and field positions must appear in the command. A kind of 0 in the table means the chosen
// prototype has no recv element.
TEST_F(CreateCommandTest, ChoosesTheBestPrototypeAndCopiesItsReply) {
  ASSERT_EQ(LoadCommandDocument(
                "<VRCCMD><K><def_param name='fn'/><def_param name='p'/>"
                "<prototype><send>0x0A <param>fn</param></send><recv type='ASB'/></prototype>"
                "<prototype fn='1'><send>0x0B <param>fn</param></send><recv type='ASB_INK'><param index='1' bit_index='2'>p</param></recv></prototype>"
                "<prototype fn='1'><send>0x0C</send></prototype></K>"
                "<T><prototype><send>1</send></prototype><prototype><send>2</send></prototype></T>"
                "<E/><Q><def_param name='v'/><prototype v='1'><send><param>v</param></send></prototype></Q></VRCCMD>"),
            0u);
  struct Case {
    const char* key;
    std::vector<P> params;
    const char* bytes;
    std::uint32_t kind;
  } cases[] = {
      {"K", {P::Number("fn", 1)}, "0B 01", 0x50002},      // score 1 beats the fallback, the earlier of two wins
      {"K", {P::Number("fn", 2)}, "0A 02", 0x50001},      // the constrained ones score -1
      {"K", {}, nullptr, 0},                               // the fallback needs fn, which is missing
      {"T", {}, "01", 0},                                  // two open prototypes: the first
      {"E", {}, nullptr, 0},                               // no prototype
      {"Q", {P::Number("v", 2)}, nullptr, 0},              // every prototype scores -1
      {"Missing", {}, nullptr, 0},
      {"k", {P::Number("fn", 1)}, nullptr, 0},             // keys are case-sensitive
  };
  for (const Case& c : cases) {
    VrcCommand* command = CVrcCmdFactory::CreateCommand(c.key, c.params.data(), static_cast<std::uint32_t>(c.params.size()));
    if (c.bytes == nullptr) {
      EXPECT_EQ(command, nullptr) << c.key;
      // EXPECT_EQ does not stop the loop, so a command returned against expectation is still
      // released; the usual null is accepted too.
      CVrcCmdFactory::ReleaseCommand(command);
      continue;
    }
    ASSERT_NE(command, nullptr) << c.key;
    EXPECT_EQ(Hex(command->bytes, command->length), c.bytes) << c.key;
    EXPECT_EQ(command->replyKind, c.kind);
    // A new command has no reply buffer; attaching one is left to the caller.
    EXPECT_EQ(command->replyBuffer, nullptr);
    EXPECT_EQ(command->replyLength, 0u);
    EXPECT_EQ(command->flags, 0u);
    if (c.kind == 0x50002) {
      ASSERT_EQ(command->replyFields.size(), 1u);
      EXPECT_EQ(command->replyFields.at("p").index, 1u);
      EXPECT_EQ(command->replyFields.at("p").bitIndex, 2u);
    }
    CVrcCmdFactory::ReleaseCommand(command);
  }
  EXPECT_EQ(CVrcCmdFactory::CreateCommand(nullptr, nullptr, 0), nullptr);
}

// The reply buffer stays the caller's. Here it is an array on the stack, which a release must not
// free, and its bytes must read the same afterwards.
TEST_F(CreateCommandTest, ReleaseLeavesTheReplyBufferAlone) {
  ASSERT_EQ(LoadCommandDocument("<VRCCMD><A><prototype><send>1 2</send></prototype></A></VRCCMD>"), 0u);
  CVrcCmdFactory::ReleaseCommand(nullptr);
  std::uint8_t reply[4] = {9, 8, 7, 6};
  VrcCommand* command = CVrcCmdFactory::CreateCommand("A", nullptr, 0);
  ASSERT_NE(command, nullptr);
  command->replyBuffer = reply;
  command->replyLength = 4;
  CVrcCmdFactory::ReleaseCommand(command);
  EXPECT_EQ(Hex(reply, 4), "09 08 07 06");
}

} // namespace
} // namespace krv::test
