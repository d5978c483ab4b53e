// The header chunk with its variants, track headers, and output tracks
// moved from the temporary file into the result.
#include "smf/chunks.h"

#include <gtest/gtest.h>

#include "shell/run.h"
#include "smf/conversion_fixture.h"

namespace hum::testing {
namespace {

const std::string warning = "#Warning:Illegal MThd block length.\n";

Bytes leadingBlock() {
  Bytes block = pattern(128);
  block[0] = 'X';
  return block;
}

struct HeaderCase {
  const char* name;
  Bytes file;
  std::string printed;
  Bytes leading;
  // chunkRemaining after the header; the next bytes must be "MTrk".
  std::int32_t remaining;
};

class ReadHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ReadHeader, TakesTheFieldsAndWritesThemBackWithLength6) {
  const HeaderCase& row = GetParam();
  Conversion c;
  c.input(row.file + track(endOfTrack()));
  c.openOutput();
  const smf::SmfHeader got = smf::readHeaderChunk(c.in(), c.report);
  EXPECT_EQ(got.format, 1);
  EXPECT_EQ(got.trackCount, 2);
  EXPECT_EQ(got.division, 480);
  EXPECT_EQ(got.leadingBlock, std::string(row.leading.begin(), row.leading.end()));
  EXPECT_EQ(smf::chunkRemaining(c.in()), row.remaining);
  EXPECT_EQ(smf::readTrackHeader(c.in()), 4);
  EXPECT_EQ(c.printed(), row.printed);

  smf::writeHeaderChunk(c.result(), got);
  EXPECT_EQ(c.output(), row.leading + header(1, 2, 480));

