// Writes one format-1 Standard MIDI File of about the given size from the
// track chunks of real songs: the MTrk chunks of the inputs, copied byte
// for byte, song after song and then again from the first song, until the
// next track would make the file larger than the size or the track count
// would pass 65535. The header takes the first input's division; chunks of
// other types are left out.
//
//   splice_tracks <output> <megabytes> <input.mid>...
//
// Prints the number of tracks written. The same inputs in the same order
// always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t be32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24u | std::uint32_t{bytes[at + 1]} << 16u |
         std::uint32_t{bytes[at + 2]} << 8u | std::uint32_t{bytes[at + 3]};
}

struct Song {
  std::uint16_t division = 0;
  std::vector<Bytes> tracks;  // each a whole chunk, header included
};

// Reads the track chunks of one file; false when it is no MIDI file. A
// chunk that runs past the end of the file ends the list.
bool readSong(const std::string& path, Song& song) {
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 14 || std::string(bytes.begin(), bytes.begin() + 4) != "MThd") return false;
  const std::uint32_t headerLength = be32(bytes, 4);
  if (headerLength < 6 || headerLength > bytes.size() - 8) return false;
  song.division = static_cast<std::uint16_t>(bytes[12] << 8u | bytes[13]);
  std::size_t at = 8 + std::size_t{headerLength};
  while (bytes.size() - at >= 8) {
    const std::uint32_t length = be32(bytes, at + 4);
    if (length > bytes.size() - at - 8) break;
    if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)) == "MTrk")
      song.tracks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 8 + std::size_t{length};
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: splice_tracks <output> <megabytes> <input.mid>...\n");
    return 2;
  }
  const long megabytes = std::strtol(argv[2], nullptr, 10);
  if (megabytes <= 0 || megabytes > 1024) {
    std::fprintf(stderr, "splice_tracks: megabytes must be 1..1024\n");
    return 2;
  }
  std::vector<Song> songs;
  for (int i = 3; i < argc; ++i) {
    Song song;
    if (!readSong(argv[i], song)) {
      std::fprintf(stderr, "splice_tracks: %s is no MIDI file\n", argv[i]);
      return 1;
    }
    if (!song.tracks.empty()) songs.push_back(std::move(song));
  }
  if (songs.empty()) {
    std::fprintf(stderr, "splice_tracks: the inputs hold no track\n");
    return 1;
  }

  const std::size_t limit = static_cast<std::size_t>(megabytes) << 20u;
  const std::uint16_t division = songs.front().division;
  Bytes header = {'M',
                  'T',
                  'h',
                  'd',
                  0,
                  0,
                  0,
                  6,
                  0,
                  1,
                  0,
                  0,
                  static_cast<std::uint8_t>(division >> 8u),
                  static_cast<std::uint8_t>(division & 0xFFu)};
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()),
            static_cast<std::streamsize>(header.size()));
  std::size_t written = header.size();
  std::uint32_t count = 0;
  bool full = false;
  while (!full) {
    const std::uint32_t countBefore = count;
    for (const Song& song : songs) {
      for (const Bytes& track : song.tracks) {
        if (count == 65535 || written + track.size() > limit) {
          full = true;
          break;
        }
        out.write(reinterpret_cast<const char*>(track.data()),
                  static_cast<std::streamsize>(track.size()));
        written += track.size();
        ++count;
      }
      if (full) break;
    }
    if (count == countBefore) break;
  }
  if (count == 0) {
    std::fprintf(stderr, "splice_tracks: no track fits in %ld MB\n", megabytes);
    return 1;
  }
  out.seekp(10);
  const char trackCount[] = {static_cast<char>(count >> 8u), static_cast<char>(count & 0xFFu)};
  out.write(trackCount, 2);
  out.close();
  if (!out) {
    std::fprintf(stderr, "splice_tracks: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%u\n", count);
  return 0;
}
