// The conversion pass through the built binary: what a run with every
// change switched off writes, excluded tracks, a file converted before,
// the console lines of a three-track file, a header without tracks, a
// frame-based division, a track count beyond 32767 and deltas at the
// largest quantity a file may hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"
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
  // The entries are track numbers however they are written; the report
  // shows them as typed.
  for (const std::string list : {"2,3", "02,3", " 2,003 ", "3,,2"}) {
    SCOPED_TRACE(list);
    ScratchDir dir;
    dir.write("SONG.MID", smfFile(1, 480, {hex("60 FF 2F 00"), track2, track3, track2}));
    const RunOutput run = dir.run({"-S11", "-T" + list, "SONG.MID"});
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes result = dir.read("SONG.MID");
    const Bytes expectedStart =
        header(1, 4, 480) + track(signature + hex("60 FF 2F 00")) + track(track2) + track(track3);
    ASSERT_GT(result.size(), expectedStart.size());
    EXPECT_EQ(
        Bytes(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(expectedStart.size())),
        expectedStart);
    // Track 4, the same events but dequantized, does change.
    EXPECT_NE(
        Bytes(result.begin() + static_cast<std::ptrdiff_t>(expectedStart.size()), result.end()),
        track(track2));
    EXPECT_NE(run.out.find("<Track 2>x"), std::string::npos);
    EXPECT_NE(run.out.find("<Track 4>o"), std::string::npos);
    EXPECT_NE(run.out.find("   Non Dequantize Track : " + list + "\n"), std::string::npos)
        << run.out;
  }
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