  // The result reads back the same.
  Conversion back;
  back.input(c.output());
  const smf::SmfHeader again = smf::readHeaderChunk(back.in(), back.report);
  EXPECT_EQ(again.leadingBlock, got.leadingBlock);
  EXPECT_EQ(again.division, 480);
  EXPECT_EQ(back.printed(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ReadHeader,
    ::testing::Values(
        HeaderCase{"Plain", header(1, 2, 480), "", {}, 0},
        HeaderCase{"LeadingBlock", leadingBlock() + header(1, 2, 480), "", leadingBlock(), 0},
        HeaderCase{"Length8SkipsTheExtraBytes",
                   text("MThd") + be32(8) + hex("0001 0002 01E0 AA BB"),
                   warning,
                   {},
                   0},
        HeaderCase{"Length4StillReadsSixBytes",
                   text("MThd") + be32(4) + hex("0001 0002 01E0"),
                   warning,
                   {},
                   -2},
        HeaderCase{"Length0", text("MThd") + be32(0) + hex("0001 0002 01E0"), warning, {}, -6},
        HeaderCase{"LeadingBlockAndLength7",
                   leadingBlock() + text("MThd") + be32(7) + hex("0001 0002 01E0 CC"), warning,
                   leadingBlock(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeaderErrorCase {
  const char* name;
  Bytes file;
  int code;
  bool warned = false;
};

class HeaderError : public ::testing::TestWithParam<HeaderErrorCase> {};

TEST_P(HeaderError, StopsWithItsCode) {
  Conversion c;
  c.input(GetParam().file);
  EXPECT_EQ(c.stopStatus([&] { smf::readHeaderChunk(c.in(), c.report); }), GetParam().code);
  EXPECT_EQ(c.printed(), (GetParam().warned ? warning : "") + "#Error" +
                             std::string(GetParam().code < 10 ? "0" : "") +
                             std::to_string(GetParam().code) + ":" +
                             std::string(errorMessage(GetParam().code)) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, HeaderError,
    ::testing::Values(
        HeaderErrorCase{"LengthOf2To31",
                        text("MThd") + hex("80 00 00 00 0001 0001 01E0") + track(endOfTrack()), 9},
        HeaderErrorCase{"LengthAllOnes", text("MThd") + hex("FF FF FF FF 0001 0001 01E0"), 9},
        HeaderErrorCase{"MThdAtOffset64",
                        pattern(64) + header(0, 1, 480) + track(endOfTrack()) + pattern(64), 8},
        HeaderErrorCase{"MThdAtOffset132", pattern(132) + header(0, 1, 480) + track(endOfTrack()),
                        8},
        HeaderErrorCase{"NoMThdAtAll", pattern(300), 8},
        HeaderErrorCase{"ShortFileWithoutMThd", text("RIFF") + pattern(100), 15},
        HeaderErrorCase{"EmptyFile", {}, 15},
        HeaderErrorCase{"EndsInsideTheFields", text("MThd") + be32(6) + hex("0001 00"), 15},
        HeaderErrorCase{"LengthBeyondTheEnd",
                        text("MThd") + be32(100) + hex("0001 0001 01E0") + track(endOfTrack()), 15,
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Header, WithNoTracksGivesAResultOfTheHeaderAlone) {
  MemoryFileSystem fs;
  StringConsole console;
  FixedClock clock;
  fs.put("EMPTY.MID", header(1, 0, 96));
  EXPECT_EQ(runHum({"EMPTY.MID"}, RunServices{fs, console, clock}), 0);
  ASSERT_TRUE(fs.has("EMPTY.OLD"));
  EXPECT_EQ(fs.bytes("EMPTY.MID"), header(1, 0, 96));
}

struct TrackHeaderCase {
  const char* name;
  Bytes bytes;
  int code;  // -1: read, with this length
  std::int32_t length;
};

class ReadTrackHeader : public ::testing::TestWithParam<TrackHeaderCase> {};

TEST_P(ReadTrackHeader, ChecksTheTypeAndUsesTheLengthUnchanged) {
  const TrackHeaderCase& row = GetParam();
  Conversion c;
  c.input(row.bytes);
  std::int32_t length = 0;
  EXPECT_EQ(c.stopStatus([&] { length = smf::readTrackHeader(c.in()); }), row.code);
  if (row.code < 0) {
    EXPECT_EQ(length, row.length);
    EXPECT_EQ(smf::chunkRemaining(c.in()), row.length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTrackHeader,
    ::testing::Values(TrackHeaderCase{"Plain", text("MTrk") + be32(4) + endOfTrack(), -1, 4},
                      TrackHeaderCase{"Empty", text("MTrk") + be32(0), -1, 0},
                      TrackHeaderCase{"NegativeLength", text("MTrk") + hex("80 00 00 00"), -1,
                                      INT32_MIN},
                      TrackHeaderCase{"AllOnes", text("MTrk") + hex("FF FF FF FF"), -1, -1},
                      TrackHeaderCase{"OtherType", text("MTrx") + be32(4) + endOfTrack(), 10, 0},
                      TrackHeaderCase{"LowerCase", text("mtrk") + be32(4) + endOfTrack(), 10, 0},
                      TrackHeaderCase{"AtEndOfFile", {}, 15, 0},
                      TrackHeaderCase{"EndsInsideTheType", text("MT"), 15, 0},
                      TrackHeaderCase{"EndsInsideTheLength", text("MTrk") + hex("00 00"), 15, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadTrackHeader, Error10HasItsText) {
  Conversion c;
  c.input(text("RIFF") + be32(0));
  EXPECT_EQ(c.stopStatus([&] { smf::readTrackHeader(c.in()); }), 10);
  EXPECT_EQ(c.printed(), "#Error10:Block type(MTrk) not found.\n");
}

// Writes one track's events into the temporary file and moves the track
// to the result.
void assemble(Conversion& c, const Bytes& events) {
  c.openTemp();
  smf::writeBytes(c.track(), events.data(), events.size());
  c.endTrack();
}

class MoveTrack : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MoveTrack, AppendsMTrkTheLengthAndEveryByte) {
  const Bytes events = pattern(GetParam());
  Conversion c;
  c.openOutput();
  smf::writeText(c.result(), "head");
  smf::flush(c.result());
  assemble(c, events);
  EXPECT_EQ(c.output(), text("head") + track(events));
  EXPECT_EQ(c.track().index, 0u);
  EXPECT_EQ(c.result().index, 0u);
  EXPECT_TRUE(c.fs.has(tempName));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MoveTrack,
                         ::testing::Values(0u, 1u, 16383u, 16384u, 16385u, 40000u));

TEST(MoveTrack, OfATrackOf40000BytesHasLength00009C40) {
  Conversion c;
  c.openOutput();
  assemble(c, pattern(40000));
  EXPECT_EQ(Bytes(c.output().begin(), c.output().begin() + 8), hex("4D 54 72 6B 00 00 9C 40"));
  EXPECT_EQ(c.output().size(), 40008u);
}

TEST(MoveTrack, PutsTracksBackToBackWithTheirOwnLengths) {
  const Bytes first = pattern(20000);
  const Bytes second = hex("00 90 3C 40 00 FF 2F 00");
  const Bytes third = pattern(16384);
  Conversion c;
  c.openOutput();
  assemble(c, first);
  assemble(c, second);
  assemble(c, third);
  EXPECT_EQ(c.output(), track(first) + track(second) + track(third));
  EXPECT_EQ(c.fs.openHandles(), 2u);
}

TEST(MoveTrack, ACopyThatCannotBeCompletedEndsTheRun) {
  Conversion c;
  c.openOutput();
  c.openTemp();
  const Bytes events = pattern(30000);
  smf::writeBytes(c.track(), events.data(), events.size());
  // The temporary file takes its 30000 bytes, the output its header and
  // some of the copy.
  c.fs.writeCapacity = 30000 + 8 + 20000;
  EXPECT_EQ(c.stopStatus([&] { c.endTrack(); }), ENOSPC);
  EXPECT_EQ(c.printed(), "Runtime error 028 at writing IN.HUM.\n");
}

TEST(MoveTrack, AFailedSizeQueryEndsTheRun) {
  Conversion c;
  c.openOutput();
  c.openTemp();
  smf::writeByte(c.track(), 0);
  c.fs.failSize = EIO;
  EXPECT_EQ(c.stopStatus([&] { c.endTrack(); }), EIO);
  EXPECT_EQ(c.printed(), "Runtime error 005 at measuring HUM.TMP.\n");
  EXPECT_TRUE(c.output().empty());
}

TEST(MoveTrack, AFailedReadBackEndsTheRun) {
  Conversion c;
  c.openOutput();
  c.openTemp();
  smf::writeByte(c.track(), 0);
  c.fs.failRead = EIO;
  EXPECT_EQ(c.stopStatus([&] { c.endTrack(); }), EIO);
  EXPECT_EQ(c.printed(), "Runtime error 005 at reading HUM.TMP.\n");
}

}  // namespace
}  // namespace hum::testing
