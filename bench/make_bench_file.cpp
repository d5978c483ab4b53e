// Writes a large, deterministic Standard MIDI File for the benchmarks:
// format 1, 16 tracks, TimeBase 480. Track 1 opens with a title, a
// copyright, tempo and time signature and a few system-exclusive resets;
// every track plays notes (single notes and chords), controllers and
// pitch-bend sweeps, with markers and tempo changes now and then. Even
// tracks use running status and end their notes with velocity-0 note-ons;
// odd tracks write every status byte and end notes with 0x8n note-offs.
//
//   make_bench_file <output> <megabytes>
//
// The same arguments always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds each track as a byte vector and writes the chunks to disk one after another. main turns
// the requested megabytes into a size per track, and makeTrack fills a TrackWriter with events
// picked by a Dice until that size is reached. TrackWriter holds the encoding rules, makeTrack the
// musical choices. A chunk's length stands before its data, so a track is complete in memory
// before its header goes out.
constexpr int trackCount = 16;
constexpr int timeBase = 480;

// xorshift64*: the generator's own, so the file does not depend on the
// standard library.
class Dice {
 public:
  // The + 1 matters for seed 0: a zero state would stay zero through every shift and xor.
  explicit Dice(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Gives 0 to n - 1, taken from the upper half of the product; n must not be 0.
  std::uint32_t below(std::uint32_t n) {
    state_ ^= state_ >> 12u;
    state_ ^= state_ << 25u;
    state_ ^= state_ >> 27u;
    return static_cast<std::uint32_t>(((state_ * 0x2545F4914F6CDD1Dull) >> 32u) % n);
  }

 private:
  std::uint64_t state_;
};

// Appends encoded events in call order. An event's delta counts from the event before it, so calls
// can't be reordered without changing the timing.
class TrackWriter {
 public:
  TrackWriter(bool runningStatus, bool velocityZeroOff)
      : runningStatus_(runningStatus), velocityZeroOff_(velocityZeroOff) {}

  std::vector<std::uint8_t> bytes;

