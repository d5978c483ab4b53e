// The files of a conversion: the named opens and what they refuse, closes
// that fail, the temporary file as the store of the tracks, and the
// failures of reading and writing the files.
#include "files/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/run.h"
#include "smf/conversion_fixture.h"
#include "support/scratch.h"

namespace hum::testing {
namespace {

// The failure step stops with, as it leaves the files layer: nothing is
// printed on the way.
std::optional<Failure> failureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

TEST(NamedOpens, EachHoldsItsFileUntilItIsClosed) {
  Conversion c;
  c.input(hex("4D 54"));
  c.openOutput();
  // A track held in memory whole needs no temporary file; a long one opens
  // it and is read back from it into the result.
  c.startTrack();
  smf::writeByte(c.track(), 0x11);
  c.endTrack();
  EXPECT_EQ(c.fs.openHandles(), 2u);
  EXPECT_FALSE(c.fs.has(tempName));
  c.startLongTrack();
  EXPECT_EQ(c.fs.openHandles(), 3u);
  EXPECT_EQ(smf::readByte(c.in()), 0x4D);
  c.endTrack();
  smf::flush(c.result());
  EXPECT_EQ(c.output(), track(hex("11")) + track(pattern(Conversion::longTrackBytes)));

  EXPECT_EQ(c.inputFile->close(), 0);
  EXPECT_EQ(c.workFile->close(), 0);
  EXPECT_EQ(c.fs.openHandles(), 1u);
  c.store->remove();
  EXPECT_EQ(c.fs.openHandles(), 0u);
  EXPECT_FALSE(c.fs.has(tempName));
}

TEST(NamedOpens, StopWithTheNumberedErrorOfThePlatformFailure) {
  Conversion c;
  c.fs.put("RO.MID", hex("00"), /*writable=*/false);
  c.fs.put("RO.HUM", hex("00"), /*writable=*/false);
  struct Row {
    const char* what;
    std::function<void()> open;
    ErrorCode code;
  };
  const Row rows[] = {
      {"missing input", [&] { (void)files::openInput(c.fs, c.directories, "NONE.MID", c.record); },
       ErrorCode::fileNotFound},
      {"read-only input", [&] { (void)files::openInput(c.fs, c.directories, "RO.MID", c.record); },
       ErrorCode::accessDenied},
      {"a result name that is taken",
       [&] { (void)files::createResult(c.fs, c.directories, "RO.HUM"); }, ErrorCode::accessDenied},
  };
  for (const Row& row : rows) {
    const std::optional<Failure> failure = failureOf(row.open);
    ASSERT_TRUE(failure.has_value()) << row.what;
    EXPECT_EQ(failure->code, row.code) << row.what;
    EXPECT_FALSE(failure->isRuntimeError()) << row.what;
  }
  EXPECT_EQ(c.fs.openHandles(), 0u);
  EXPECT_EQ(c.fs.bytes("RO.HUM"), hex("00"));
  EXPECT_EQ(c.printed(), "");
}

// A close that fails says so at once, and only once.
TEST(Close, ReturnsItsFailureAtOnce) {
  Conversion c;
  c.input(hex("00"));
  c.fs.failClose = EIO;
  EXPECT_EQ(c.inputFile->close(), EIO);
  c.fs.failClose = 0;
  EXPECT_EQ(c.fs.openHandles(), 0u);
  EXPECT_EQ(c.inputFile->close(), 0);
  EXPECT_EQ(c.printed(), "");
  // The next open is clean.
  c.openOutput();
  EXPECT_EQ(c.fs.openHandles(), 1u);
}

TEST(TemporaryFile, ADeleteOrCloseThatFailsEndsTheRun) {
  struct Row {
    int MemoryFileSystem::*failure;
    int number;
    std::string printed;
    bool deleted;
  };
  const Row rows[] = {
      {&MemoryFileSystem::failRemove, EACCES, "Runtime error 013 at deleting HUM.TMP.\n", false},
      {&MemoryFileSystem::failClose, EIO, "Runtime error 005 at closing HUM.TMP.\n", true},
  };
  for (const Row& row : rows) {
    Conversion c;
    c.startLongTrack();
    c.fs.*row.failure = row.number;
    EXPECT_EQ(c.stopStatus([&] { c.store->remove(); }), row.number);
    EXPECT_EQ(c.printed(), row.printed);
    EXPECT_EQ(c.fs.has(tempName), !row.deleted);
  }
}

// Bytes that a store keeps as a long track when they come first, and the
// store of a second run in the same directory, whose result cannot be
// rewritten either.
Bytes longBlock(std::uint8_t first) {
  Bytes bytes(smf::heldTrackBytes - smf::blockSize + 1, 0x55);
  bytes[0] = first;
  return bytes;
}

std::unique_ptr<files::ResultTrackStore> secondRunStore(Conversion& c) {
  return files::makeTrackStore(false, c.fs, c.directories, tempName, c.noInput, c.noResult,
                               c.noSink);
}

// Starts a track and hands the store block, as the track buffer does.
void spill(smf::TrackStore& store, smf::OutputBuffer& result, const Bytes& block) {
  store.startTrack(result);
  store.writeBlock(block.data(), block.size());
}

// The temporary file is held, locked, by one descriptor for the whole run.
TEST(TemporaryFile, IsLockedAgainstASecondRunUntilDeleted) {
  Conversion first;
  first.openOutput();
  first.startTrack();
  Bytes firstTrack = longBlock(0x01);
  firstTrack.push_back(0x02);
  spill(*first.store, first.result(), firstTrack);
  const auto second = secondRunStore(first);
  smf::OutputBuffer secondResult;
  EXPECT_EQ(first.stopStatus([&] { spill(*second, secondResult, longBlock(0)); }), 14);
  // Each long track of the first run writes it again from the start, over
  // the track before, and is cut at its end.
  spill(*first.store, first.result(), longBlock(0x03));
  EXPECT_EQ(first.temp(), longBlock(0x03) + Bytes{0x02});
  first.endTrack();
  EXPECT_EQ(first.temp(), longBlock(0x03));
  EXPECT_EQ(first.fs.openHandles(), 2u);
  EXPECT_EQ(first.stopStatus([&] { spill(*second, secondResult, longBlock(0)); }), 14);
  first.store->remove();
  EXPECT_EQ(first.stopStatus([&] { spill(*second, secondResult, longBlock(0)); }), -1);
  EXPECT_EQ(first.printed(), std::string(bannerText) + "#Error14:Temporary file write error.\n" +
                                 std::string(bannerText) +
                                 "#Error14:Temporary file write error.\n");
}

// A temporary file that cannot be set back to its start: for writing a
// track it is error 14 (the banner again in front), for reading the track
// back error 13.
TEST(TemporaryFile, ThatCannotBeRewoundStopsWith14ForWritingAnd13ForReadingBack) {
  struct Row {
    int rewindsLeft;
    int status;
    std::string printed;
  };
  const Row rows[] = {
      {0, 14, std::string(bannerText) + "#Error14:Temporary file write error.\n"},
      {1, 13, "#Error13:Temporary file read error.\n"},
  };
  for (const Row& row : rows) {
    Conversion c;
    c.openOutput();
    c.fs.rewindsLeft = row.rewindsLeft;
    EXPECT_EQ(c.stopStatus([&] {
      c.startLongTrack();
      c.endTrack();
    }),
              row.status);
    EXPECT_EQ(c.printed(), row.printed);
  }
}

// Where the result can be rewritten, no track ever needs the temporary
// file: a refused one does not stop the run.
TEST(TemporaryFile, IsNeverOpenedForAResultThatCanBeRewritten) {
  Conversion c;
  c.fs.failOpenLocked = EACCES;
  c.fs.failOpenLockedOf = tempName;
  c.openOutput();
  for (const std::size_t size : {std::size_t{10}, std::size_t{100000}, std::size_t{300000}}) {
    c.startTrack(Conversion::Store::inPlace);
    const Bytes events = pattern(size);
    smf::writeBytes(c.track(), events.data(), events.size());
    EXPECT_EQ(c.stopStatus([&] { c.endTrack(); }), -1);
  }
  smf::flush(c.result());
  c.store->remove();
  EXPECT_EQ(c.output(), track(pattern(10)) + track(pattern(100000)) + track(pattern(300000)));
  EXPECT_FALSE(c.fs.has(tempName));
  EXPECT_EQ(c.printed(), "");
}

TEST(FailedWrite, EndsTheRunWithTheRuntimeErrorReport) {
  Conversion c;
  c.startTrack();
  c.fs.failWrite = ENOSPC;
  for (std::size_t i = 0; i < smf::heldTrackBytes; ++i) smf::writeByte(c.track(), 0);
  EXPECT_EQ(c.stopStatus([&] { smf::writeByte(c.track(), 0); }), ENOSPC);
  EXPECT_EQ(c.printed(), "Runtime error 028 at writing HUM.TMP.\n");

  Conversion flushed;
  flushed.openOutput();
  flushed.fs.failWrite = EIO;
  smf::writeByte(flushed.result(), 0);
  EXPECT_EQ(flushed.stopStatus([&] { smf::flush(flushed.result()); }), EIO);
  EXPECT_EQ(flushed.printed(), "Runtime error 005 at writing IN.HUM.\n");
}

TEST(FailedRead, EndsTheRunWithTheRuntimeErrorReport) {
  Conversion c;
  c.input(pattern(20000));
  c.fs.failReadAfterBytes = 16384;
  for (int i = 0; i < 16384; ++i) smf::readByte(c.in());
  EXPECT_EQ(c.stopStatus([&] { smf::readByte(c.in()); }), EIO);
  EXPECT_EQ(c.printed(), "Runtime error 005 at reading IN.MID.\n");
}

// A whole run on a disk that fills up: the run stops with the failure's
// number as its exit status, and the input keeps its name and its bytes.
TEST(FailedWrite, InARunLeavesTheInputAlone) {
  MemoryFileSystem fs;
  StringConsole console;
  FixedClock clock;
  const Bytes file = smfFile(
      0, 480, {meta(0, 0x7F, pattern(30000)) + hex("00 90 3C 40  60 80 3C 00") + endOfTrack()});
  fs.put("SONG.MID", file);
  fs.writeCapacity = 20000;
  const int status = runHum({"SONG.MID"}, RunServices{fs, console, clock});
  EXPECT_EQ(status, ENOSPC);
  EXPECT_NE(console.text.find("\nRuntime error 028 at writing "), std::string::npos)
      << console.text;
  EXPECT_EQ(console.text.substr(console.text.size() - 1), "\n");
  EXPECT_EQ(fs.bytes("SONG.MID"), file);
  EXPECT_FALSE(fs.has("SONG.OLD"));
  EXPECT_TRUE(fs.renames.empty());
}

// The record of the files a run converted or wrote answers for every file
// added, whether it sits in the sorted part or among the ones added since,
// and for none other: identities in a scattered order, looked up after
// every add, on two devices that share inode numbers.
TEST(RunRecord, KnowsEveryFileAddedAndNoOther) {
  files::RunRecord record;
  std::vector<platform::FileIdentity> added;
  std::uint64_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const platform::FileIdentity file{.device = (x >> 63u) + 1, .inode = (x >> 40u) % 5000};
    if (record.has(file)) {
      EXPECT_NE(std::find(added.begin(), added.end(), file), added.end());
      continue;
    }
    EXPECT_EQ(std::find(added.begin(), added.end(), file), added.end());
    record.add(file);
    added.push_back(file);
    ASSERT_TRUE(record.has(file)) << i;
    if (i % 97 == 0) {
      for (const platform::FileIdentity& earlier : added) ASSERT_TRUE(record.has(earlier)) << i;
    }
  }
  EXPECT_GT(added.size(), 2000u);
  for (std::uint64_t inode = 0; inode < 5000; ++inode)
    EXPECT_FALSE(record.has({.device = 3, .inode = inode}));
}

}  // namespace
}  // namespace hum::testing
