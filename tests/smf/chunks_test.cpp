// The header chunk with its variants, track headers, and output tracks
// ended into the result, in place or through the temporary file.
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
  EXPECT_EQ(c.output(), Bytes{}) << "the header waits for what follows";
  smf::flush(c.result());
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

using Store = Conversion::Store;

// Writes one track's events as the pass does, through the store of kind,
// and flushes the result.
void assemble(Conversion& c, const Bytes& events, Store kind) {
  c.startTrack(kind);
  smf::writeBytes(c.track(), events.data(), events.size());
  c.endTrack();
  smf::flush(c.result());
}

struct TrackCase {
  std::size_t size;
  Store kind;
};

class EndTrack : public ::testing::TestWithParam<TrackCase> {};

// A track held in memory whole goes straight to the result; a longer one
// is written in place, or through the temporary file where the result
// cannot be rewritten.
TEST_P(EndTrack, AppendsMTrkTheLengthAndEveryByte) {
  const auto [size, kind] = GetParam();
  const Bytes events = pattern(size);
  Conversion c;
  c.openOutput();
  smf::writeText(c.result(), "head");
  smf::flush(c.result());
  assemble(c, events, kind);
  EXPECT_EQ(c.output(), text("head") + track(events));
  EXPECT_EQ(c.track().index, 0u);
  EXPECT_EQ(c.result().index, 0u);
  const bool longTrack = size > smf::heldTrackBytes;
  EXPECT_EQ(c.fs.has(tempName), longTrack && kind == Store::temporaryFile);
  EXPECT_EQ(c.fs.positionedWrites, longTrack && kind == Store::inPlace ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EndTrack, ::testing::ValuesIn([] {
                           std::vector<TrackCase> cases;
                           for (const Store kind : {Store::temporaryFile, Store::inPlace})
                             for (const std::size_t size :
                                  {std::size_t{0}, std::size_t{1}, smf::blockSize - 1,
                                   smf::blockSize, smf::blockSize + 1, std::size_t{40000},
                                   smf::heldTrackBytes, smf::heldTrackBytes + 1,
                                   std::size_t{300000}})
                               cases.push_back({size, kind});
                           return cases;
                         }()),
                         [](const auto& info) {
                           return std::string(info.param.kind == Store::inPlace ? "InPlace"
                                                                                : "Temporary") +
                                  std::to_string(info.param.size);
                         });

TEST(EndTrack, OfATrackOf40000BytesHasLength00009C40) {
  for (const Store kind : {Store::temporaryFile, Store::inPlace}) {
    Conversion c;
    c.openOutput();
    assemble(c, pattern(40000), kind);
    EXPECT_EQ(Bytes(c.output().begin(), c.output().begin() + 8), hex("4D 54 72 6B 00 00 9C 40"));
    EXPECT_EQ(c.output().size(), 40008u);
  }
}

TEST(EndTrack, PutsTracksBackToBackWithTheirOwnLengths) {
  const Bytes first = pattern(20000);
  const Bytes second = hex("00 90 3C 40 00 FF 2F 00");
  const Bytes third = pattern(16384);
  const Bytes fourth = pattern(200000);
  for (const Store kind : {Store::temporaryFile, Store::inPlace}) {
    Conversion c;
    c.openOutput();
    for (const Bytes* events : {&first, &second, &third, &fourth}) assemble(c, *events, kind);
    EXPECT_EQ(c.output(), track(first) + track(second) + track(third) + track(fourth));
    EXPECT_EQ(c.fs.openHandles(), kind == Store::inPlace ? 1u : 2u);
  }
}

// Tracks that fit in the buffer wait in the result's buffer and go out
// with it, a block at a time: fewer writes than tracks.
TEST(EndTrack, ShortTracksShareTheWritesOfTheResult) {
  Conversion c;
  c.openOutput();
  Bytes expected;
  for (int i = 0; i < 100; ++i) {
    const Bytes events = pattern(static_cast<std::size_t>(1000 + i));
    c.startTrack(Store::inPlace);
    smf::writeBytes(c.track(), events.data(), events.size());
    c.endTrack();
    expected = expected + track(events);
  }
  smf::flush(c.result());
  EXPECT_EQ(c.output(), expected);
  EXPECT_EQ(c.fs.bytesWritten, expected.size());
  EXPECT_EQ(c.fs.positionedWrites, 0u);
}

// Once a track is too long to hold, its buffer goes out in blocks of the
// result's size, four times the size it takes while the track may still
// fit; the next track starts with blocks of the smaller size again, so
// what fits in memory stays as it was.
TEST(EndTrack, ALongTrackGoesOutInTheResultsBlocksAndTheNextStartsSmallAgain) {
  const Bytes longEvents = pattern(smf::heldTrackBytes + 4 * smf::resultBlockSize + 5);
  const Bytes heldEvents = pattern(smf::heldTrackBytes);
  for (const Store kind : {Store::temporaryFile, Store::inPlace}) {
    SCOPED_TRACE(kind == Store::inPlace ? "in place" : "temporary file");
    Conversion c;
    c.openOutput();
    c.startTrack(kind);
    smf::writeBytes(c.track(), longEvents.data(), longEvents.size());
    EXPECT_EQ(c.track().capacity, smf::resultBlockSize);
    // In place the header with its zeros first; then the held bytes and
    // the block that passed them, and four blocks of the result's size
    // (sixteen before); the last 5 bytes wait in the buffer.
    EXPECT_EQ(c.fs.writes, (kind == Store::inPlace ? 1u : 0u) + 2u + 4u);
    c.endTrack();
    EXPECT_EQ(c.track().capacity, smf::blockSize);
    assemble(c, heldEvents, kind);
    EXPECT_EQ(c.output(), track(longEvents) + track(heldEvents));
    EXPECT_EQ(c.fs.positionedWrites, kind == Store::inPlace ? 1u : 0u);
  }
}

// In place, a long track's header goes to the file with four zero bytes
// for its length, the track's bytes straight behind it, and the length is
// written over the zeros at the end, wherever the header stands.
TEST(EndTrack, InPlaceWritesTheLengthOverTheHeaderInTheFile) {
  // Bytes in front of the track: the header at the start of the file, at
  // the end of a buffer, across the end of one.
  for (const std::size_t before :
       {std::size_t{0}, std::size_t{16376}, std::size_t{16378}, std::size_t{16380}}) {
    SCOPED_TRACE(before);
    Conversion c;
    c.openOutput();
    const Bytes front = pattern(before);
    smf::writeBytes(c.result(), front.data(), front.size());
    const Bytes events = pattern(smf::heldTrackBytes + 5000);
    assemble(c, events, Store::inPlace);
    EXPECT_EQ(c.output(), front + track(events));
    EXPECT_EQ(c.fs.positionedWrites, 1u);
  }
}

TEST(EndTrack, InPlaceAFailedWriteOfTheLengthEndsTheRun) {
  Conversion c;
  c.openOutput();
  c.startLongTrack(Store::inPlace);
  for (int i = 0; i < 20000; ++i) smf::writeByte(c.track(), 0);
  c.fs.failWriteAt = EIO;
  EXPECT_EQ(c.stopStatus([&] { c.endTrack(); }), EIO);
  EXPECT_EQ(c.printed(), "Runtime error 005 at writing IN.HUM.\n");
}

TEST(EndTrack, ACopyThatCannotBeCompletedEndsTheRun) {
  Conversion c;
  c.openOutput();
  c.startTrack();
  const Bytes events = pattern(smf::heldTrackBytes + smf::resultBlockSize + 30000);
  smf::writeBytes(c.track(), events.data(), events.size());
  // The temporary file has taken all but the bytes still in the track
  // buffer; the output takes its header and some of the copy.
  ASSERT_GT(c.fs.bytesWritten, smf::heldTrackBytes);
  c.fs.writeCapacity = c.fs.bytesWritten + 8 + 10000;
  EXPECT_EQ(c.stopStatus([&] { c.endTrack(); }), ENOSPC);
  EXPECT_EQ(c.printed(), "Runtime error 028 at writing IN.HUM.\n");
}

TEST(EndTrack, AFailedSizeQueryEndsTheRun) {
  Conversion c;
  c.openOutput();
  c.startLongTrack();
  c.fs.failSize = EIO;
  EXPECT_EQ(c.stopStatus([&] { c.endTrack(); }), EIO);
  EXPECT_EQ(c.printed(), "Runtime error 005 at measuring HUM.TMP.\n");
  EXPECT_TRUE(c.output().empty());
}

TEST(EndTrack, AFailedReadBackEndsTheRun) {
  Conversion c;
  c.openOutput();
  c.startLongTrack();
  c.fs.failRead = EIO;
  EXPECT_EQ(c.stopStatus([&] { c.endTrack(); }), EIO);
  EXPECT_EQ(c.printed(), "Runtime error 005 at reading HUM.TMP.\n");
}

}  // namespace
}  // namespace hum::testing
