// The event reader and the event writer, fed from short hex.
#include "smf/events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "smf/conversion_fixture.h"

namespace hum::testing {
namespace {

// Checks that the event reader splits track bytes into the right events and that the event writer
// puts them back, shortening long-form numbers and keeping running status. Hex goes in as the
// input file, readEvent fills one MidiEvent at a time, and describe turns it into a line of text
// to compare, or writeEvent sends it to a recording sink whose bytes are compared after a flush.
// The reader and writer states carry running status and open packets from one event to the next,
// so a test keeps the same pair for a whole stream. A long event must be written or skipped before
// the next read, because part of it may still be in the input.
std::string hexOf(std::span<const std::uint8_t> bytes) {
  std::string out;
  char two[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, " %02X", b);
    out += two;
  }
  return out;
}

// One event in a line: the delta, the status ("(90)" when it stood without
// one), then the data. Meta events show "FF type:" and their bytes; packets
// show "F0#" or "F7#", their bytes and " ..." when a continuation follows;
// an escape shows "F7" and its bytes.
std::string describe(const smf::MidiEvent& event, const smf::ReaderState& reader) {
  char head[32];
  if (event.runningStatusUsed)
    std::snprintf(head, sizeof head, "%u (%02X)", event.delta, event.status);
  else
    std::snprintf(head, sizeof head, "%u %02X", event.delta, event.status);
  std::string out = head;
  // A channel message shows only the data bytes it has: a program change has a dataLength of 1, so
  // the second element of data is left out.
  if (event.status < 0xF0) return out + hexOf({event.data.data(), event.dataLength});
  if (event.isMeta()) {
    std::snprintf(head, sizeof head, " %02X:", event.metaType);
    return out + head + hexOf(event.bytes);
  }
  // The continuation flag belongs to the reader, not to the event, so this line is right only when
  // describe is called directly after the read that produced the event.
  if (event.isSysEx) return out + "#" + hexOf(event.bytes) + (reader.sysExContinues ? " ..." : "");
  return out + hexOf(event.bytes);
}

// Reads events the way a track is read, until the bytes are used up.
std::vector<std::string> readAll(Conversion& c, smf::ReaderState& reader, std::size_t size) {
  std::vector<std::string> events;
  smf::MidiEvent event;
  // The count is set to the size of the whole input, as a track's length would set it, and it ends
  // the loop. An event that took too many bytes would leave it below 0, which the caller sees by
  // comparing it with 0.
  smf::setChunkRemaining(c.in(), static_cast<std::int32_t>(size));
  while (smf::chunkRemaining(c.in()) > 0) {
    smf::readEvent(c.in(), reader, event);
    events.push_back(describe(event, reader));
  }
  return events;
}

// The expected events are written in the notation of describe, one string per event.
struct ReadCase {
  const char* name;
  const char* bytes;
  std::vector<std::string> events;
};

class ReadEvents : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadEvents, GivesTheEventsAndConsumesExactlyTheirBytes) {
  const Bytes bytes = hex(GetParam().bytes);
  Conversion c;
  c.input(bytes);
  smf::ReaderState reader;
  std::vector<std::string> events;
  // A status of -1 means that the reading returned normally. The assertion stops the test
  // otherwise, because events would still be empty and the comparison below would only hide the
  // printed error.
  ASSERT_EQ(c.stopStatus([&] { events = readAll(c, reader, bytes.size()); }), -1) << c.printed();
  EXPECT_EQ(events, GetParam().events);
  EXPECT_EQ(smf::chunkRemaining(c.in()), 0);
}

