// The ink cartridge record decoded from the printer's 64 hexadecimal characters: each field from
// its bits, the date text, and nothing written outside the record's fields.
#include "cartridge_bits.h"
#include "device/CPosAgent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace krv {
namespace {

using test::CartridgeBits;

InkCartridgeRecord Decode(const std::string& hex) {
  InkCartridgeRecord record;
  std::memset(&record, 0xAB, sizeof record);
  DecodeInkCartridgeRecord(hex.c_str(), &record);
  return record;
}

TEST(InkCartridgeRecordDecoding, FieldsFromTheirBits) {
  const std::string zeros(62, '0');
  InkCartridgeRecord r = Decode("01" + zeros);
  EXPECT_EQ(r.field1, 1);
  EXPECT_EQ(r.field2, 0);
  EXPECT_EQ(r.field6, 0u);
  EXPECT_STREQ(r.date, "0000000000");
  EXPECT_EQ(Decode("40" + zeros).field1, 0x40);
  r = Decode("FF3F" + std::string(60, '0'));
  EXPECT_EQ(r.field1, 0x1FFF);
  EXPECT_EQ(r.field2, 1) << "stream bit 13 is bit 5 of byte 1";
  EXPECT_EQ(Decode(std::string(16, '0') + "02" + std::string(46, '0')).field6, 1u);
  EXPECT_EQ(Decode("gG" + zeros).field1, 0) << "characters that are no digits count as 0";
  EXPECT_EQ(Decode(" 1" + zeros).field1, 1);

  CartridgeBits bits;
  bits.Set(66, 6, 0x2A).Set(72, 9, 0x1FF).Set(90, 9, 300).Set(99, 5, 17).Set(104, 5, 31);
  bits.Set(136, 7, 99).Set(143, 4, 9).Set(147, 6, 40).Set(165, 6, 63).Set(171, 4, 4);
  const char text[] = "ZNC21B-001";
  for (unsigned c = 0; c < 10; ++c) bits.Set(175 + 8 * c, 8, static_cast<std::uint8_t>(text[c]));
  r = Decode(bits.Hex());
  EXPECT_EQ(r.field7, 0x2A);
  EXPECT_EQ(r.field8, 0x1FF);
  EXPECT_EQ(r.field10, 300);
  EXPECT_EQ(r.field11, 17);
  EXPECT_EQ(r.field12, 31);
  EXPECT_EQ(r.field14, 99);
  EXPECT_EQ(r.field15, 9);
  EXPECT_EQ(r.field16, 40);
  EXPECT_EQ(r.field19, 63);
  EXPECT_EQ(r.cartridgeType, 4);
  EXPECT_EQ(std::string(r.cartridgeText, 10), "ZNC21B-001");
}

TEST(InkCartridgeRecordDecoding, DateTextAndTheBytesLeftAlone) {
  CartridgeBits bits;
  bits.Set(109, 7, 21).Set(116, 4, 7).Set(120, 5, 4).Set(125, 5, 9).Set(130, 6, 30);
  InkCartridgeRecord r = Decode(bits.Hex());
  EXPECT_STREQ(r.date, "2107040930");
  // The unused bytes keep what the caller had there.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&r);
  for (std::size_t at : {10u, 11u, 17u, 54u, 55u, 59u}) EXPECT_EQ(raw[at], 0xAB) << at;
  // A first number of 100 or more keeps its last two digits, so the text still fits.
  CartridgeBits late;
  late.Set(109, 7, 127).Set(136, 7, 5);
  r = Decode(late.Hex());
  EXPECT_STREQ(r.date, "2700000000");
  EXPECT_EQ(r.field14, 5) << "the field after the date is not overwritten";
}

} // namespace
} // namespace krv
