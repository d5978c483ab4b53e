// The three buffered channels: blocks in and out, the end of the input, the
// chunk counter, role letters, waiting close failures and failed writes.
#include "smf/channels.h"

#include <gtest/gtest.h>

#include "shell/run.h"
#include "smf/channel_fixture.h"
#include "smf/chunks.h"

namespace hum::testing {
namespace {

// The parameter is the length of the input file in bytes.
class InputOfSize : public ::testing::TestWithParam<std::size_t> {};

// The counter starts at 0 and drops by one for each byte, so it ends at minus the file size.
// Reading the last byte is not yet an error; asking for one more is. With size 0 the first read
// already stops.
TEST_P(InputOfSize, DeliversExactlyTheFileThenStopsWithError15) {
  const Bytes file = pattern(GetParam());
  Channels c;
  c.input(file);
  Bytes got;
  for (std::size_t i = 0; i < file.size(); ++i) got.push_back(smf::readByte(c.access));
  EXPECT_EQ(got, file);
  EXPECT_EQ(smf::chunkRemaining(c.access), -static_cast<std::int32_t>(file.size()));
  EXPECT_EQ(stopStatus([&] { smf::readByte(c.access); }), 15);
  EXPECT_EQ(c.printed(), "#Error15:Unexpected end of file.\n");
}

// A block is 16384 bytes: the sizes lie just below, on and just above its edge, and 40000 takes
// two full blocks and 7232 bytes of a third.
INSTANTIATE_TEST_SUITE_P(Sizes, InputOfSize,
                         ::testing::Values(0u, 1u, 16383u, 16384u, 16385u, 40000u));

TEST(ReadText, MixesWithSingleBytesAcrossABlockBoundary) {
  const Bytes file = pattern(16390);
  Channels c;
  c.input(file);
  // A text of length 0 takes nothing from the input and leaves the counter alone.
  EXPECT_EQ(smf::readText(c.access, 0), "");
  EXPECT_EQ(smf::chunkRemaining(c.access), 0);
  for (int i = 0; i < 16380; ++i) smf::readByte(c.access);
  // Bytes 16380 to 16387: four from the end of the first block and four from the start of the
  // second, joined without a gap.
  const std::string across = smf::readText(c.access, 8);
  EXPECT_EQ(Bytes(across.begin(), across.end()), Bytes(file.begin() + 16380, file.begin() + 16388));
  EXPECT_EQ(smf::readByte(c.access), file[16388]);
  // 16380 single bytes, the 8 of the text and one more make 16389.
  EXPECT_EQ(smf::chunkRemaining(c.access), -16389);
  // One byte of the 16390 is left, so a text of two cannot be filled and the run stops rather than
  // return a short text.
  EXPECT_EQ(stopStatus([&] { smf::readText(c.access, 2); }), 15);
}

TEST(ChunkRemaining, CountsEveryByteReadAndGoesNegative) {
  Channels c;
  c.input(pattern(16400));
  for (int i = 0; i < 16380; ++i) smf::readByte(c.access);
  // Setting the counter does not move the read position: the next byte is still number 16380 of
  // the file.
  smf::setChunkRemaining(c.access, 3);
  smf::readByte(c.access);
  EXPECT_EQ(smf::chunkRemaining(c.access), 2);
  (void)smf::readText(c.access, 2);
  EXPECT_EQ(smf::chunkRemaining(c.access), 0);
  // The next block is read here; the count goes on through it.
  for (int i = 0; i < 10; ++i) smf::readByte(c.access);
  EXPECT_EQ(smf::chunkRemaining(c.access), -10);

  // A negative length, as a track header may give, counts down from there.
  smf::setChunkRemaining(c.access, INT32_MIN + 1);
  // The start value is one above the lowest, so this single byte reaches INT32_MIN without passing
  // it.
  smf::readByte(c.access);
  EXPECT_EQ(smf::chunkRemaining(c.access), INT32_MIN);
}

// A full buffer goes out only when the next byte arrives; the flush writes
// the rest.
struct WriteCase {
  std::size_t count;
  // Bytes in the file before the flush: the largest multiple of 16384 below count. For 32768 that
  // is 16384, because the second block is full but no further byte has pushed it out.
  std::size_t beforeFlush;
};

class WriteOfSize : public ::testing::TestWithParam<WriteCase> {};

// The same bytes go to the temporary file one at a time and to the output as one long text. Both
// must reach the disk in the same blocks, so a text longer than the buffer has to be split.
TEST_P(WriteOfSize, ReachesTheFileInBlocksAndWholeAfterTheFlush) {
  const Bytes bytes = pattern(GetParam().count);
  Channels c;
  c.openOutput();
  c.openTemp();
  for (std::uint8_t b : bytes) smf::writeTempByte(c.access, b);
  smf::writeOutputText(c.access,
                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(c.temp().size(), GetParam().beforeFlush);
  EXPECT_EQ(c.output().size(), GetParam().beforeFlush);
  smf::flushTemp(c.access);
  smf::flushOutput(c.access);
  EXPECT_EQ(c.temp(), bytes);
  EXPECT_EQ(c.output(), bytes);
  // Index 0 marks the buffer as empty. If it stayed where it was, the next flush would write the
  // same bytes again.
  EXPECT_EQ(c.access.temp.index, 0u);
  EXPECT_EQ(c.access.output.index, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WriteOfSize,
                         ::testing::Values(WriteCase{1, 0}, WriteCase{16384, 0},
                                           WriteCase{16385, 16384}, WriteCase{32768, 16384},
                                           WriteCase{40000, 32768}));

TEST(Flush, OfAnEmptyBufferWritesNothing) {
  Channels c;
  c.openOutput();
  c.openTemp();
  smf::flushTemp(c.access);
  smf::flushOutput(c.access);
  smf::writeTempByte(c.access, 0x42);
  smf::flushTemp(c.access);
  smf::flushTemp(c.access);
  // bytesWritten counts for the whole disk, so the 1 covers the flushes of both empty buffers as
  // well as the second flush after the byte.
  EXPECT_EQ(c.fs.bytesWritten, 1u);
  EXPECT_EQ(c.temp(), hex("42"));
  EXPECT_EQ(c.access.temp.index, 0u);
}

TEST(RoleLetters, InLowerCaseActLikeUpperCase) {
  Channels c;
  c.fs.put(inputName, hex("4D 54"));
  ASSERT_EQ(smf::openChannel(c.access, inputName, 'r'), ErrorCode::none);
  ASSERT_EQ(smf::openChannel(c.access, outputName, 'w'), ErrorCode::none);
  ASSERT_EQ(smf::openChannel(c.access, tempName, 't'), ErrorCode::none);
  EXPECT_EQ(c.fs.openHandles(), 3u);
  EXPECT_EQ(smf::readByte(c.access), 0x4D);
  smf::writeTempByte(c.access, 0x11);
  smf::flushTemp(c.access);
  // 'u' turns the temporary file round for reading on the descriptor it already has, which is why
  // the count of open handles below is still 3.
  ASSERT_EQ(smf::openChannel(c.access, tempName, 'u'), ErrorCode::none);
  std::uint8_t back = 0;
  // This reads straight from the disk and gives no offset, so it gets the byte only if 'u' has
  // gone back to the start of the file.
  EXPECT_EQ(c.fs.read(c.access.temp.file, &back, 1).count, 1u);
  EXPECT_EQ(back, 0x11);

  // Any other letter opens and closes nothing.
  EXPECT_EQ(smf::openChannel(c.access, "OTHER", 'x'), ErrorCode::none);
  smf::closeChannel(c.access, 'x');
  EXPECT_EQ(c.fs.openHandles(), 3u);
  EXPECT_FALSE(c.fs.has("OTHER"));

  smf::closeChannel(c.access, 'r');
  smf::closeChannel(c.access, 'w');
  EXPECT_EQ(c.fs.openHandles(), 1u);
  // The one handle left is the temporary file's; deleting it closes the handle and removes the
  // name.
  smf::deleteTempFile(c.access);
  EXPECT_EQ(c.fs.openHandles(), 0u);
  EXPECT_FALSE(c.fs.has(tempName));
}

// openChannel hands its failure back as a code, prints nothing and keeps no handle, so that the
// caller can choose the error: assembleTrack, for one, turns it into 13.
TEST(OpenChannel, ReturnsThePlatformFailureWithoutStopping) {
  Channels c;
  c.fs.put("RO.MID", hex("00"), /*writable=*/false);
  c.fs.put("RO.HUM", hex("00"), /*writable=*/false);
  EXPECT_EQ(smf::openChannel(c.access, "NONE.MID", 'R'), ErrorCode::fileNotFound);
  EXPECT_EQ(smf::openChannel(c.access, "RO.MID", 'R'), ErrorCode::accessDenied);
  EXPECT_EQ(smf::openChannel(c.access, "RO.HUM", 'W'), ErrorCode::accessDenied);
  // Reading back a temporary file that was never created.
  EXPECT_EQ(smf::openChannel(c.access, tempName, 'U'), ErrorCode::fileNotFound);
  EXPECT_EQ(c.fs.openHandles(), 0u);
  EXPECT_EQ(c.printed(), "");
}

TEST(OpenChannel, ReturnsAFailureACloseLeftWaitingEvenWhenItSucceeds) {
  Channels c;
  c.input(hex("00"));
  // A failed close neither stops the run nor prints. The failure is kept, and the next openChannel
  // returns it.
  c.fs.failClose = EIO;
  smf::closeChannel(c.access, 'R');
  // Cleared so that what the next open returns can only come from the close before.
  c.fs.failClose = 0;
  EXPECT_EQ(c.printed(), "");
  EXPECT_EQ(smf::openChannel(c.access, outputName, 'W'), ErrorCode::diskIo);
  // The channel is open although the call returned a failure, so a code other than none does not
  // prove that there is no file to close.
  EXPECT_NE(c.access.output.file, platform::noFile);
  // Reported once; the next open is clean.
  EXPECT_EQ(smf::openChannel(c.access, tempName, 'T'), ErrorCode::none);
}

TEST(OpenChannel, AWaitingCloseFailureMakesTheReadBackOfATrackError13) {
  // Both channels are opened before the close fails, since an open in between would take the
  // waiting failure and assembleTrack would not meet it.
  Channels c;
  c.openOutput();
  c.openTemp();
  c.fs.put("OTHER.MID", hex("00"));
  ASSERT_EQ(smf::openChannel(c.access, "OTHER.MID", 'R'), ErrorCode::none);
  c.fs.failClose = EIO;
  smf::closeChannel(c.access, 'R');
  c.fs.failClose = 0;
  // The temporary file itself is in order. assembleTrack opens it to read it back, gets the
  // failure left by the other file's close, and reports 13.
  EXPECT_EQ(stopStatus([&] { smf::assembleTrack(c.access, tempName); }), 13);
  EXPECT_EQ(c.printed(), "#Error13:Temporary file read error.\n");
}

// The temporary file is held, locked, by one descriptor for the whole run.
TEST(TemporaryFile, IsLockedAgainstASecondRunUntilDeleted) {
  Channels first;
  first.openTemp();
  // A second run on the same disk: it shares the files but has its own channel state.
  smf::FileAccess second(first.fs, first.console);
  smf::initFileAccess(second);
  EXPECT_NE(smf::openChannel(second, tempName, 'T'), ErrorCode::none);
  // Each track of the first run writes it again from the start, over the
  // track before.
  smf::writeTempByte(first.access, 0x01);
  smf::flushTemp(first.access);
  smf::closeChannel(first.access, 'T');
  first.openTemp();
  smf::writeTempByte(first.access, 0x02);
  smf::flushTemp(first.access);
  // Only the second track's byte: had the file been appended to, it would hold 01 02.
  EXPECT_EQ(first.temp(), Bytes{0x02});
  EXPECT_EQ(first.fs.openHandles(), 1u);
  EXPECT_NE(smf::openChannel(second, tempName, 'T'), ErrorCode::none);
  // Closing and opening the channel again did not let the second run in; deleting the file does.
  smf::deleteTempFile(first.access);
  EXPECT_EQ(smf::openChannel(second, tempName, 'T'), ErrorCode::none);
}

TEST(FailedWrite, EndsTheRunWithTheRuntimeErrorReport) {
  Channels c;
  c.openTemp();
  c.fs.failWrite = ENOSPC;
  // These 16384 bytes just fill the buffer and do not touch the disk, so the armed failure shows
  // only at the next byte.
  for (int i = 0; i < 16384; ++i) smf::writeTempByte(c.access, 0);
  EXPECT_EQ(stopStatus([&] { smf::writeTempByte(c.access, 0); }), ENOSPC);
  EXPECT_EQ(c.printed(), "Runtime error 028 at writing HUM.TMP.\n");

  Channels flushed;
  flushed.openOutput();
  flushed.fs.failWrite = EIO;
  // A single byte stays in the buffer, so here it is the flush that meets the failure.
  smf::writeOutputByte(flushed.access, 0);
  EXPECT_EQ(stopStatus([&] { smf::flushOutput(flushed.access); }), EIO);
  EXPECT_EQ(flushed.printed(), "Runtime error 005 at writing IN.HUM.\n");
}

// The first block arrives whole and the second fails. The stop must carry the system's number, 5
// for EIO, and not 15, which would pass a broken disk off as the end of the file.
TEST(FailedRead, EndsTheRunWithTheRuntimeErrorReport) {
  Channels c;
  c.input(pattern(20000));
  c.fs.failReadAfterBytes = 16384;
  for (int i = 0; i < 16384; ++i) smf::readByte(c.access);
  EXPECT_EQ(stopStatus([&] { smf::readByte(c.access); }), EIO);
  EXPECT_EQ(c.printed(), "Runtime error 005 at reading IN.MID.\n");
}

// A whole run on a disk that fills up: the run stops with the failure's
// number as its exit status, and the input keeps its name and its bytes.
TEST(FailedWrite, InARunLeavesTheInputAlone) {
  MemoryFileSystem fs;
  StringConsole console;
  FixedClock clock;
  // The event of 30000 bytes makes the track larger than the 20000 bytes the disk will take, so
  // the run is bound to fail while it writes.
  const Bytes file = smfFile(
      0, 480, {meta(0, 0x7F, pattern(30000)) + hex("00 90 3C 40  60 80 3C 00") + endOfTrack()});
  fs.put("SONG.MID", file);
  fs.writeCapacity = 20000;
  const int status = runHum({"SONG.MID"}, RunServices{fs, console, clock});
  EXPECT_EQ(status, ENOSPC);
  // The newline in front requires the report to start on a line of its own, whatever was printed
  // before. The file name is left out of the comparison.
  EXPECT_NE(console.text.find("\nRuntime error 028 at writing "), std::string::npos)
      << console.text;
  EXPECT_EQ(console.text.substr(console.text.size() - 1), "\n");
  EXPECT_EQ(fs.bytes("SONG.MID"), file);
  EXPECT_FALSE(fs.has("SONG.OLD"));
  // The renames come after all the writing, so a failed write leaves nothing to undo on the input.
  EXPECT_TRUE(fs.renames.empty());
}

}  // namespace
}  // namespace hum::testing
