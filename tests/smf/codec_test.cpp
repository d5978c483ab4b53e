// Variable-length quantities and big-endian numbers, read from the input
// cursor and written to the output buffers.
#include "smf/codec.h"

#include <gtest/gtest.h>

#include "smf/conversion_fixture.h"

namespace hum::testing {
namespace {

// Checks the number codec in both directions by feeding short hex strings through a fresh
// Conversion. The read tests put bytes in the in-memory input file, decode them and compare the
// value, the count of bytes consumed and, at an early end of input, the exit status 15. The write
// tests encode into an output buffer and compare the bytes only after a flush, since they may
// still wait in the buffer until then.
struct VlqReadCase {
  const char* bytes;
  std::uint32_t value;
};

class ReadVlq : public ::testing::TestWithParam<VlqReadCase> {};

// Each quantity is followed by a sentinel byte, so reading too few or too
// many bytes shows.
TEST_P(ReadVlq, ReadsTheWholeQuantityAndNoMore) {
  Conversion c;
  const Bytes quantity = hex(GetParam().bytes);
  c.input(quantity + hex("5A"));
  EXPECT_EQ(smf::readVlq(c.in()), GetParam().value);
  // The count starts at 0 when the input opens and drops by one per byte read, so "81 00" leaves
  // -2. It has to be compared before the sentinel is read, which would lower it once more.
  EXPECT_EQ(smf::chunkRemaining(c.in()), -static_cast<std::int32_t>(quantity.size()));
  EXPECT_EQ(smf::readByte(c.in()), 0x5A);
}

// Each byte adds seven bits: "C0 00" is 0x40 * 128 + 0 = 8192. In "90 80 80 80 01" the leading
// 0x10 is shifted up by 28 and lands on bit 32, so it falls out and only the 1 remains.
INSTANTIATE_TEST_SUITE_P(
    Quantities, ReadVlq,
    ::testing::Values(VlqReadCase{"00", 0}, VlqReadCase{"7F", 127}, VlqReadCase{"81 00", 128},
                      VlqReadCase{"C0 00", 8192}, VlqReadCase{"80 00", 0},  // not shortest
                      VlqReadCase{"FF FF FF 7F", 0x0FFFFFFF},
                      VlqReadCase{"81 80 80 80 00", 0x10000000},
                      VlqReadCase{"88 80 80 80 00", 0x80000000},
                      VlqReadCase{"8F FF FF FF 7F", 0xFFFFFFFF},
                      // Five or more bytes keep the low 32 bits.
                      VlqReadCase{"80 80 80 80 00", 0}, VlqReadCase{"FF FF FF FF 7F", 0xFFFFFFFF},
                      VlqReadCase{"90 80 80 80 01", 1}, VlqReadCase{"81 80 80 80 80 80 00", 0}));

TEST(ReadVlq, EndOfInputInsideAQuantityStopsWithError15) {
  Conversion c;
  c.input(hex("81 80"));
  EXPECT_EQ(c.stopStatus([&] { smf::readVlq(c.in()); }), 15);
  EXPECT_EQ(c.printed(), "#Error15:Unexpected end of file.\n");
}

struct VlqWriteCase {
  std::uint32_t value;
  const char* bytes;
};

class WriteVlq : public ::testing::TestWithParam<VlqWriteCase> {};

TEST_P(WriteVlq, WritesTheShortestFormThatReadsBackTheSameValue) {
  Conversion c;
  c.recordTrack();
  smf::writeVlq(c.track(), GetParam().value);
  smf::flush(c.track());
  EXPECT_EQ(c.recorded.bytes, hex(GetParam().bytes));

  Conversion back;
  back.input(c.recorded.bytes);
  EXPECT_EQ(smf::readVlq(back.in()), GetParam().value);
}

// The values sit on both sides of the points where a byte is added: 16383 fills two groups of
// seven bits and 16384 needs a third.
INSTANTIATE_TEST_SUITE_P(Values, WriteVlq,
                         ::testing::Values(VlqWriteCase{0, "00"}, VlqWriteCase{127, "7F"},
                                           VlqWriteCase{128, "81 00"}, VlqWriteCase{8192, "C0 00"},
                                           VlqWriteCase{16383, "FF 7F"},
                                           VlqWriteCase{16384, "81 80 00"},
                                           VlqWriteCase{0x0FFFFFFF, "FF FF FF 7F"},
                                           VlqWriteCase{0x10000000, "81 80 80 80 00"},
                                           VlqWriteCase{0x7FFFFFFF, "87 FF FF FF 7F"},
                                           VlqWriteCase{0x80000000, "88 80 80 80 00"},
                                           VlqWriteCase{0xFFFFFFFF, "8F FF FF FF 7F"}));

TEST(ReadBigEndian, TakesTheMostSignificantByteFirstAndWraps) {
  Conversion c;
  c.input(hex("80 00 00 00  00 00 01 E0  FF FF FF FF  01 E0  FF FF"));
  EXPECT_EQ(smf::readBe32(c.in()), 0x80000000u);
  EXPECT_EQ(static_cast<std::int32_t>(0x80000000u), INT32_MIN);
  EXPECT_EQ(smf::readBe32(c.in()), 480u);
  EXPECT_EQ(smf::readBe32(c.in()), 0xFFFFFFFFu);
  EXPECT_EQ(smf::readBe16(c.in()), 480);
  EXPECT_EQ(smf::readBe16(c.in()), 0xFFFF);
  EXPECT_EQ(smf::chunkRemaining(c.in()), -16);
}

TEST(ReadBigEndian, EndOfInputInsideANumberStopsWithError15) {
  for (const char* bytes : {"", "00", "00 00 00"}) {
    Conversion c;
    c.input(hex(bytes));
    EXPECT_EQ(c.stopStatus([&] { smf::readBe32(c.in()); }), 15) << bytes;
  }
}

TEST(WriteBigEndian, GoesToTheBufferItIsGiven) {
  Conversion c;
  c.openOutput();
  c.recordTrack();
  smf::writeBe32(c.result(), 6);
  smf::writeBe16(c.result(), 480);
  smf::writeBe32(c.result(), 0x80000000u);
  smf::writeBe16(c.result(), 0xFFFF);
  smf::writeBe32(c.result(), 0x00009C40u);
  smf::flush(c.result());
  // The track buffer is flushed too, so a byte put there by mistake would reach the recording sink
  // and fail the last check instead of staying hidden in the buffer.
  smf::flush(c.track());
  EXPECT_EQ(c.output(), hex("00 00 00 06  01 E0  80 00 00 00  FF FF  00 00 9C 40"));
  EXPECT_TRUE(c.recorded.bytes.empty());
}

}  // namespace
}  // namespace hum::testing