TEST(PassEndToEnd, ARunInPlaceNeverTouchesTheTemporaryFile) {
  // A directory in the temporary file's place: any attempt to create it
  // would stop the run with error 14.
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("HUM.TMP"));
  dir.write("EMPTY.MID", header(1, 0, 480));
  const RunOutput run = dir.run({"EMPTY.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(dir.read("EMPTY.MID"), header(1, 0, 480));
  EXPECT_NE(run.out.find(headerBlock(0, 480) + "<End of File>\n" + divider), std::string::npos)
      << run.out;
  // A track behind such a header is not read: it is kept as it is.
  const Bytes undeclared = header(1, 0, 480) + track(hex("60 90 3C 40") + endOfTrack());
  dir.write("MORE.MID", undeclared);
  ASSERT_EQ(dir.run({"MORE.MID"}).status, 0);
  EXPECT_EQ(dir.read("MORE.MID"), undeclared);

  // Tracks held in memory whole and one longer than that.
  const Bytes longTrack = meta(0, 0x7F, Bytes(300000, 0x22)) + endOfTrack();
  const Bytes notes = hex("60 90 3C 40") + endOfTrack();
  const Bytes tracks = smfFile(1, 480, {notes, longTrack, endOfTrack()});
  dir.write("TRACKS.MID", tracks);
  const RunOutput three = dir.run({"-D0:0", "-V0:0", "-N0:0", "TRACKS.MID"});
  EXPECT_EQ(three.status, 0) << three.out;
  EXPECT_EQ(dir.read("TRACKS.OLD"), tracks);
  EXPECT_EQ(dir.read("TRACKS.MID"), smfFile(1, 480, {signature + notes, longTrack, endOfTrack()}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("HUM.TMP")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("HUM.TMP")));
}

// The deltas of a track body of channel messages and meta events: how
// many bytes each takes and what it comes to.
struct Quantity {
  std::size_t bytes;
  std::uint32_t value;
};
std::vector<Quantity> trackDeltas(const Bytes& body) {
  std::vector<Quantity> deltas;
  std::size_t at = 0;
  std::uint8_t running = 0;
  const auto readQuantity = [&] {
    Quantity q{0, 0};
    std::uint8_t b;
    do {
      b = body.at(at++);
      q.value = q.value << 7u | (b & 0x7Fu);
      ++q.bytes;
    } while (b & 0x80u);
    return q;
  };
  while (at < body.size()) {
    deltas.push_back(readQuantity());
    std::uint8_t status = body.at(at);
    if (status == 0xFF) {
      at += 2;
      at += readQuantity().value;
      continue;
    }
    if (status >= 0x80)
      ++at;
    else
      status = running;
    running = status;
    at += (status >> 4u) == 0xC || (status >> 4u) == 0xD ? 1 : 2;
  }
  return deltas;
}

// Track bodies of a file whose chunks are all MTrk.
std::vector<Bytes> trackBodies(const Bytes& file) {
  std::vector<Bytes> bodies;
  for (std::size_t at = 14; at + 8 <= file.size();) {
    const std::size_t length = std::size_t{file[at + 4]} << 24u | std::size_t{file[at + 5]} << 16u |
                               std::size_t{file[at + 6]} << 8u | file[at + 7];
    bodies.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 8 + length;
  }
  return bodies;
}

TEST(PassEndToEnd, FrameBasedDivisionMovesNotesBySixteenthsOfASecond) {
  // 25 frames of 40 ticks a second: a sixteenth of a second is 62 ticks.
  Bytes notes;
  for (int i = 0; i < 300; ++i) notes = notes + hex("87 68 90 3C 40  87 68 80 3C 40");
  const Bytes input =
      hex("4D 54 68 64 00 00 00 06 00 00 00 01 E7 28") + track(notes + endOfTrack());
  struct Row {
    std::vector<std::string> options;
    std::string maxLine;
    std::int64_t window;
  };
  const Row rows[] = {
      {{}, "   Delta Time Max  62 ( 50%)\n", 62},
      // A maximum given by the user still counts ticks.
      {{"-D300:100"}, "   Delta Time Max 300 (100%)\n", 300},
      // Beyond 16 bits, as typed.
      {{"-D70000:100"}, "   Delta Time Max 70000 (100%)\n", 70000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.maxLine);
    ScratchDir dir;
    dir.write("SONG.MID", input);
    std::vector<std::string> arguments = row.options;
    arguments.insert(arguments.end(), {"-S3", "SONG.MID"});
    const RunOutput run = dir.run(arguments);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(" Division = 59176\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(row.maxLine), std::string::npos) << run.out;
    const std::vector<Quantity> deltas = trackDeltas(trackBodies(dir.read("SONG.MID")).at(0));
    // The signature at delta 0, then the notes and the end of the track.
    ASSERT_EQ(deltas.size(), 602u);
    std::int64_t drift = 0, widest = 0;
    for (std::size_t i = 1; i < 601; ++i) {
      drift += std::int64_t{deltas[i].value} - 1000;
      widest = std::max(widest, drift < 0 ? -drift : drift);
      EXPECT_GT(drift, -row.window) << i;
      EXPECT_LE(drift, row.window) << i;
    }
    // The spread is used, not merely kept within.
    EXPECT_GT(widest, row.window / 2);
  }
}

TEST(PassEndToEnd, LargeTrackCountsAreConvertedTrackByTrack) {
  constexpr std::uint32_t count = 40000;
  const Bytes notes = hex("60 90 3C 40 60 80 3C 40") + endOfTrack();
  const Bytes chunk = track(notes);
  Bytes input = header(1, static_cast<std::uint16_t>(count), 96);
  for (std::uint32_t t = 0; t < count; ++t) input.insert(input.end(), chunk.begin(), chunk.end());
  ScratchDir dir;
  dir.write("MANY.MID", input);
  const RunOutput run = dir.run({"-D0:0", "-V0:0", "-N0:0", "MANY.MID"});
  ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
  Bytes expected = header(1, static_cast<std::uint16_t>(count), 96) + track(signature + notes);
  for (std::uint32_t t = 1; t < count; ++t)
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  EXPECT_TRUE(dir.read("MANY.MID") == expected);
  EXPECT_TRUE(dir.read("MANY.OLD") == input);
  EXPECT_NE(run.out.find(" Number of Track = 40000\n"), std::string::npos);
  EXPECT_NE(run.out.find("<Track39999>o\n<Track40000>o\n<End of File>\n"), std::string::npos);
}

TEST(PassEndToEnd, LengthenedDeltasStayWithinFourBytes) {
  // Deltas at and near the largest four-byte quantity, in two tracks; the
  // second starts with drift 0, so its first note is lengthened.
  const Bytes track1 = hex("FF FF FF 7F 90 3C 40  FF FF FF 7F 80 3C 40  FF FF FF 7E 90 3C 40") +
                       hex("FF FF FE 7F 3C 00") + endOfTrack();
  const Bytes track2 = hex("FF FF FF 7F 91 3C 40  00 81 3C 40") + endOfTrack();
  ScratchDir dir;
  dir.write("LONG.MID", smfFile(1, 96, {track1, track2}));
  const RunOutput run = dir.run({"-S7", "-D100:100", "LONG.MID"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<Bytes> bodies = trackBodies(dir.read("LONG.MID"));
  ASSERT_EQ(bodies.size(), 2u);
  for (const Bytes& body : bodies) {
    for (const Quantity& delta : trackDeltas(body)) {
      EXPECT_LE(delta.bytes, 4u) << delta.value;
      EXPECT_LE(delta.value, 0x0FFFFFFFu);
    }
  }
  // The first note of each track cannot move later, so it stays.
  EXPECT_EQ(trackDeltas(bodies[0]).at(1).value, 0x0FFFFFFFu);
  EXPECT_EQ(trackDeltas(bodies[1]).at(0).value, 0x0FFFFFFFu);
}

#ifndef HUM_SANITIZED
// Every key byte of every channel struck over and over without a note-off
// (keyBytes 128 takes the valid keys, 256 the damaged ones too), one key
// five thousand times, then every note ended at once.
Bytes stackedNotes(int keyBytes) {
  Bytes events;
  const auto strike = [&events](std::uint32_t delta, int channel, int key, int velocity) {
    events = events + vlq(delta) +
             Bytes{static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key),
                   static_cast<std::uint8_t>(velocity)};
  };
  for (int velocity : {90, 0}) {
    for (int round = 0; round < 12; ++round)
      for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < keyBytes; ++key)
          strike(channel == 0 && key == 0 ? 1 : 0, channel, key, velocity);
    for (int i = 0; i < 5000; ++i) strike(i % 2, 0, 60, velocity == 0 ? 0 : 100);
  }
  return smfFile(0, 96, {events + endOfTrack()});
}

// The sounding notes are followed in fixed memory: the result keeps every
// promise (the note-offs past the followed depth left as the delta rule
// makes them), and with every key byte in use the run's peak memory stays
// that of any small file.
TEST(PassEndToEnd, StackedNoteOnsOnEveryKeyTakeNoMoreMemoryThanASmallFile) {
  const Bytes input = stackedNotes(128);
  ScratchDir dir;
  dir.write("STACK.MID", input);
  ASSERT_EQ(dir.run({"-S3", "-N2:50", "STACK.MID"}).status, 0);
  std::string why;
  const auto read = humcheck::parse(input, why);
  ASSERT_TRUE(read) << why;
  const auto written = humcheck::parse(dir.read("STACK.MID"), why);
  ASSERT_TRUE(written) << why;
  humcheck::Options options;
  options.noteMax = 2;
  options.notePercent = 50;
  EXPECT_EQ(humcheck::checkConversion(*read, *written, options.expectationFor(*read)), "");

  dir.write("BYTES.MID", stackedNotes(256));
  const RunOutput run = dir.run({"-S3", "BYTES.MID"}, {HUM_PEAK_MEMORY});
  ASSERT_EQ(run.status, 0) << run.out;
  const long peakKiB = peakKiBOf(run);
  EXPECT_LE(peakKiB, 4 * 1024) << "KiB";
  RecordProperty("peakKiB", static_cast<int>(peakKiB));
}
#endif

}  // namespace
}  // namespace hum::testing
