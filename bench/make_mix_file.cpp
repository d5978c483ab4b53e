// Writes the benchmark's other generated Standard MIDI Files, format 1,
// 16 tracks, TimeBase 384, one channel per track:
//
//   notes     note-dense tracks: after a program change nothing but
//             note-ons and note-offs under running status, a few notes
//             sounding at once; the note-offs are velocity-0 note-ons, on
//             every fourth track 0x8n events; the deltas take one to four
//             bytes (zero for a chord, up to more than 2^21 ticks of rest);
//   steady    the notes mix made predictable: every delta one byte (0 to
//             100 ticks) and one note sounding at a time, so note-ons and
//             note-offs take turns. Near the same events and instructions
//             as notes, without the random lengths and order that no branch
//             predictor follows: the difference in time between the two is
//             what those cost;
//   controls  controllers, pitch-bend glides, aftertouch, program changes,
//             system-exclusive packets (some escaped with 0xF7) and meta
//             events of many kinds, with a note now and then; every delta
//             is three bytes long.
//
//   make_mix_file notes|steady|controls <output> <megabytes>
//
// The whole file is built in memory; each track's length is patched in
// when the track is closed. The same arguments always give the same bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The Lehmer generator is fixed by the C++ standard, so its raw numbers are
// the same everywhere (the standard distributions are not).
class Chance {
 public:
  explicit Chance(unsigned track) : engine_(1000003u * (track + 1u)) {}
  std::uint32_t upTo(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  std::uint32_t between(std::uint32_t low, std::uint32_t high) {
    return low + upTo(high - low + 1);
  }
  bool percent(std::uint32_t p) { return upTo(100) < p; }

 private:
  std::minstd_rand engine_;
};

// One track chunk being written at the end of the file's bytes.
class Track {
 public:
  explicit Track(Bytes& file) : file_(file), start_(file.size()) {
    for (const char c : std::string_view("MTrk\0\0\0\0", 8)) file_.push_back(std::uint8_t(c));
  }

  std::size_t bodyBytes() const { return file_.size() - start_ - 8; }

  void delta(std::uint32_t ticks) {
    std::array<std::uint8_t, 5> groups{};
    std::size_t n = 0;
    do {
      groups[n++] = static_cast<std::uint8_t>(ticks & 0x7Fu);
      ticks >>= 7u;
    } while (ticks != 0);
    while (n > 1) file_.push_back(groups[--n] | 0x80u);
    file_.push_back(groups[0]);
  }

  // A channel event; its status byte is left out while it repeats.
  void channel(std::uint32_t ticks, std::uint8_t status, std::initializer_list<std::uint8_t> data) {
    delta(ticks);
    if (status != running_) file_.push_back(status);
    running_ = status;
    file_.insert(file_.end(), data);
  }

  // A meta, 0xF0 or 0xF7 event: its own status byte, a length, the data.
  // Running status never reaches across one.
  void block(std::uint32_t ticks, std::initializer_list<std::uint8_t> head, const Bytes& data) {
    delta(ticks);
    file_.insert(file_.end(), head);
    delta(static_cast<std::uint32_t>(data.size()));
    file_.insert(file_.end(), data.begin(), data.end());
    running_ = 0;
  }

  void close(std::uint32_t ticks) {
    block(ticks, {0xFF, 0x2F}, {});
    const auto length = static_cast<std::uint32_t>(bodyBytes());
    for (unsigned i = 0; i < 4; ++i)
      file_[start_ + 4 + i] = static_cast<std::uint8_t>(length >> (24u - 8u * i));
  }