// Whether F7 is a packet or an escape depends on what came before. After "F0 02 43 10", which does
// not end in F7, the next F7 event continues the packet; once one ends in F7, a further "F7 00" is
// an escape. Meta events and channel messages in between leave that state alone, but a meta event,
// a packet or an escape does end running status. The five-byte delta "88 80 80 80 05" is 8 * 2^28
// + 5 = 2147483653.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReadEvents,
    ::testing::Values(
        ReadCase{"RunningStatus",
                 "00 90 3C 40  00 3C 00  10 3E 7F",
                 {"0 90 3C 40", "0 (90) 3C 00", "16 (90) 3E 7F"}},
        ReadCase{"ProgramChangeWithRunningStatusReadsOneByte",
                 "00 C5 10  00 11",
                 {"0 C5 10", "0 (C5) 11"}},
        ReadCase{"ChannelPressureWithRunningStatus",
                 "00 D0 20  05 21  05 22",
                 {"0 D0 20", "5 (D0) 21", "5 (D0) 22"}},
        ReadCase{"EveryChannelMessage",
                 "00 80 3C 00  00 A1 3C 10  00 B2 07 64  00 C3 05  00 D4 30  00 E5 00 40",
                 {"0 80 3C 00", "0 A1 3C 10", "0 B2 07 64", "0 C3 05", "0 D4 30", "0 E5 00 40"}},
        ReadCase{"ANewStatusReplacesTheRunningOne",
                 "00 90 3C 40  00 80 3C 00  00 3E 00",
                 {"0 90 3C 40", "0 80 3C 00", "0 (80) 3E 00"}},
        ReadCase{"VelocityByte90IsData", "00 90 3C 90  00 3E 40", {"0 90 3C 90", "0 (90) 3E 40"}},
        ReadCase{"DataBytesAreNotStatuses", "00 C0 FF  00 B0 F0 F7", {"0 C0 FF", "0 B0 F0 F7"}},
        ReadCase{"RunningStatusGoesOnAfterAChannelMessageWithStatus",
                 "00 90 3C 40  00 91 3D 40  00 3E 40",
                 {"0 90 3C 40", "0 91 3D 40", "0 (91) 3E 40"}},
        ReadCase{"Deltas",
                 "7F 90 3C 40  81 00 3C 00  80 00 3C 00  FF FF FF 7F 3C 00",
                 {"127 90 3C 40", "128 (90) 3C 00", "0 (90) 3C 00", "268435455 (90) 3C 00"}},
        ReadCase{"FiveByteDeltaKeepsItsLow32Bits",
                 "88 80 80 80 05 90 3C 40  8F FF FF FF 7F 3C 00",
                 {"2147483653 90 3C 40", "4294967295 (90) 3C 00"}},
        ReadCase{"EndOfTrack", "00 FF 2F 00", {"0 FF 2F:"}},
        ReadCase{"MetaWithLongFormLength", "00 FF 01 80 02 41 42", {"0 FF 01: 41 42"}},
        ReadCase{"EmptySysExIsContinued", "00 F0 00  00 F7 01 F7", {"0 F0# ...", "0 F7# F7"}},
        ReadCase{"SysExEndingWithF7IsNotContinued",
                 "00 F0 03 43 10 F7  00 F7 02 01 02",
                 {"0 F0# 43 10 F7", "0 F7 01 02"}},
        ReadCase{"ContinuationAfterAPacketWithoutF7",
                 "00 F0 02 43 10  00 F7 02 11 22  00 F7 02 33 F7  00 F7 00",
                 {"0 F0# 43 10 ...", "0 F7# 11 22 ...", "0 F7# 33 F7", "0 F7"}},
        ReadCase{"AMetaBetweenKeepsTheContinuation",
                 "00 F0 02 43 10  00 FF 01 01 41  05 F7 01 F7",
                 {"0 F0# 43 10 ...", "0 FF 01: 41", "5 F7# F7"}},
        ReadCase{"AChannelMessageBetweenKeepsTheContinuation",
                 "00 F0 01 43  00 90 3C 40  00 F7 01 F7",
                 {"0 F0# 43 ...", "0 90 3C 40", "0 F7# F7"}},
        ReadCase{"SysExLengthInLongForm", "00 F0 80 80 02 43 F7", {"0 F0# 43 F7"}},
        ReadCase{"EscapesAreNotPackets",
                 "00 F7 01 05  00 F7 00  00 F0 01 43  00 F7 01 F7",
                 {"0 F7 05", "0 F7", "0 F0# 43 ...", "0 F7# F7"}},
        ReadCase{"RunningStatusAfterAMetaNeedsAStatus",
                 "00 90 3C 40  00 FF 2F 00  00 90 3C 00  00 3E 00",
                 {"0 90 3C 40", "0 FF 2F:", "0 90 3C 00", "0 (90) 3E 00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A case may begin with good events; the code and the consumed count belong to the first event
// that fails.
struct ReadErrorCase {
  const char* name;
  Bytes bytes;
  int code;
  // Bytes read when the run stops.
  std::int32_t consumed;
};

class ReadError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadError, StopsWithItsCodeAtTheRightByte) {
  Conversion c;
  c.input(GetParam().bytes);
  smf::ReaderState reader;
  smf::MidiEvent event;
  EXPECT_EQ(c.stopStatus([&] {
    // Ten reads are more than any case has events, so the loop reaches the failing event without
    // the case saying which one it is.
    for (int i = 0; i < 10; ++i) smf::readEvent(c.in(), reader, event);
  }),
            GetParam().code);
  // Nothing sets the count after the input is opened, so it runs down from 0 and its negation is
  // the number of bytes read, good events included. In "DataByteAfterAMeta" that is 4 + 4 for the
  // two events, then the delta and the offending byte: 10.
  EXPECT_EQ(-smf::chunkRemaining(c.in()), GetParam().consumed);
  const std::string printed = c.printed();
  // Nine characters are "#Error", two digits and the colon; every code in the table has two
  // digits. The next check wants the first line break to be the last character, so that exactly
  // one line was printed.
  EXPECT_EQ(printed.substr(0, 9), "#Error" + std::to_string(GetParam().code) + ":") << printed;
  EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
}

// The length "C0 01" is 64 * 128 + 1 = 8193, one more than a packet may have. Only the delta, the
// status and the two length bytes are consumed then, which makes 4. Where the file ends too early,
// all the bytes it has are consumed before the stop.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReadError,
    ::testing::Values(
        ReadErrorCase{"RealTimeStatus", hex("00 90 3C 40  00 F8 00"), 12, 6},
        ReadErrorCase{"DataByteAsFirstEvent", hex("00 3C 40"), 11, 2},
        ReadErrorCase{"DataByteAfterAMeta", hex("00 90 3C 40  00 FF 2F 00  00 3C 40"), 11, 10},
        ReadErrorCase{"DataByteAfterASysEx", hex("00 F0 01 F7  00 3C 40"), 11, 6},
        ReadErrorCase{"DataByteAfterAContinuation", hex("00 F0 01 43  00 F7 01 F7  00 3C 40"), 11,
                      10},
        ReadErrorCase{"DataByteAfterAnEscape", hex("00 90 3C 40  00 F7 00  00 3C 40"), 11, 9},
        // A packet that is too long stops before any of its bytes is read.
        ReadErrorCase{"SysExOf8193", hex("00 F0 C0 01") + pattern(8193), 18, 4},
        ReadErrorCase{"ContinuationOf8193", hex("00 F0 00  00 F7 C0 01") + pattern(8193), 18, 7},
        ReadErrorCase{"SysExOf2To31", hex("00 F0 88 80 80 80 00") + pattern(100), 18, 7},
        ReadErrorCase{"SysExOfAllOnes", hex("00 F0 8F FF FF FF 7F") + pattern(100), 18, 7},
        ReadErrorCase{"EmptyTrack", {}, 15, 0}, ReadErrorCase{"EndInsideADelta", hex("81"), 15, 1},
        ReadErrorCase{"EndBeforeTheStatus", hex("00"), 15, 1},
        ReadErrorCase{"EndInsideANote", hex("00 90 3C"), 15, 3},
        ReadErrorCase{"EndInsideARunningStatusNote", hex("00 90 3C 40  00 3C"), 15, 6},
        ReadErrorCase{"EndInsideAProgramChange", hex("00 C0"), 15, 2},
        ReadErrorCase{"EndInsideAMetaType", hex("00 FF"), 15, 2},
        ReadErrorCase{"EndInsideAMetaLength", hex("00 FF 01 81"), 15, 4},
        ReadErrorCase{"EndInsideAMeta", hex("00 FF 01 05 41 42"), 15, 6},
        ReadErrorCase{"EndInsideASysEx", hex("00 F0 05 43 10"), 15, 5},
        ReadErrorCase{"EndInsideAnEscape", hex("00 F7 03 01"), 15, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The list runs from F1 to FE without F7, which is a valid status. Two zero bytes follow the
// status, and the count of -2 shows that neither of them was taken as data.
TEST(ReadEvent, EveryUndefinedOrRealTimeStatusIsError12) {
  for (int status :
       {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE}) {
    Conversion c;
    c.input(Bytes{0x00, static_cast<std::uint8_t>(status), 0x00, 0x00});
    smf::ReaderState reader;
    smf::MidiEvent event;
    EXPECT_EQ(c.stopStatus([&] { smf::readEvent(c.in(), reader, event); }), 12) << status;
    EXPECT_EQ(smf::chunkRemaining(c.in()), -2) << status;
    EXPECT_EQ(c.printed(), "#Error12:MIDI message error.\n");
  }
}

TEST(ReadEvent, ErrorTextsOf11And18) {
  Conversion c;
  c.input(hex("00 40"));
  smf::ReaderState reader;
  smf::MidiEvent event;
  EXPECT_EQ(c.stopStatus([&] { smf::readEvent(c.in(), reader, event); }), 11);
  EXPECT_EQ(c.printed(), "#Error11:Illegal running status.\n");

  // The input ends directly behind the length, yet the code is 18 and not 15: the length is
  // checked before the first byte of the packet is asked for.
  Conversion d;
  d.input(hex("00 F0 C0 01"));
  EXPECT_EQ(d.stopStatus([&] { smf::readEvent(d.in(), reader, event); }), 18);
  EXPECT_EQ(d.printed(), "#Error18:Too long System Excluseive.\n");
}

// A length the file does not hold fails at the end of the file, when the
// event is copied through; the reader never holds more than its first
// bytes, whatever the length says.
TEST(ReadEvent, ADeclaredHugeEventEndsWithError15WhenCopiedThrough) {
  for (const char* start :
       {"00 FF 01 81 80 80 80 00", "00 F7 81 80 80 80 00", "00 FF 7F 8F FF FF FF 7F"}) {
    Conversion c;
    c.input(hex(start) + pattern(100000));
    c.recordTrack();
    smf::ReaderState reader;
    smf::WriterState writer;
    smf::MidiEvent event;
    // This read succeeds although the length is far beyond the file, since it takes only the held
    // bytes. "81 80 80 80 00" declares 2^28 = 268435456 bytes, and all but the held ones are
    // counted in unreadLength. The failure comes in the write below, which has to fetch them from
    // the input.
    smf::readEvent(c.in(), reader, event);
    EXPECT_EQ(event.bytes.size(), smf::heldLongBytes) << start;
    EXPECT_GT(event.unreadLength, 100000u) << start;
    EXPECT_EQ(c.stopStatus([&] { smf::writeEvent(c.track(), c.in(), writer, event); }), 15)
        << start;
  }
}

// The length counts only the event's own bytes, without the delta, the status, the meta type or
// the length field itself.
struct LongCase {
  const char* name;
  Bytes event;  // delta, status, what follows
  std::uint32_t length;
};

Bytes escape(std::uint32_t delta, const Bytes& bytes) {
  return vlq(delta) + hex("F7") + vlq(static_cast<std::uint32_t>(bytes.size())) + bytes;
}
// No closing F7 is added here. A caller who wants a finished packet has to end the bytes with one,
// so sysEx(3, {}) makes a packet that is still open.
Bytes sysEx(std::uint32_t delta, const Bytes& bytes) {
  return vlq(delta) + hex("F0") + vlq(static_cast<std::uint32_t>(bytes.size())) + bytes;
}
// The size must be at least 1, since back() needs an element. The pattern has F7 bytes of its own,
// the first at index 218 (218 * 7 + 1 = 1527, whose low byte is F7), so a long packet also shows
// that the declared length ends it and not the first F7 inside.
Bytes sysExEnded(std::size_t size) {
  Bytes bytes = pattern(size);
  bytes.back() = 0xF7;
  return bytes;
}

class LongEvent : public ::testing::TestWithParam<LongCase> {};

// The event is read (a meta event or escape up to its first 255 bytes, the
// rest copied through by the write), the next one right behind it, and
// both are written back byte for byte.
TEST_P(LongEvent, IsReadWholeAndWrittenBackWhole) {
  const LongCase& row = GetParam();
  const Bytes next = hex("00 90 3C 40");
  Conversion c;
  c.input(row.event + next);
  c.recordTrack();
  smf::ReaderState reader;
  smf::WriterState writer;
  smf::MidiEvent event;
  smf::readEvent(c.in(), reader, event);
  EXPECT_EQ(event.delta, 3u);
  EXPECT_FALSE(event.runningStatusUsed);
  EXPECT_EQ(event.bytesLength(), row.length);
  // Packets are held whole, while meta events and escapes are cut at heldLongBytes; Meta256 and
  // the longer ones therefore have a rest that is still in the input at this point.
  EXPECT_EQ(event.bytes.size(),
            event.isSysEx ? row.length : std::min(row.length, smf::heldLongBytes));
  EXPECT_FALSE(reader.runningStatusValid);
  smf::writeEvent(c.track(), c.in(), writer, event);
  // Only after the write has the input moved past the entire event. If the rest were left there,
  // the next read would take a byte from the middle of it as a delta.
  EXPECT_EQ(-smf::chunkRemaining(c.in()), static_cast<std::int32_t>(row.event.size()));
  smf::readEvent(c.in(), reader, event);
  EXPECT_EQ(describe(event, reader), "0 90 3C 40");
  smf::writeEvent(c.track(), c.in(), writer, event);
  smf::flush(c.track());
  EXPECT_EQ(c.recorded.bytes, row.event + next);
}

// The sizes surround the limits: 127 and 128 bytes, where the length field grows from one byte to
// two, 256, the first size that is not held whole, and 8192, the longest packet that is accepted.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LongEvent,
    ::testing::Values(LongCase{"Meta127", meta(3, 0x7F, pattern(127)), 127},
                      LongCase{"Meta128", meta(3, 0x7F, pattern(128)), 128},
                      LongCase{"Meta200", meta(3, 0x01, pattern(200)), 200},
                      LongCase{"Meta256", meta(3, 0x7F, pattern(256)), 256},
                      LongCase{"Meta16384", meta(3, 0x7F, pattern(16384)), 16384},
                      LongCase{"Meta70000", meta(3, 0x7F, pattern(70000)), 70000},
                      LongCase{"Escape0", escape(3, {}), 0},
                      LongCase{"Escape200", escape(3, pattern(200)), 200},
                      LongCase{"Escape70000", escape(3, pattern(70000)), 70000},
                      LongCase{"SysEx0", sysEx(3, {}), 0},
                      LongCase{"SysEx3", sysEx(3, hex("43 10 F7")), 3},
                      LongCase{"SysEx8192", sysEx(3, sysExEnded(8192)), 8192}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadEvent, AMetaOf70000BytesHoldsItsFirstBytesAndCanBePassedOver) {
  const Bytes bytes = pattern(70000);
  Conversion c;
  c.input(meta(0, 0x7F, bytes) + hex("00 FF 03 02 41 42"));
  smf::ReaderState reader;
  smf::MidiEvent event;
  smf::readEvent(c.in(), reader, event);
  EXPECT_TRUE(event.isMeta());
  EXPECT_FALSE(event.isSysEx);
  EXPECT_EQ(event.metaType, 0x7F);
  EXPECT_EQ(Bytes(event.bytes.begin(), event.bytes.end()),
            Bytes(bytes.begin(), bytes.begin() + smf::heldLongBytes));
  EXPECT_EQ(event.unreadLength, 70000u - smf::heldLongBytes);
  // Skipping takes the place of writing for an event that is not wanted in the output. Either one
  // must come before the next readEvent, or that would start inside the 70000 bytes.
  smf::skipEventRest(c.in(), event);
  smf::readEvent(c.in(), reader, event);
  EXPECT_EQ(event.metaType, 0x03);
  EXPECT_EQ(event.bytesText(), "AB");
}

TEST(ReadEvent, ASysExOf8192BytesFillsTheBuffer) {
  const Bytes bytes = sysExEnded(8192);
  Conversion c;
  c.input(sysEx(0, bytes));
  smf::ReaderState reader;
  smf::MidiEvent event;
  smf::readEvent(c.in(), reader, event);
  EXPECT_TRUE(event.isSysEx);
  EXPECT_EQ(reader.sysExLength, 8192u);
  EXPECT_FALSE(reader.sysExContinues);
  // The comparison runs over the entire buffer, so it also holds the buffer's size to 8192 bytes,
  // with no room beyond the longest packet.
  EXPECT_EQ(Bytes(reader.sysExBuffer.begin(), reader.sysExBuffer.end()), bytes);
  // The 8196 bytes are one each for the delta and the status, two for the length "C0 00", and the
  // 8192 of the packet.
  EXPECT_EQ(smf::chunkRemaining(c.in()), -8196);
}

// The output differs from the input only where a number was not in its shortest form or where a
// meta event was inserted. With insertBefore at -1 no index matches, as they start at 0, and
// nothing is inserted.
struct WriteCase {
  const char* name;
  const char* input;
  const char* output;
  // The index of the event the pass's own meta event goes in front of.
  int insertBefore = -1;
};

class WriteEvents : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteEvents, GivesBackWhatWasRead) {
  const Bytes input = hex(GetParam().input);
  Conversion c;
  c.input(input);
  c.recordTrack();
  smf::ReaderState reader;
  smf::WriterState writer;
  smf::MidiEvent event;
  smf::setChunkRemaining(c.in(), static_cast<std::int32_t>(input.size()));
  for (int index = 0; smf::chunkRemaining(c.in()) > 0; ++index) {
    smf::readEvent(c.in(), reader, event);
    // The insertion stands between the read and the write, so it lands in front of the event just
    // read. Its delta is 0 and the event keeps its own, so nothing moves in time.
    if (index == GetParam().insertBefore) smf::writeInsertedMeta(c.track(), writer, 0, 0x01, "ABC");
    smf::writeEvent(c.track(), c.in(), writer, event);
  }
  smf::flush(c.track());
  EXPECT_EQ(c.recorded.bytes, hex(GetParam().output));
}

// An inserted meta event ends running status in the output, though the input event behind it
// relied on it. "10 3C 00" is therefore written as "10 90 3C 00", and the next one goes back to
// "10 3C 40". An event that brings its own status needs no such repair. Deltas shrink to the
// shortest form: "80 80 81 00" becomes "81 00".
INSTANTIATE_TEST_SUITE_P(
    Writer, WriteEvents,
    ::testing::Values(
        WriteCase{"RunningStatusKept", "00 90 3C 40  00 3C 00  00 C0 05  00 06",
                  "00 90 3C 40  00 3C 00  00 C0 05  00 06"},
        WriteCase{"LongFormDeltasShortened",
                  "80 00 90 3C 40  80 80 81 00 3C 00  80 80 80 80 00 3C 00",
                  "00 90 3C 40  81 00 3C 00  00 3C 00"},
        WriteCase{"FiveByteDeltasKeptWhenShortest", "88 80 80 80 00 90 3C 40  8F FF FF FF 7F 3C 00",
                  "88 80 80 80 00 90 3C 40  8F FF FF FF 7F 3C 00"},
        WriteCase{"ThreeAndFourByteDeltasKept",
                  "81 80 00 90 3C 40  FF FF 7F 3C 00  81 80 80 00 3C 40  00 FF 2F 00",
                  "81 80 00 90 3C 40  FF FF 7F 3C 00  81 80 80 00 3C 40  00 FF 2F 00"},
        WriteCase{"LongFormsOfThreeAndFourBytesShortened",
                  "80 81 00 90 3C 40  80 80 FF 7F 3C 00  00 FF 2F 00  00 FF 2F 00",
                  "81 00 90 3C 40  FF 7F 3C 00  00 FF 2F 00  00 FF 2F 00"},
        WriteCase{"EndOfTrack", "00 FF 2F 00", "00 FF 2F 00"},
        WriteCase{"MetaLengthShortened", "00 FF 01 80 02 41 42", "00 FF 01 02 41 42"},
        WriteCase{"EmptySysEx", "05 F0 00", "05 F0 00"},
        WriteCase{"SysExLengthShortened", "00 F0 80 03 43 10 F7", "00 F0 03 43 10 F7"},
        WriteCase{"Continuation", "00 F0 01 43  00 FF 01 00  00 F7 01 F7",
                  "00 F0 01 43  00 FF 01 00  00 F7 01 F7"},
        WriteCase{"Escape", "00 F7 02 01 02  00 F7 80 00", "00 F7 02 01 02  00 F7 00"},
        WriteCase{"InsertedMetaRestatesTheStatusOnce", "10 90 3C 40  10 3C 00  10 3C 40",
                  "10 90 3C 40  00 FF 01 03 41 42 43  10 90 3C 00  10 3C 40", 1},
        WriteCase{"InsertedMetaRestatesAOneByteStatus", "00 C0 05  10 06  10 07",
                  "00 C0 05  00 FF 01 03 41 42 43  10 C0 06  10 07", 1},
        WriteCase{"InsertedMetaBeforeAnEventWithItsStatus", "10 90 3C 40  10 80 3C 00  10 3C 00",
                  "00 FF 01 03 41 42 43  10 90 3C 40  10 80 3C 00  10 3C 00", 0},
        WriteCase{"InsertedMetaBeforeASysEx", "10 F0 01 F7  00 90 3C 40  00 3C 00",
                  "00 FF 01 03 41 42 43  10 F0 01 F7  00 90 3C 40  00 3C 00", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The in-place codec of a common event, at every length of its delta: what
// it writes it reads back, in the fewest bytes, and a delta of five bytes
// is not its to take.
TEST(CommonEvent, EncodesAndDecodesEveryDeltaLengthInTheFewestBytes) {
  // Each pair holds the smallest and the largest delta of one length, from one byte to four.
  const struct {
    std::uint32_t delta;
    std::size_t deltaBytes;
  } rows[] = {{0, 1},      {0x7F, 1},     {0x80, 2},     {0x3FFF, 2},
              {0x4000, 3}, {0x1FFFFF, 3}, {0x200000, 4}, {0x0FFFFFFF, 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.delta);
    smf::CommonEvent event;
    event.delta = row.delta;
    event.status = 0x91;
    event.first = 0x3C;
    event.second = 0x40;
    event.dataLength = 2;
    std::uint8_t bytes[16] = {};
    // With true the status byte is written, so the size is the delta plus status and two data
    // bytes; with false, further down, the event comes out one byte shorter.
    const std::size_t written = smf::encodeCommonEvent(bytes, event, true);
    EXPECT_EQ(written, row.deltaBytes + 3);
    smf::CommonEvent back;
    ASSERT_TRUE(smf::isCommonEvent(bytes, 0));
    ASSERT_TRUE(smf::decodeCommonEvent(bytes, 0, back));
    EXPECT_EQ(back.delta, row.delta);
    EXPECT_EQ(back.length, written);
    EXPECT_TRUE(back.shortestDelta);
    EXPECT_EQ(back.status, 0x91u);
    EXPECT_FALSE(back.runningStatusUsed);
    EXPECT_EQ(smf::encodeCommonEvent(bytes, event, false), written - 1);
    // The buffer now holds the form without a status, so the decoder has to be given 0x91 as the
    // running status. The 0 in the earlier calls stands for none.
    ASSERT_TRUE(smf::decodeCommonEvent(bytes, 0x91, back));
    EXPECT_TRUE(back.runningStatusUsed);
  }
  // The delta is 2^28, the smallest that needs five bytes. readEvent accepts such deltas; this
  // codec turns them down, so its callers need another way to read them.
  const Bytes fiveBytes = hex("81 80 80 80 00 90 3C 40");
  smf::CommonEvent event;
  EXPECT_FALSE(smf::isCommonEvent(fiveBytes.data(), 0));
  EXPECT_FALSE(smf::decodeCommonEvent(fiveBytes.data(), 0, event));
}

TEST(WriteEvent, WritesTheDeltaAndNoteAsChanged) {
  Conversion c;
  c.input(hex("00 90 3C 40  10 3C 40  10 80 3C 00"));
  c.recordTrack();
  smf::ReaderState reader;
  smf::WriterState writer;
  smf::MidiEvent event;
  smf::readEvent(c.in(), reader, event);
  smf::writeEvent(c.track(), c.in(), writer, event);
  smf::readEvent(c.in(), reader, event);
  // The new delta is 200 = 1 * 128 + 72, which is written as "81 48". Changing the delta and the
  // data leaves running status alone, so the event still goes out without a status byte.
  event.delta = 200;
  event.data = {0x3D, 0x55};
  smf::writeEvent(c.track(), c.in(), writer, event);
  smf::readEvent(c.in(), reader, event);
  event.delta = 0;
  smf::writeEvent(c.track(), c.in(), writer, event);
  smf::flush(c.track());
  EXPECT_EQ(c.recorded.bytes, hex("00 90 3C 40  81 48 3D 55  00 80 3C 00"));
}

TEST(WriteInsertedMeta, WritesTheSignatureAndLongTextsWhole) {
  Conversion c;
  c.recordTrack();
  smf::WriterState writer;
  smf::writeInsertedMeta(c.track(), writer, 0, 0x01, "Dequantized by HUM ver0.75");
  // The flag tells the next writeEvent that a running status can no longer be relied on. A second
  // insertion may follow directly, as it does here.
  EXPECT_TRUE(writer.restateStatus);
  const std::string longText(130, 'x');
  // The text of 130 characters needs a length of two bytes, 1 * 128 + 2, hence the "81 02" behind
  // the type.
  smf::writeInsertedMeta(c.track(), writer, 200, 0x02, longText);
  smf::flush(c.track());
  EXPECT_EQ(c.recorded.bytes, text(signatureEvent()) + hex("81 48 FF 02 81 02") + text(longText));
}

// Events that stand at the end of an input block, or run across it, read and
// write the same wherever they fall.
TEST(Events, AcrossBlockEndsReadAndWriteTheSame) {
  const Bytes events =
      hex("81 00 90 3C 40  81 00 3C 00  00 C0 05  00 06  00 E0 00 40  00 FF 2F 00");
  const std::vector<std::string> expected = {"128 90 3C 40", "128 (90) 3C 00", "0 C0 05",
                                             "0 (C0) 06",    "0 E0 00 40",     "0 FF 2F:"};
  // With 0 the first event starts a new block, with 1 its delta is split, and with 2 its status is
  // the first byte of the next block. With 12 the first three events, of 5, 4 and 3 bytes, end
  // exactly at the block's end.
  for (std::size_t before = 0; before <= 12; ++before) {
    SCOPED_TRACE(before);
    // A filler meta event puts the first event this many bytes before the
    // end of the first block.
    const Bytes file = meta(0, 0x7F, Bytes(smf::blockSize - before - 5, 0x55)) + events;
    Conversion c;
    c.input(file);
    c.recordTrack();
    smf::ReaderState reader;
    smf::WriterState writer;
    smf::MidiEvent event;
    std::vector<std::string> got;
    smf::setChunkRemaining(c.in(), static_cast<std::int32_t>(file.size()));
    while (smf::chunkRemaining(c.in()) > 0) {
      smf::readEvent(c.in(), reader, event);
      // The filler is left out of the list but still has to be written: the write carries the
      // input past its unread bytes, and the output is compared with the file including it. The
      // bytes can match exactly because the file uses only shortest forms.
      if (!event.isMeta() || event.metaType != 0x7F) got.push_back(describe(event, reader));
      smf::writeEvent(c.track(), c.in(), writer, event);
    }
    EXPECT_EQ(got, expected);
    smf::flush(c.track());
    EXPECT_EQ(c.recorded.bytes, file);
  }
}

}  // namespace
}  // namespace hum::testing
