// What a listener would hear go wrong in hum's results, counted over real
// MIDI files: each file that the independent model reads is converted by a
// hum binary with default settings and a few fixed seeds, and the result is
// read back by the model's parser (not hum's) and compared with the input,
// event by event:
// - notes that lost their length: a note with at least one tick between
//   its note-on and note-off as read whose note-off is written on or before
//   its note-on's tick (each note-off paired with the earliest sounding
//   note-on of its channel and key as read; and once more as a synthesizer
//   pairs them, by the keys as written);
// - channel-10 notes whose key changed (on that channel a key is a drum);
// - new same-key overlaps: a note-on written onto a key already sounding on
//   its channel in the output, where the key it had as read was not
//   sounding, split into moved notes that landed on a sounding key and
//   unmoved notes that landed on a moved one;
// - the distance of every event from its time as read, against max.
//
//   music_analysis [--hum BINARY] [--seeds N] [file-or-folder...]
//
// Without files it takes the real files the end-to-end tests use
// (tests/support/real_files.h). BINARY defaults to the hum of this build,
// so an older build can be measured with the same counts.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/midi_model.h"
#include "support/real_files.h"
#include "support/scratch.h"

namespace {

using humcheck::Bytes;
using humcheck::Event;

struct Counts {
  std::uint64_t files = 0;
  std::uint64_t refused = 0;  // not read by the model, so not counted
  std::uint64_t runs = 0;
  std::uint64_t notes = 0;
  std::uint64_t drumNotes = 0;
  std::uint64_t lostAsRead = 0;
  std::uint64_t lostAsReadDrums = 0;
  std::uint64_t lostAsWritten = 0;
  std::uint64_t drumKeysChanged = 0;
  std::uint64_t movedOntoSounding = 0;
  std::uint64_t landedOnMoved = 0;
  std::uint64_t outOfBound = 0;
  // The most note-ons sounding at once on one channel and key as read.
  std::uint64_t deepestStack = 0;
  // The largest distance of an event from its time as read, as a share of
  // max, and the file where it was met.
  double worstShare = 0;
  std::int64_t worstDistance = 0;
  std::int64_t worstMax = 0;
  std::string worstFile;
};

struct Sounding {
  std::int64_t inputTime;
  std::int64_t outputTime;
};

// The counts of one conversion, added to counts.
void compare(const humcheck::Smf& input, const humcheck::Smf& output, std::int64_t window,
             const std::string& name, Counts& counts) {
  const humcheck::Smf expected = humcheck::withSignature(input);
  for (std::size_t t = 0; t < expected.tracks.size() && t < output.tracks.size(); ++t) {
    const auto& in = expected.tracks[t].events;
    const auto& out = output.tracks[t].events;
    if (in.size() != out.size()) continue;
    std::map<int, std::deque<Sounding>> asRead, asWritten;
    std::int64_t inTime = 0, outTime = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const Event& a = in[i];
      const Event& b = out[i];
      inTime += a.delta;
      outTime += b.delta;
      const std::int64_t drift = outTime - inTime;
      if (drift <= -window || drift > window) ++counts.outOfBound;
      const double share =
          static_cast<double>(drift < 0 ? -drift : drift) / static_cast<double>(window);
      if (share > counts.worstShare) {
        counts.worstShare = share;
        counts.worstDistance = drift;
        counts.worstMax = window;
        counts.worstFile = name;
      }
      if (!a.isNote()) continue;
      const int channel = a.status & 0x0F;
      const int readKey = channel * 128 + a.data[0];
      const int writtenKey = channel * 128 + b.data[0];
      const bool drums = channel == 9;
      if (drums && a.data[0] != b.data[0]) ++counts.drumKeysChanged;
      auto& readQueue = asRead[readKey];
      auto& writtenQueue = asWritten[writtenKey];
      if (a.isNoteOff()) {
        if (!readQueue.empty()) {
          const Sounding on = readQueue.front();
          readQueue.pop_front();
          if (inTime > on.inputTime && outTime <= on.outputTime) {
            ++counts.lostAsRead;
            if (drums) ++counts.lostAsReadDrums;
          }
        }
        if (!writtenQueue.empty()) {
          const Sounding on = writtenQueue.front();
          writtenQueue.pop_front();
          if (inTime > on.inputTime && outTime <= on.outputTime) ++counts.lostAsWritten;
        }
        continue;
      }
      ++counts.notes;
      if (drums) ++counts.drumNotes;
      if (!writtenQueue.empty() && readQueue.empty()) {
        if (readKey != writtenKey) {
          ++counts.movedOntoSounding;
        } else {
          ++counts.landedOnMoved;
        }
      }
      readQueue.push_back({inTime, outTime});
      counts.deepestStack = std::max<std::uint64_t>(counts.deepestStack, readQueue.size());
      writtenQueue.push_back({inTime, outTime});
    }
  }
}