 private:
  Bytes& file_;
  std::size_t start_;
  std::uint8_t running_ = 0;
};

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Deltas of every length: chords, short and long gaps, now and then a rest
// so long that its quantity needs three or four bytes.
std::uint32_t noteGap(Chance& chance) {
  const std::uint32_t roll = chance.upTo(100);
  if (roll < 35) return 0;
  if (roll < 70) return chance.between(1, 127);
  if (roll < 92) return chance.between(128, 16383);
  if (roll < 99) return chance.between(16384, 2097151);
  return chance.between(2097152, 0x0FFFFFFFu);
}

// The gaps of the steady mix, each in one byte: 0 now and then (a note
// starts on the tick the one before ends), else a short gap.
std::uint32_t steadyGap(Chance& chance) {
  const std::uint32_t roll = chance.upTo(100);
  if (roll < 35) return 0;
  return chance.between(1, 100);
}

void writeNoteTrack(Bytes& file, unsigned number, std::size_t targetBytes, bool steady) {
  Chance chance(number);
  Track track(file);
  const auto channel = static_cast<std::uint8_t>(number & 0x0Fu);
  const bool noteOffStatus = number % 4 == 3;
  const std::size_t voices = 1 + number % 6;
  const auto low = static_cast<std::uint8_t>(28 + (number * 7) % 40);
  track.block(0, {0xFF, 0x03}, text("Voice"));
  track.channel(0, 0xC0 | channel, {static_cast<std::uint8_t>((number * 11) % 128)});

  std::vector<std::uint8_t> sounding;
  const auto release = [&](std::uint32_t ticks, std::size_t which) {
    const std::uint8_t key = sounding[which];
    sounding.erase(sounding.begin() + static_cast<std::ptrdiff_t>(which));
    if (noteOffStatus)
      track.channel(ticks, 0x80 | channel, {key, static_cast<std::uint8_t>(chance.upTo(128))});
    else
      track.channel(ticks, 0x90 | channel, {key, 0});
  };
  while (track.bodyBytes() + 64 < targetBytes) {
    const std::uint32_t ticks = steady ? steadyGap(chance) : noteGap(chance);
    if (steady ? sounding.empty()
               : sounding.size() < voices && (sounding.empty() || chance.upTo(3) != 0)) {
      auto key = static_cast<std::uint8_t>(low + chance.upTo(48));
      while (std::find(sounding.begin(), sounding.end(), key) != sounding.end())
        key = key % 127 + 1;
      sounding.push_back(key);
      track.channel(ticks, 0x90 | channel,
                    {key, static_cast<std::uint8_t>(chance.between(1, 127))});
    } else {
      release(ticks, chance.upTo(static_cast<std::uint32_t>(sounding.size())));
    }
  }
  while (!sounding.empty()) release(chance.between(1, 500), 0);
  track.close(0);
}

// Every delta of the controls mix is three bytes long.
std::uint32_t longGap(Chance& chance) {
  return chance.between(16384, 2097151);
}

void writeControlTrack(Bytes& file, unsigned number, std::size_t targetBytes) {
  Chance chance(number + 100);
  Track track(file);
  const auto channel = static_cast<std::uint8_t>(number & 0x0Fu);
  static constexpr std::uint8_t controllers[] = {1, 7, 10, 11, 64, 71, 74, 91, 93, 121};
  static constexpr std::uint8_t metaTypes[] = {0x01, 0x05, 0x06, 0x07, 0x51, 0x59, 0x7F};
  if (number == 0) {
    track.block(0, {0xFF, 0x01}, text("Controller study"));
    track.block(0, {0xFF, 0x58}, {3, 2, 24, 8});
  }
  while (track.bodyBytes() + 256 < targetBytes) {
    const std::uint32_t roll = chance.upTo(100);
    if (roll < 30) {
      // A run of controller changes under running status.
      for (std::uint32_t n = chance.between(1, 8); n > 0; --n)
        track.channel(longGap(chance), 0xB0 | channel,
                      {controllers[chance.upTo(10)], static_cast<std::uint8_t>(chance.upTo(128))});
    } else if (roll < 50) {
      // A pitch-bend glide away from the centre.
      std::uint32_t bend = 8192;
      const std::uint32_t step = chance.between(64, 1024);
      const bool up = chance.percent(50);
      for (std::uint32_t n = chance.between(4, 12); n > 0; --n) {
        bend = up ? (bend + step > 16383 ? 16383 : bend + step) : (bend < step ? 0 : bend - step);
        track.channel(
            longGap(chance), 0xE0 | channel,
            {static_cast<std::uint8_t>(bend & 0x7Fu), static_cast<std::uint8_t>(bend >> 7u)});
      }
    } else if (roll < 60) {
      const auto key = static_cast<std::uint8_t>(chance.between(36, 96));
      track.channel(longGap(chance), 0x90 | channel,
                    {key, static_cast<std::uint8_t>(chance.between(1, 127))});
      track.channel(longGap(chance), 0x90 | channel, {key, 0});
    } else if (roll < 65) {
      if (chance.percent(50))
        track.channel(longGap(chance), 0xD0 | channel,
                      {static_cast<std::uint8_t>(chance.upTo(128))});
      else
        track.channel(longGap(chance), 0xA0 | channel,
                      {static_cast<std::uint8_t>(chance.between(36, 96)),
                       static_cast<std::uint8_t>(chance.upTo(128))});
    } else if (roll < 68) {
      track.channel(longGap(chance), 0xC0 | channel, {static_cast<std::uint8_t>(chance.upTo(128))});
    } else if (roll < 80) {
      // A system-exclusive packet, now and then an escaped 0xF7 one.
      Bytes body;
      for (std::uint32_t n = chance.between(4, 47); n > 0; --n)
        body.push_back(static_cast<std::uint8_t>(chance.upTo(128)));
      body.push_back(0xF7);
      track.block(longGap(chance), {static_cast<std::uint8_t>(chance.percent(15) ? 0xF7 : 0xF0)},
                  body);
    } else {
      const std::uint8_t type = metaTypes[chance.upTo(7)];
      Bytes data;
      if (type == 0x51) {
        data = {0x07, static_cast<std::uint8_t>(chance.upTo(256)), 0x20};
      } else if (type == 0x59) {
        // Sharps or flats -7..7 as a signed byte, major or minor.
        data = {static_cast<std::uint8_t>(chance.upTo(15) - 7u),
                static_cast<std::uint8_t>(chance.upTo(2))};
      } else {
        for (std::uint32_t n = chance.between(3, 40); n > 0; --n)
          data.push_back(static_cast<std::uint8_t>(chance.between(0x20, 0x7E)));
      }
      track.block(longGap(chance), {0xFF, type}, data);
    }
  }
  track.close(longGap(chance));
}

}  // namespace

int main(int argc, char** argv) {
  const bool notes = argc == 4 && std::strcmp(argv[1], "notes") == 0;
  const bool steady = argc == 4 && std::strcmp(argv[1], "steady") == 0;
  const bool controls = argc == 4 && std::strcmp(argv[1], "controls") == 0;
  const long megabytes = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  if (!notes && !steady && !controls) {
    std::cerr << "usage: make_mix_file notes|steady|controls <output> <megabytes>\n";
    return 2;
  }
  if (megabytes <= 0 || megabytes > 1024) {
    std::cerr << "make_mix_file: megabytes must be 1..1024\n";
    return 2;
  }
  constexpr unsigned tracks = 16;
  const std::size_t perTrack = (static_cast<std::size_t>(megabytes) << 20u) / tracks - 8;
  Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, tracks, 384 >> 8, 384 & 0xFF};
  file.reserve(static_cast<std::size_t>(megabytes) << 20u);
  for (unsigned number = 0; number < tracks; ++number) {
    if (notes || steady)
      writeNoteTrack(file, number, perTrack, steady);
    else
      writeControlTrack(file, number, perTrack);
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::cerr << "make_mix_file: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
