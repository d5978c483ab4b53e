// Where the real MIDI files that nobody here wrote are found: the folder
// named by HUM_REAL_MIDI_DIR, or else the Debian packages that ship some
// (planetblupi-music-midi, openttd-openmsx, and the examples and pattern
// library of mma, the accompaniment generator, whose files are full of
// drum parts on channel 10). None of them need be installed.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace humcheck {

// Every .mid and .kar file (any case) under each of places, or the place
// itself where it is a file, sorted.
inline std::vector<std::filesystem::path> midiFilesUnder(const std::vector<std::string>& places) {
  std::vector<std::filesystem::path> found;
  for (const std::string& place : places) {
    if (std::filesystem::is_regular_file(place)) {
      found.emplace_back(place);
      continue;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(place, error)) {
      std::string extension = entry.path().extension().string();
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (entry.is_regular_file() && (extension == ".mid" || extension == ".kar"))
        found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The real MIDI files: those of HUM_REAL_MIDI_DIR, or of the packages.
inline std::vector<std::filesystem::path> realMidiFiles() {
  std::vector<std::string> places = {"/usr/share/planetblupi/music",
                                     "/usr/share/games/openttd/baseset/openmsx",
                                     "/usr/share/doc/mma/examples", "/usr/share/mma"};
  if (const char* dir = std::getenv("HUM_REAL_MIDI_DIR")) places = {dir};
  return midiFilesUnder(places);
}

}  // namespace humcheck
