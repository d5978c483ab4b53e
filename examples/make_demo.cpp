// Writes examples/demo.mid, the small file that `make demo` converts:
//   cmake --build build/debug --target make_demo && build/debug/make_demo examples/demo.mid
// Format 1, TimeBase 480, three tracks:
//   1  title (Text) and copyright, tempo, time signature, end of track
//      after twelve beats;
//   2  channel 1 melody: program change, a volume controller, notes ended by
//      Note On with velocity 0 under running status;
//   3  channel 2 bass: a system-exclusive packet (General MIDI on), a pitch
//      bend and notes ended by Note Off.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& to, const Bytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

Bytes vlq(std::uint32_t value) {
  Bytes bytes{static_cast<std::uint8_t>(value & 0x7F)};
  for (value >>= 7; value != 0; value >>= 7)
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>((value & 0x7F) | 0x80));
  return bytes;
}

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes metaText(std::uint8_t type, const std::string& text) {
  Bytes event{0x00, 0xFF, type};
  append(event, vlq(static_cast<std::uint32_t>(text.size())));
  event.insert(event.end(), text.begin(), text.end());
  return event;
}

Bytes chunk(const char* type, const Bytes& body) {
  Bytes bytes(type, type + 4);
  append(bytes, be32(static_cast<std::uint32_t>(body.size())));
  append(bytes, body);
  return bytes;
}

const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};
constexpr std::uint32_t quarter = 480;

Bytes conductorTrack() {
  Bytes track;
  append(track, metaText(0x01, "hum demo: a little tune"));
  append(track, metaText(0x02, "(C) 2026 the hum project, free to use"));
  append(track, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});        // 120 beats a minute
  append(track, {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08});  // 4/4
  // The track lasts as long as the tune; hum signs it in front of this, the
  // first event after time 0.
  append(track, vlq(12 * quarter));
  append(track, {0xFF, 0x2F, 0x00});
  return track;
}

Bytes melodyTrack() {
  Bytes track;
  append(track, {0x00, 0xC0, 0x00});        // piano
  append(track, {0x00, 0xB0, 0x07, 0x64});  // volume 100
  // The first Note On carries the status; every later event on the channel
  // uses running status, the note-offs being Note On with velocity 0.
  const std::uint8_t notes[] = {60, 62, 64, 65, 67, 67, 69, 67, 65, 64, 62, 60};
  bool first = true;
  for (std::uint8_t note : notes) {
    append(track, {0x00});
    if (first) append(track, {0x90});
    first = false;
    append(track, {note, 0x50});
    append(track, vlq(quarter));
    append(track, {note, 0x00});
  }
  append(track, endOfTrack);
  return track;
}

Bytes bassTrack() {
  Bytes track;
  append(track, {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});  // General MIDI on
  append(track, {0x00, 0xC1, 0x21});                                // fingered bass
  append(track, {0x00, 0xE1, 0x00, 0x40});                          // pitch bend centre
  const std::uint8_t notes[] = {36, 43, 41, 36};
  for (std::uint8_t note : notes) {
    append(track, {0x00, 0x91, note, 0x64});
    append(track, vlq(3 * quarter));
    append(track, {0x81, note, 0x40});
  }
  append(track, endOfTrack);
  return track;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "demo.mid";
  Bytes file = chunk("MThd", {0x00, 0x01, 0x00, 0x03, 0x01, 0xE0});
  append(file, chunk("MTrk", conductorTrack()));
  append(file, chunk("MTrk", melodyTrack()));
  append(file, chunk("MTrk", bassTrack()));

  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(path);
    return 1;
  }
  return 0;
}
