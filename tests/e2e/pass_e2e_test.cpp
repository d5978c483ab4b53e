// The conversion pass through the built binary: what a run with every
// change switched off writes, excluded tracks, a file converted before,
// the console lines of a three-track file, a header without tracks and a
// frame-based division.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

const std::string divider = std::string(79, '-') + "\n";
const Bytes signature = text(signatureEvent());

std::string headerBlock(int tracks, int division) {
  return divider + "<Header>\n Format Type = 1\n Number of Track = " + std::to_string(tracks) +
         "\n Division = " + std::to_string(division) + "\n" + divider;
}

// Every kind of event: metas at time 0, running status, a controller, a
// program change, pitch bend, aftertouch, a split system-exclusive packet
// and an escape; long deltas in their shortest form.
const Bytes track1AtTimeZero = hex("00 FF 51 03 07 A1 20") + meta(0, 1, text("Tune")) +
                               meta(0, 2, text("(C) Us")) + hex("00 C0 05  00 B0 07 64");
const Bytes track1Later = hex("83 60 90 3C 40  60 3C 00  00 40 50") +
                          hex("81 80 00 E0 00 40  00 A0 40 10  00 D0 22  60 80 40 40") +
                          hex("00 F0 03 43 10 4C  10 F7 02 00 F7  00 F7 01 F8") + endOfTrack(5);

Bytes richTrack2() {
  return hex("00 91 30 60  83 60 30 00  00 C1 10  FF FF 7F 81 40 00") + meta(0, 1, text("Bass")) +
         endOfTrack();
}