  // Cuts the value into seven-bit groups, lowest first, then emits them in reverse, with the high
  // bit set on all but the last byte. 480 splits into 0x60 and 3 and comes out as 83 60. Five
  // groups hold any 32-bit value.
  void vlq(std::uint32_t value) {
    std::uint8_t part[5];
    int count = 0;
    part[count++] = static_cast<std::uint8_t>(value & 0x7Fu);
    while ((value >>= 7u) != 0) part[count++] = static_cast<std::uint8_t>((value & 0x7Fu) | 0x80u);
    while (count > 0) bytes.push_back(part[--count]);
  }
  // A negative b means that the event has one data byte, as program change and channel aftertouch
  // do.
  void channelEvent(std::uint32_t delta, std::uint8_t status, std::uint8_t a, int b = -1) {
    vlq(delta);
    if (!runningStatus_ || status != lastStatus_) bytes.push_back(status);
    lastStatus_ = status;
    bytes.push_back(a);
    if (b >= 0) bytes.push_back(static_cast<std::uint8_t>(b));
  }
  void meta(std::uint32_t delta, std::uint8_t type, const std::string& data) {
    vlq(delta);
    bytes.push_back(0xFF);
    bytes.push_back(type);
    vlq(static_cast<std::uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    // A meta event cancels running status. Zero equals no channel status, so the next channel
    // event writes its status byte again.
    lastStatus_ = 0;
  }
  // The body leaves out the leading 0xF0 but includes the closing 0xF7, which the length counts
  // too.
  void sysEx(std::uint32_t delta, const std::vector<std::uint8_t>& body) {
    vlq(delta);
    bytes.push_back(0xF0);
    vlq(static_cast<std::uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    lastStatus_ = 0;
  }
  void noteOn(std::uint32_t delta, int channel, int note, int velocity) {
    channelEvent(delta, static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note),
                 velocity);
  }
  void noteOff(std::uint32_t delta, int channel, int note) {
    // A velocity-0 note-on keeps the status at 0x9n, so running status carries on through starts
    // and ends of notes.
    if (velocityZeroOff_)
      channelEvent(delta, static_cast<std::uint8_t>(0x90 | channel),
                   static_cast<std::uint8_t>(note), 0);
    else
      channelEvent(delta, static_cast<std::uint8_t>(0x80 | channel),
                   static_cast<std::uint8_t>(note), 64);
  }

 private:
  bool runningStatus_;
  bool velocityZeroOff_;
  std::uint8_t lastStatus_ = 0;
};

// The tempo as three bytes, highest first; bits above the 24th are dropped. 500000 gives 07 A1 20.
std::string tempoBytes(std::uint32_t microsecondsPerQuarter) {
  return {static_cast<char>(microsecondsPerQuarter >> 16u),
          static_cast<char>(microsecondsPerQuarter >> 8u),
          static_cast<char>(microsecondsPerQuarter)};
}

std::vector<std::uint8_t> makeTrack(int number, std::size_t target) {
  const bool even = number % 2 == 0;
  TrackWriter out(even, even);
  // Each track has its own seed, so a change in what one track draws leaves the others as they
  // were.
  Dice dice(static_cast<std::uint64_t>(number) * 7919u);
  const int channel = (number - 1) % 16;
  // At most 71, so the highest note drawn below is 71 + 23 = 94, within MIDI's 0..127.
  const int baseNote = 36 + (number * 5) % 36;

  out.meta(0, 0x03, "Part " + std::to_string(number));
  if (number == 1) {
    out.meta(0, 0x01, "Benchmark Song");
    out.meta(0, 0x02, "(C) nobody");
    out.meta(0, 0x51, tempoBytes(500000));
    out.meta(0, 0x58, std::string{4, 2, 24, 8});
    out.sysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    out.sysEx(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    std::vector<std::uint8_t> dump = {0x43, 0x00, 0x09, 0x20, 0x00};
    // The mask keeps data bytes below 0x80. The body comes to 206 bytes, so its length needs two
    // bytes, 81 4E.
    for (int i = 0; i < 200; ++i) dump.push_back(static_cast<std::uint8_t>(i & 0x7F));
    dump.push_back(0xF7);
    out.sysEx(0, dump);
  }
  out.channelEvent(0, static_cast<std::uint8_t>(0xC0 | channel),
                   static_cast<std::uint8_t>(number * 3));
  out.channelEvent(0, static_cast<std::uint8_t>(0xB0 | channel), 7, 100);

  // Repeated entries are drawn more often. Note lengths skip index 0, so a single note lasts at
  // least 60 ticks.
  const std::uint32_t grid[] = {0, 60, 120, 120, 240, 240, 480, 960};
  std::uint32_t bar = 0;
  std::uint32_t pending = 0;  // ticks since the last event
  // Leaves room for an end-of-track event with a one-byte delta. The size is tested once per
  // round, so the last group of events may run past the target.
  while (out.bytes.size() + 4 < target) {
    const std::uint32_t roll = dice.below(100);
    if (roll < 60) {
      // A single note on the grid.
      const int note = baseNote + static_cast<int>(dice.below(24));
      out.noteOn(pending + grid[dice.below(8)], channel, note,
                 40 + static_cast<int>(dice.below(80)));
      out.noteOff(grid[1 + dice.below(7)], channel, note);
      pending = 0;
    } else if (roll < 80) {
      // A chord: three note-ons at once, then their note-offs together.
      const int root = baseNote + static_cast<int>(dice.below(12));
      const int velocity = 60 + static_cast<int>(dice.below(60));
      out.noteOn(pending + grid[4 + dice.below(4)], channel, root, velocity);
      out.noteOn(0, channel, root + 4, velocity);
      out.noteOn(0, channel, root + 7, velocity);
      out.noteOff(timeBase, channel, root);
      out.noteOff(0, channel, root + 4);
      out.noteOff(0, channel, root + 7);
      pending = 0;
    } else if (roll < 90) {
      // Controllers: volume, pan, sustain pedal.
      const std::uint8_t status = static_cast<std::uint8_t>(0xB0 | channel);
      out.channelEvent(pending, status, 7, static_cast<int>(dice.below(128)));
      out.channelEvent(0, status, 10, static_cast<int>(dice.below(128)));
      out.channelEvent(timeBase / 4, status, 64, dice.below(2) != 0 ? 127 : 0);
      pending = 0;
    } else if (roll < 97) {
      // A pitch-bend sweep up and back to the centre.
      const std::uint8_t status = static_cast<std::uint8_t>(0xE0 | channel);
      const int steps = 16 + static_cast<int>(dice.below(16));
      for (int i = 0; i <= steps; ++i) {
        const int value = 8192 + (8191 * (i < steps / 2 ? i : steps - i)) / (steps / 2);
        // The 14-bit value goes out low seven bits first: the centre, 8192, is 00 40.
        out.channelEvent(i == 0 ? pending : 10, status, static_cast<std::uint8_t>(value & 0x7F),
                         (value >> 7) & 0x7F);
      }
      pending = 0;
    } else if (roll < 99) {
      // Aftertouch.
      out.channelEvent(pending, static_cast<std::uint8_t>(0xD0 | channel),
                       static_cast<std::uint8_t>(dice.below(128)));
      pending = 30;
    } else if (number == 1) {
      // Counts the markers written, not musical bars; every eighth one also brings a tempo change.
      ++bar;
      out.meta(pending, 0x06, "Bar " + std::to_string(bar));
      if (bar % 8 == 0) out.meta(0, 0x51, tempoBytes(450000 + dice.below(100000)));
      pending = 0;
    } else if (number == 2 && dice.below(64) == 0) {
      out.sysEx(pending, {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30,
                          static_cast<std::uint8_t>(dice.below(8)), 0x00, 0xF7});
      pending = 0;
    } else {
      // Writes nothing; the next event's delta absorbs the quarter note of rest.
      pending += timeBase;
    }
  }
  // The closing event takes up any rest still pending.
  out.meta(pending, 0x2F, "");
  return out.bytes;
}

void put32(std::FILE* file, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    std::fputc(static_cast<int>((value >> shift) & 0xFF), file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_bench_file <output> <megabytes>\n");
    return 2;
  }
  const long megabytes = std::strtol(argv[2], nullptr, 10);
  // Text without a leading number parses as 0 and is refused here too.
  if (megabytes <= 0 || megabytes > 1024) {
    std::fprintf(stderr, "make_bench_file: megabytes must be 1..1024\n");
    return 2;
  }
  const std::size_t total = static_cast<std::size_t>(megabytes) * 1024u * 1024u;
  // Takes off the 14-byte file header and each track's 8-byte chunk header; 1 megabyte leaves
  // 65527 bytes per track.
  const std::size_t perTrack = (total - 14) / trackCount - 8;

  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fwrite("MThd", 1, 4, file);
  put32(file, 6);
  // The division 480 is stored as 01 E0. The braces accept these ints only because they are
  // constants that fit a byte.
  const unsigned char header[] = {0, 1, 0, trackCount, timeBase >> 8, timeBase & 0xFF};
  std::fwrite(header, 1, sizeof header, file);
  for (int number = 1; number <= trackCount; ++number) {
    const std::vector<std::uint8_t> track = makeTrack(number, perTrack);
    std::fwrite("MTrk", 1, 4, file);
    put32(file, static_cast<std::uint32_t>(track.size()));
    std::fwrite(track.data(), 1, track.size(), file);
  }
  if (std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
