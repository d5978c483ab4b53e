// A file read event by event and written back through the temporary file
// comes out byte for byte as it went in, when its quantities are already in
// their shortest form.
#include <gtest/gtest.h>

#include "smf/chunks.h"
#include "smf/conversion_fixture.h"
#include "smf/events.h"

namespace hum::testing {
namespace {

Bytes everyKindOfEvent() {
  Bytes sysEx8192 = pattern(8192);
  sysEx8192.back() = 0xF7;
  return concat({
      meta(0, 0x03, text("Title")),
      hex("00 C0 05  00 B0 07 64  00 0A 40"),                // running status on a controller
      hex("00 90 3C 40  60 3C 00  60 3E 7F  00 3E 90"),      // note-ons, one with velocity 0x90
      hex("00 F0 03 43 10 4C"),                              // a packet without F7 ...
      meta(0, 0x06, text("marker")),                         // ... a meta between ...
      hex("00 F7 02 00 F7"),                                 // ... and its continuation
      hex("00 F7 03 F8 FA FC"),                              // an escape
      meta(0, 0x7F, pattern(smf::blockSize + 20000)),        // a long meta across input blocks
      hex("88 80 80 80 05 90 3C 40  8F FF FF FF 7F 3C 00"),  // deltas of 2^31 + 5 and 2^32 - 1
      hex("00 E0 00 40  10 D0 30  10 31  83 60 A0 3C 10"),   // pitch bend, pressure, key pressure
      hex("00 F0 00  00 F7 01 F7"),                          // an empty packet and its continuation
      hex("00 F0 C0 00") + sysEx8192,                        // the longest packet
      hex("00 F7 00"),                                       // an escape of no bytes
      endOfTrack(),
  });
}

Bytes manyNotes() {
  Bytes events = hex("00 FF 03 05") + text("Notes") + hex("00 91 30 40");
  for (int i = 0; i < 12000; ++i) {
    events.push_back(static_cast<std::uint8_t>(i % 100));
    events.push_back(static_cast<std::uint8_t>(0x30 + i % 40));
    events.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? 0 : 0x40));
  }
  return events + endOfTrack(480);
}

// Reads the whole file as the conversion does, with nothing changed.
Bytes passThrough(const Bytes& file) {
  Conversion c;
  c.input(file);
  c.openOutput();
  smf::ReaderState& reader = c.state->reader;
  smf::WriterState& writer = c.state->writer;
  const smf::SmfHeader header = smf::readHeaderChunk(c.in(), c.report);
  smf::writeHeaderChunk(c.result(), header);
  smf::MidiEvent event;
  for (int track = 0; track < header.trackCount; ++track) {
    c.startTrack();
    smf::readTrackHeader(c.in());
    do {
      smf::readEvent(c.in(), reader, event);
      smf::writeEvent(c.track(), c.in(), writer, event);
    } while (smf::chunkRemaining(c.in()) != 0);
    c.endTrack();
  }
  smf::flush(c.result());
  // Every byte of the file was used.
  EXPECT_EQ(c.stopStatus([&] { smf::readByte(c.in()); }), 15);
  EXPECT_EQ(c.printed(), "#Error15:Unexpected end of file.\n");
  return c.output();
}

TEST(Identity, AMultiTrackFileComesBackByteForByte) {
  const Bytes file =
      smfFile(1, 480, {everyKindOfEvent(), hex("00 FF 2F 00"), manyNotes(), everyKindOfEvent()});
  EXPECT_EQ(passThrough(file), file);
}

TEST(Identity, AFileBehindALeadingBlockComesBackByteForByte) {
  Bytes leading = pattern(128);
  leading[0] = 0;
  const Bytes file = leading + smfFile(0, 96, {everyKindOfEvent()});
  EXPECT_EQ(passThrough(file), file);
}

}  // namespace
}  // namespace hum::testing