TEST(PassEndToEnd, EveryChangeOffGivesTheInputPlusTheSignature) {
  ScratchDir dir;
  const Bytes input = smfFile(1, 480, {track1AtTimeZero + track1Later, richTrack2()});
  dir.write("SONG.MID", input);
  const RunOutput run = dir.run({"-D0:0", "-V0:0", "-N0:0", "SONG.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  // The signature goes in front of the first event with a delta above 0,
  // and that event, which stands with its status byte, keeps it.
  const Bytes track1 = track1AtTimeZero + signature + track1Later;
  EXPECT_EQ(dir.read("SONG.MID"), smfFile(1, 480, {track1, richTrack2()}));
  EXPECT_EQ(dir.read("SONG.OLD"), input);
  EXPECT_NE(run.out.find("   Title:Tune\n   Copyright:(C) Us\n"), std::string::npos) << run.out;
}

TEST(PassEndToEnd, ExcludedTracksComeOutByteForByte) {
  Bytes notes;
  for (int i = 0; i < 100; ++i)
    notes = notes + hex("00 92") + Bytes{static_cast<std::uint8_t>(30 + i % 60), 0x50} +
            hex("60 82") + Bytes{static_cast<std::uint8_t>(30 + i % 60), 0x40};
  const Bytes track2 = hex("00 B2 07 64") + notes + endOfTrack();
  const Bytes track3 = meta(0, 3, text("Drums")) + notes + endOfTrack();
  ScratchDir dir;
  dir.write("SONG.MID", smfFile(1, 480, {hex("60 FF 2F 00"), track2, track3, track2}));
  const RunOutput run = dir.run({"-S11", "-T2,3", "SONG.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  const Bytes result = dir.read("SONG.MID");
  const Bytes expectedStart =
      header(1, 4, 480) + track(signature + hex("60 FF 2F 00")) + track(track2) + track(track3);
  ASSERT_GT(result.size(), expectedStart.size());
  EXPECT_EQ(
      Bytes(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(expectedStart.size())),
      expectedStart);
  // Track 4, the same events but dequantized, does change.
  EXPECT_NE(Bytes(result.begin() + static_cast<std::ptrdiff_t>(expectedStart.size()), result.end()),
            track(track2));
  EXPECT_NE(run.out.find("<Track 2>x"), std::string::npos);
  EXPECT_NE(run.out.find("<Track 4>o"), std::string::npos);
}

TEST(PassEndToEnd, FileConvertedBeforeGetsNoSecondSignature) {
  const Bytes input = smfFile(
      1, 480,
      {hex("00 FF 51 03 07 A1 20  00 FF 58 04 04 02 18 08") +
           hex("83 60 90 3C 40  83 60 80 3C 40  00 90 3E 40  83 60 80 3E 40") + endOfTrack(),
       hex("00 91 30 60  83 60 30 00") + endOfTrack()});
  ScratchDir first;
  first.write("SONG.MID", input);
  ASSERT_EQ(first.run({"-S21", "SONG.MID"}).status, 0);
  const Bytes once = first.read("SONG.MID");

  ScratchDir second;
  second.write("SONG.MID", once);
  const RunOutput run = second.run({"-D0:0", "-V0:0", "-N0:0", "SONG.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(second.read("SONG.MID"), once);
  // The old signature is the first text of track 1, so it is the title.
  EXPECT_NE(run.out.find("   Title:Dequantized by HUM ver0.75\n"), std::string::npos) << run.out;
}

TEST(PassEndToEnd, ThreeTracksWithTrackTwoExcludedPrintTheirLines) {
  // 84, 160 and 100 bytes: marks before the events met with 80, with 160
  // and 80, and with 80 bytes left.
  const Bytes pad67 = meta(0, 1, Bytes(67, 'a'));
  const Bytes track1 = hex("00 90 3C 40  83 60 80 3C 40") + pad67 + endOfTrack();
  const Bytes track2 =
      meta(0, 1, Bytes(72, 'b')) + hex("00 90 3C 40") + meta(0, 1, Bytes(72, 'c')) + endOfTrack();
  const Bytes track3 = meta(0, 1, Bytes(16, 'd')) + hex("00 90 3C 40  83 60 80 3C 40") +
                       meta(0, 1, Bytes(63, 'e')) + endOfTrack();
  ScratchDir dir;
  dir.write("SONG.MID", smfFile(1, 480, {track1, track2, track3}));
  const RunOutput run = dir.run({"-T2", "SONG.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string expected = std::string(bannerText) + headerBlock(3, 480) +
                               "<Track 1>oo\n<Track 2>xxx\n<Track 3>oo\n<End of File>\n" + divider +
                               "<Dequantize Information>\n";
  EXPECT_EQ(run.out.substr(0, expected.size()), expected);
}

TEST(PassEndToEnd, HeaderWithoutTracksNeverTouchesTheTemporaryFile) {
  // A directory in the temporary file's place: any attempt to create it
  // would stop the run with error 14.
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("HUM.TMP"));
  dir.write("EMPTY.MID", header(1, 0, 480) + track(hex("60 90 3C 40") + endOfTrack()));
  const RunOutput run = dir.run({"EMPTY.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.read("EMPTY.MID"), header(1, 0, 480));
  EXPECT_NE(run.out.find(headerBlock(0, 480) + "<End of File>\n" + divider), std::string::npos)
      << run.out;

  dir.write("ONE.MID", smfFile(1, 480, {endOfTrack()}));
  const RunOutput one = dir.run({"ONE.MID"});
  EXPECT_EQ(one.status, 14);
  EXPECT_NE(one.out.find(headerBlock(1, 480) + std::string(bannerText) +
                         "#Error14:Temporary file write error.\n"),
            std::string::npos)
      << one.out;
  EXPECT_FALSE(dir.exists("ONE.OLD"));
}

TEST(PassEndToEnd, FrameBasedDivisionIsTakenUnsigned) {
  ScratchDir dir;
  dir.write("SONG.MID", hex("4D 54 68 64 00 00 00 06 00 00 00 01 E7 28") +
                            track(hex("60 90 3C 40 60 80 3C 40") + endOfTrack()));
  const RunOutput run = dir.run({"SONG.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find(" Division = 59176\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("   Delta Time Max 7397 ( 50%)\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace hum::testing
