// Writes the seed corpus into the directory named by its argument: small
// valid files and broken ones, each prefixed with the mode byte of the
// fuzzer (0..3 raw file with one of four option sets, 0x80 and up a recipe).
#include <cstdio>
#include <random>
#include <string>

#include "support/midi_model.h"

namespace {

using humcheck::Bytes;

void save(const std::string& directory, const std::string& name, std::uint8_t mode,
          const Bytes& bytes) {
  const std::string path = directory + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fputc(mode, file);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

class Seeded final : public humcheck::Choices {
 public:
  explicit Seeded(unsigned seed) : engine_(seed) {}
  std::uint32_t below(std::uint32_t n) override { return engine_() % n; }

 private:
  std::mt19937 engine_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  humcheck::GeneratorLimits limits;
  limits.maxTracks = 6;
  limits.maxEvents = 30;
  limits.allowHugeMeta = false;
  for (unsigned i = 0; i < 24; ++i) {
    Seeded choices(i);
    const Bytes file = humcheck::serialize(humcheck::generate(choices, limits));
    save(dir, "valid_" + std::to_string(i), static_cast<std::uint8_t>(i % 4), file);
    // The same file cut short and with one byte damaged.
    save(dir, "cut_" + std::to_string(i), static_cast<std::uint8_t>(i % 4),
         Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3)));
    Bytes damaged = file;
    damaged[14 + (i * 7919) % (damaged.size() - 14)] ^= static_cast<std::uint8_t>(0x80 | i);
    save(dir, "damaged_" + std::to_string(i), static_cast<std::uint8_t>(i % 4), damaged);
  }
  for (unsigned i = 0; i < 16; ++i) {
    Seeded choices(1000 + i);
    Bytes recipe(64 + 32 * i);
    for (auto& b : recipe) b = static_cast<std::uint8_t>(choices.below(256));
    save(dir, "recipe_" + std::to_string(i), static_cast<std::uint8_t>(0x80 | i), recipe);
  }
  const Bytes header{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 1, 0xE0};
  const Bytes trackStart{'M', 'T', 'r', 'k', 0, 0, 0, 4};
  auto with = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  save(dir, "empty", 0, {});
  save(dir, "header_only_zero_tracks", 0, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0, 96});
  save(dir, "header_length_8", 1, {'M', 'T', 'h', 'd', 0,   0,   0, 8, 0, 0, 0, 1,    0,    96,
                                   9,   9,   'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0});
  save(dir, "header_length_huge", 0, {'M', 'T', 'h', 'd', 0x80, 0, 0, 0, 0, 0, 0, 1, 0, 96});
  save(dir, "no_mtrk", 0, with(header, {'X', 'T', 'r', 'k', 0, 0, 0, 0}));
  save(dir, "running_status_at_start", 0, with(header, with(trackStart, {0, 0x3C, 0x40, 0})));
  save(dir, "realtime_status", 2, with(header, with(trackStart, {0, 0xF8, 0, 0})));
  save(dir, "sysex_too_long", 3,
       with(header, {'M', 'T', 'r', 'k', 0, 0, 0, 5, 0, 0xF0, 0xC0, 0x01, 0}));
  save(dir, "track_overrun", 1,
       with(header, with(trackStart, {0, 0x90, 0x3C, 0x40, 0x10, 0x3C, 0, 0, 0xFF, 0x2F, 0})));
  save(dir, "meta_length_vlq", 0,
       with(header, {'M', 'T', 'r', 'k', 0, 0, 0, 7, 0, 0xFF, 0x01, 0x81, 0x00, 0, 0}));
  // Bytes after the last declared track, which are kept unread: real
  // tracks behind a header that declares none, and a file followed by what
  // looks like a track cut short.
  save(dir, "tracks_after_zero_declared", 0,
       with({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 0, 96},
            with({'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0},
                 {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0})));
  save(dir, "broken_track_after_the_last", 1,
       with(header, with({'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0,  //
                          'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0},
                         {'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0x3C})));
  return 0;
}