// Runs hum in folder with arguments; returns its exit status.
int runHum(const std::string& hum, const hum::testing::ScratchDir& folder,
           const std::vector<std::string>& arguments) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.path().c_str()) != 0) ::_exit(127);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
    std::vector<std::string> all{hum};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string hum = HUM_BINARY;
  std::uint32_t seeds = 8;
  std::vector<std::string> places;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--hum" && i + 1 < argc) {
      // Absolute, since hum runs in a scratch folder of its own.
      hum = std::filesystem::absolute(argv[++i]).string();
    } else if (argument == "--seeds" && i + 1 < argc) {
      seeds = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    } else {
      places.push_back(argument);
    }
  }
  const auto files = places.empty() ? humcheck::realMidiFiles() : humcheck::midiFilesUnder(places);
  Counts counts;
  for (const auto& path : files) {
    std::ifstream stream(path, std::ios::binary);
    const Bytes original{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    std::string why;
    const auto input = humcheck::parse(original, why);
    if (!input) {
      ++counts.refused;
      continue;
    }
    ++counts.files;
    const std::int64_t deltaMax = humcheck::defaultDeltaMax(input->division);
    const std::int64_t window = deltaMax == 0 ? 1 : deltaMax;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
      hum::testing::ScratchDir folder;
      folder.write("song.mid", original);
      if (runHum(hum, folder, {"-S" + std::to_string(seed), "song.mid"}) != 0) {
        std::fprintf(stderr, "%s: hum failed with seed %u\n", path.c_str(), seed);
        return 1;
      }
      const auto output = humcheck::parse(folder.read("song.mid"), why);
      if (!output) {
        std::fprintf(stderr, "%s: result not read: %s\n", path.c_str(), why.c_str());
        return 1;
      }
      ++counts.runs;
      compare(*input, *output, window, path.string(), counts);
    }
  }
  std::printf("files read: %llu (%llu more not read by the model), runs: %llu (seeds 1..%u)\n",
              static_cast<unsigned long long>(counts.files),
              static_cast<unsigned long long>(counts.refused),
              static_cast<unsigned long long>(counts.runs), seeds);
  std::printf("notes: %llu, of them on channel 10: %llu\n",
              static_cast<unsigned long long>(counts.notes),
              static_cast<unsigned long long>(counts.drumNotes));
  const auto row = [](const char* what, std::uint64_t value) {
    std::printf("  %-58s %10llu\n", what, static_cast<unsigned long long>(value));
  };
  row("notes that lost their length (paired as read)", counts.lostAsRead);
  row("  of them on channel 10", counts.lostAsReadDrums);
  row("notes that lost their length (paired by the keys as written)", counts.lostAsWritten);
  row("channel-10 note events whose key changed", counts.drumKeysChanged);
  row("new same-key overlaps: a moved note onto a sounding key", counts.movedOntoSounding);
  row("new same-key overlaps: an unmoved note onto a moved one", counts.landedOnMoved);
  row("most note-ons sounding at once on one channel and key as read", counts.deepestStack);
  row("events beyond the bound (-max < drift <= max)", counts.outOfBound);
  std::printf(
      "  largest distance from the time as read: %lld ticks against max %lld (%.3f of max)"
      "%s%s\n",
      static_cast<long long>(counts.worstDistance), static_cast<long long>(counts.worstMax),
      counts.worstShare, counts.worstFile.empty() ? "" : ", in ", counts.worstFile.c_str());
  return 0;
}
