// The byte streams of a conversion: blocks in and out, the end of the
// input and the chunk counter.
#include "smf/stream.h"

#include <gtest/gtest.h>

#include "smf/conversion_fixture.h"

namespace hum::testing {
namespace {

class InputOfSize : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InputOfSize, DeliversExactlyTheFileThenStopsWithError15) {
  const Bytes file = pattern(GetParam());
  Conversion c;
  c.input(file);
  Bytes got;
  for (std::size_t i = 0; i < file.size(); ++i) got.push_back(smf::readByte(c.in()));
  EXPECT_EQ(got, file);
  EXPECT_EQ(smf::chunkRemaining(c.in()), -static_cast<std::int32_t>(file.size()));
  EXPECT_EQ(c.stopStatus([&] { smf::readByte(c.in()); }), 15);
  EXPECT_EQ(c.printed(), "#Error15:Unexpected end of file.\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, InputOfSize,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, smf::blockSize - 1,
                                           smf::blockSize, smf::blockSize + 1,
                                           5 * smf::blockSize / 2));

TEST(ReadText, MixesWithSingleBytesAcrossABlockBoundary) {
  // Four bytes before the end of the first block to two after it.
  constexpr std::size_t before = smf::blockSize - 4;
  const Bytes file = pattern(smf::blockSize + 6);
  Conversion c;
  c.input(file);
  EXPECT_EQ(smf::readText(c.in(), 0), "");
  EXPECT_EQ(smf::chunkRemaining(c.in()), 0);
  for (std::size_t i = 0; i < before; ++i) smf::readByte(c.in());
  const std::string across = smf::readText(c.in(), 8);
  EXPECT_EQ(Bytes(across.begin(), across.end()), Bytes(file.begin() + std::ptrdiff_t{before},
                                                       file.begin() + std::ptrdiff_t{before + 8}));
  EXPECT_EQ(smf::readByte(c.in()), file[before + 8]);
  EXPECT_EQ(smf::chunkRemaining(c.in()), -static_cast<std::int32_t>(before + 9));
  EXPECT_EQ(c.stopStatus([&] { smf::readText(c.in(), 2); }), 15);
}

TEST(ChunkRemaining, CountsEveryByteReadAndGoesNegative) {
  Conversion c;
  c.input(pattern(16400));
  for (int i = 0; i < 16380; ++i) smf::readByte(c.in());
  smf::setChunkRemaining(c.in(), 3);
  smf::readByte(c.in());
  EXPECT_EQ(smf::chunkRemaining(c.in()), 2);
  (void)smf::readText(c.in(), 2);
  EXPECT_EQ(smf::chunkRemaining(c.in()), 0);
  // The next block is read here; the count goes on through it.
  for (int i = 0; i < 10; ++i) smf::readByte(c.in());
  EXPECT_EQ(smf::chunkRemaining(c.in()), -10);

  // A negative length, as a track header may give, counts down from there.
  smf::setChunkRemaining(c.in(), INT32_MIN + 1);
  smf::readByte(c.in());
  EXPECT_EQ(smf::chunkRemaining(c.in()), INT32_MIN);
}

// A full buffer goes out only when the next byte arrives; the flush writes
// the rest. The track's buffer goes out a block at a time, the result's
// four blocks at a time.
struct WriteCase {
  std::size_t count;
  std::size_t trackBeforeFlush;
  std::size_t resultBeforeFlush;
};

class WriteOfSize : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteOfSize, ReachesTheFileInBlocksAndWholeAfterTheFlush) {
  const Bytes bytes = pattern(GetParam().count);
  Conversion c;
  c.openOutput();
  c.recordTrack();
  for (std::uint8_t b : bytes) smf::writeByte(c.track(), b);
  smf::writeText(c.result(),
                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(c.recorded.bytes.size(), GetParam().trackBeforeFlush);
  EXPECT_EQ(c.output().size(), GetParam().resultBeforeFlush);
  smf::flush(c.track());
  smf::flush(c.result());
  EXPECT_EQ(c.recorded.bytes, bytes);
  EXPECT_EQ(c.output(), bytes);
  EXPECT_EQ(c.track().index, 0u);
  EXPECT_EQ(c.result().index, 0u);
}

constexpr std::size_t block = smf::blockSize;
constexpr std::size_t resultBlock = smf::resultBlockSize;
INSTANTIATE_TEST_SUITE_P(
    Sizes, WriteOfSize,
    ::testing::Values(WriteCase{1, 0, 0}, WriteCase{block, 0, 0}, WriteCase{block + 1, block, 0},
                      WriteCase{2 * block, block, 0}, WriteCase{5 * block / 2, 2 * block, 0},
                      WriteCase{resultBlock, resultBlock - block, 0},
                      WriteCase{resultBlock + 1, resultBlock, resultBlock},
                      WriteCase{5 * resultBlock / 2, 5 * resultBlock / 2 - block,
                                2 * resultBlock}));

TEST(Flush, OfAnEmptyBufferWritesNothing) {
  Conversion c;
  c.openOutput();
  c.recordTrack();
  smf::flush(c.track());
  smf::flush(c.result());
  smf::writeByte(c.track(), 0x42);
  smf::flush(c.track());
  smf::flush(c.track());
  EXPECT_EQ(c.fs.bytesWritten, 0u);
  EXPECT_EQ(c.recorded.blocks, 1u);
  EXPECT_EQ(c.recorded.bytes, hex("42"));
  EXPECT_EQ(c.track().index, 0u);
}

// The rest of the input after some bytes were read, behind what waits in
// the result: the end of the input is no error here.
struct RestCase {
  std::size_t fileSize;
  std::size_t readFirst;
  std::size_t waitingInResult;
};

class RestOfInput : public ::testing::TestWithParam<RestCase> {};

TEST_P(RestOfInput, GoesToTheResultBehindWhatWaitsThere) {
  const RestCase& row = GetParam();
  const Bytes file = pattern(row.fileSize);
  Conversion c;
  c.input(file);
  c.openOutput();
  const Bytes waiting(row.waitingInResult, 0xEE);
  for (std::uint8_t b : waiting) smf::writeByte(c.result(), b);
  for (std::size_t i = 0; i < row.readFirst; ++i) smf::readByte(c.in());
  EXPECT_EQ(smf::copyRestOfInput(c.in(), c.result()), row.fileSize - row.readFirst);
  EXPECT_EQ(c.output(),
            waiting + Bytes(file.begin() + static_cast<std::ptrdiff_t>(row.readFirst), file.end()));
  EXPECT_EQ(c.result().index, 0u);
  // Nothing is left to read.
  EXPECT_EQ(c.stopStatus([&] { smf::readByte(c.in()); }), 15);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, RestOfInput,
    ::testing::Values(RestCase{0, 0, 0}, RestCase{14, 14, 14}, RestCase{40000, 100, 3},
                      RestCase{smf::blockSize + 1, smf::blockSize, 0},
                      RestCase{smf::blockSize, smf::blockSize, 20000},
                      RestCase{3 * smf::blockSize, smf::blockSize, smf::blockSize}));

TEST(CopyRestOfInput, AReadThatFailsEndsTheRunWithItsRuntimeError) {
  Conversion c;
  c.input(pattern(40000));
  c.openOutput();
  smf::readByte(c.in());
  c.fs.failReadAfterBytes = 20000;
  EXPECT_EQ(c.stopStatus([&] { smf::copyRestOfInput(c.in(), c.result()); }), EIO);
  EXPECT_EQ(c.printed(), "Runtime error 005 at reading IN.MID.\n");
}

}  // namespace
}  // namespace hum::testing
