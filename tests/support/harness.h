// Whole runs of hum in memory, with the promises every run must keep, for
// the fuzzer and for the tests that replay its findings. A run gets one
// file, "in.mid", in a fresh in-memory file system.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/run.h"
#include "support/memory_platform.h"
#include "support/midi_model.h"
#include "vocabulary/stop.h"

namespace humcheck {

struct MemoryRun {
  int status = -1;
  std::string console;
  hum::testing::MemoryFileSystem files;
  // Where the same run through the general path alone came out otherwise;
  // empty when the two agree.
  std::string pathsDiffer;
};

// A signature Text event with its delta 0.
inline Bytes signatureEventBytes() {
  Bytes event{0x00, 0xFF, 0x01, 0x1A};
  event.insert(event.end(), signature.begin(), signature.end());
  return event;
}

inline void runOnce(const Bytes& input, std::vector<std::string> arguments, MemoryRun& run,
                    bool fastCommonEvents) {
  hum::testing::StringConsole console;
  hum::testing::FixedClock clock;
  run.files.put("in.mid", input);
  arguments.push_back("in.mid");
  hum::DequantizeSettings starting;
  starting.fastCommonEvents = fastCommonEvents;
  run.status = hum::runHum(arguments, hum::RunServices{run.files, console, clock}, starting);
  run.console = console.text;
}

using Arrangement = std::function<void(hum::testing::MemoryFileSystem&)>;

// Runs hum on input in a fresh in-memory disk (arranged first, for faults),
// with the pass's fast loop, and again through its general path alone on a
// disk arranged alike. run keeps the first; pathsDiffer names what the
// second gave otherwise: the exit status, the console or any file.
inline void runInMemory(const Bytes& input, const std::vector<std::string>& arguments,
                        MemoryRun& run, const Arrangement& arrange = {}) {
  if (arrange) arrange(run.files);
  runOnce(input, arguments, run, true);
  MemoryRun general;
  if (arrange) arrange(general.files);
  runOnce(input, arguments, general, false);
  if (general.status != run.status) {
    run.pathsDiffer = "exit status " + std::to_string(general.status);
  } else if (general.console != run.console) {
    run.pathsDiffer = "console text";
  } else if (general.files.files.size() != run.files.files.size()) {
    run.pathsDiffer = "files left";
  } else {
    for (const auto& [name, file] : run.files.files) {
      const auto other = general.files.files.find(name);
      if (other == general.files.files.end() || other->second->bytes != file->bytes)
        run.pathsDiffer = "bytes of " + name;
    }
  }
}

// Whether a -T list names track t: an entry between commas that is t in
// decimal, with leading zeros and blanks around it.
inline bool listNamesTrack(const std::string& list, std::size_t t) {
  std::size_t from = 0;
  while (from <= list.size()) {
    std::size_t to = list.find(',', from);
    if (to == std::string::npos) to = list.size();
    std::string entry = list.substr(from, to - from);
    from = to + 1;
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    entry.erase(0, std::min(entry.find_first_not_of('0'), entry.size() - 1));
    if (!entry.empty() && entry == std::to_string(t)) return true;
  }
  return false;
}

struct Options {
  int deltaMax = -1;  // -1: TimeBase/8
  int deltaPercent = 50;
  int noteMax = 2;
  int notePercent = 1;
  int velocityMax = 10;
  int velocityPercent = 70;
  std::string excluded;  // as typed after -T; empty: no -T
  std::uint32_t seed = 1;

  std::vector<std::string> arguments() const {
    std::vector<std::string> all{"-S" + std::to_string(seed)};
    if (deltaMax >= 0)
      all.push_back("-D" + std::to_string(deltaMax) + ":" + std::to_string(deltaPercent));
    all.push_back("-N" + std::to_string(noteMax) + ":" + std::to_string(notePercent));
    all.push_back("-V" + std::to_string(velocityMax) + ":" + std::to_string(velocityPercent));
    if (!excluded.empty()) all.push_back("-T" + excluded);
    return all;
  }
  bool allZero() const {
    return deltaMax >= 0 && deltaPercent == 0 && notePercent == 0 && velocityPercent == 0;
  }

  Expectation expectationFor(const Smf& smf) const {
    Expectation rules;
    rules.deltaMax =
        deltaMax >= 0 ? static_cast<std::uint32_t>(deltaMax) : defaultDeltaMax(smf.division);
    rules.deltaPercent = deltaMax >= 0 ? deltaPercent : 50;
    rules.noteMax = noteMax;
    rules.notePercent = notePercent;
    rules.velocityMax = velocityMax;
    rules.velocityPercent = velocityPercent;
    for (std::size_t t = 1; t <= smf.tracks.size(); ++t)
      rules.excluded.push_back(listNamesTrack(excluded, t));
    return rules;
  }
};

inline Options someOptions(Choices& choices) {
  Options options;
  options.seed = choices.below(1000);
  if (choices.chance(15)) {
    options.deltaMax = 0;
    options.deltaPercent = options.notePercent = options.velocityPercent = 0;
    return options;
  }
  if (choices.chance(70)) {
    options.deltaMax = static_cast<int>(choices.chance(20) ? 0 : choices.below(600));
    options.deltaPercent = static_cast<int>(choices.below(101));
  }
  options.noteMax = static_cast<int>(choices.below(128));
  options.notePercent = static_cast<int>(choices.chance(30) ? 100 : choices.below(101));
  options.velocityMax = static_cast<int>(choices.below(128));
  options.velocityPercent = static_cast<int>(choices.chance(30) ? 100 : choices.below(101));
  if (choices.chance(20)) options.excluded = choices.chance(50) ? "1" : " 02,3";
  return options;
}

inline std::uint32_t be32At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
         bytes[at + 3];
}

// Where the last declared track of an input that converted ends: the
// header chunk takes its six fields whatever its length says, and more
// when it says more; each track takes exactly its length.
inline std::size_t endOfDeclaredTracks(const Bytes& input, std::size_t lead) {
  std::size_t at = lead + 8 + std::max<std::uint32_t>(be32At(input, lead + 4), 6);
  const unsigned trackCount = unsigned{input[lead + 10]} << 8u | input[lead + 11];
  for (unsigned t = 0; t < trackCount && at <= input.size() && input.size() - at >= 8; ++t)
    at += 8 + std::size_t{be32At(input, at + 4)};
  return std::min(at, input.size());
}

// Promises of every run, whatever the input: a defined exit status; after
// a stop the input untouched under its name and one error line; after a
// finished run the input under its OLD name, the result under the input's
// name with the same header and whole chunks, behind them the input's bytes
// after its last declared track as they are, with a warning that counts
// them when there are any, and nothing left behind.
inline std::string checkRun(const Bytes& input, const MemoryRun& run) {
  if (!run.pathsDiffer.empty())
    return "the fast loop and the general path differ: " + run.pathsDiffer;
  const auto& fs = run.files;
  if (run.status != 0) {
    static constexpr int numbered[] = {8, 9, 10, 11, 12, 15, 18};
    if (std::find(std::begin(numbered), std::end(numbered), run.status) == std::end(numbered))
      return "exit status " + std::to_string(run.status);
    const std::string code =
        run.status < 10 ? "0" + std::to_string(run.status) : std::to_string(run.status);
    if (run.console.find("#Error" + code + ":" + std::string(hum::errorMessage(run.status)) +
                         "\n") == std::string::npos)
      return "no error line for " + code;
    if (!fs.has("in.mid") || fs.bytes("in.mid") != input) return "input changed after a stop";
    if (fs.has("in.OLD")) return "OLD file after a stop";
    return "";
  }
  if (!fs.has("in.OLD") || fs.bytes("in.OLD") != input) return "original not kept under OLD";
  if (!fs.has("in.mid")) return "no result under the input's name";
  if (fs.has("in.HUM") || fs.has("HUM.TMP")) return "intermediate file left behind";
  if (fs.openHandles() != 0) return "file handles left open";
  const Bytes& result = fs.bytes("in.mid");
  const std::size_t lead =
      input.size() >= 4 && std::equal(input.begin(), input.begin() + 4, "MThd") ? 0 : 128;
  if (result.size() < lead + 14 ||
      !std::equal(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(lead),
                  input.begin()))
    return "leading block differs";
  const Bytes head{'M', 'T', 'h', 'd', 0, 0, 0, 6};
  if (!std::equal(head.begin(), head.end(), result.begin() + static_cast<std::ptrdiff_t>(lead)) ||
      !std::equal(result.begin() + static_cast<std::ptrdiff_t>(lead + 8),
                  result.begin() + static_cast<std::ptrdiff_t>(lead + 14),
                  input.begin() + static_cast<std::ptrdiff_t>(lead + 8)))
    return "header differs";
  const unsigned trackCount = unsigned{result[lead + 10]} << 8u | result[lead + 11];
  std::size_t at = lead + 14;
  for (unsigned t = 0; t < trackCount; ++t) {
    if (result.size() - at < 8 ||
        !std::equal(result.begin() + static_cast<std::ptrdiff_t>(at),
                    result.begin() + static_cast<std::ptrdiff_t>(at + 4), "MTrk"))
      return "track " + std::to_string(t + 1) + " missing";
    const std::uint32_t length = be32At(result, at + 4);
    at += 8;
    if (result.size() - at < length) return "track " + std::to_string(t + 1) + " cut";
    at += length;
  }
  const auto kept = input.begin() + static_cast<std::ptrdiff_t>(endOfDeclaredTracks(input, lead));
  if (!std::equal(result.begin() + static_cast<std::ptrdiff_t>(at), result.end(), kept,
                  input.end()))
    return "bytes after the last track not kept as they are";
  // The warning, when there is one, is the line in front of <End of File>.
  const std::string& console = run.console;
  const std::size_t endLine = console.find("\n<End of File>\n");
  if (endLine == std::string::npos) return "no <End of File> line";
  const std::size_t lineStart = console.rfind('\n', endLine - 1) + 1;
  const std::string lineBefore = console.substr(lineStart, endLine - lineStart);
  const bool warned = kept == input.end()
                          ? lineBefore.rfind("#Warning:", 0) == 0
                          : lineBefore == "#Warning:" + std::to_string(input.end() - kept) +
                                              " byte(s) after the last track kept as they are.";
  if (warned != (kept != input.end()))
    return "no warning, or a wrong one, for the bytes after the last track";
  return "";
}

// Runs one input under options and checks the run; a finished run is then
// converted again with every percentage 0, which must give it back
// unchanged: the signature is found, nothing is moved.
inline std::string checkInput(const Bytes& input, const Options& options) {
  MemoryRun run;
  runInMemory(input, options.arguments(), run);
  if (std::string broken = checkRun(input, run); !broken.empty()) return broken;
  if (run.status != 0) return "";
  const Bytes result = run.files.bytes("in.mid");
  MemoryRun again;
  runInMemory(result, {"-S2", "-D0:0", "-N0:0", "-V0:0"}, again);
  if (!again.pathsDiffer.empty())
    return "the fast loop and the general path differ: " + again.pathsDiffer;
  if (again.status != 0) return "result not accepted again: status " + std::to_string(again.status);
  // The only change allowed is one more signature: when the first run
  // moved the first events of track 1 later, the old signature no longer
  // stands at time 0, and the event behind the new one may gain its status.
  const Bytes& second = again.files.bytes("in.mid");
  if (second == result) return "";
  const auto signatures = [](const Bytes& file) {
    const Bytes event = signatureEventBytes();
    std::size_t count = 0;
    for (auto at = file.begin();
         (at = std::search(at, file.end(), event.begin(), event.end())) != file.end(); ++at)
      ++count;
    return count;
  };
  const std::size_t grown = second.size() - result.size();
  if (second.size() < result.size() || (grown != 30 && grown != 31) ||
      signatures(second) != signatures(result) + 1)
    return "a second run with every percentage 0 changed more than the signature";
  return "";
}

// A generated valid file under generated options: the result must parse
// strictly and keep every promise of the conversion.
inline std::string checkGenerated(const Smf& smf, const Options& options) {
  const Bytes input = serialize(smf);
  MemoryRun run;
  runInMemory(input, options.arguments(), run);
  if (std::string broken = checkRun(input, run); !broken.empty()) return broken;
  if (run.status != 0) return "valid file stopped with " + std::to_string(run.status);
  const Bytes& result = run.files.bytes("in.mid");
  std::string why;
  const std::optional<Smf> output = parse(result, why);
  if (!output) return "result does not parse: " + why;
  if (std::string broken = checkConversion(smf, *output, options.expectationFor(smf));
      !broken.empty())
    return broken;
  if (options.allZero() && result != serialize(withSignature(smf)))
    return "every percentage 0, yet the result is not the input plus the signature";
  return "";
}

// A run on a disk that fails: a full disk, an unreadable block or a refused
// rename, wherever the fault falls. The run may finish or stop, but the
// original is never lost: it stays under in.mid with no OLD file, or, once
// its own rename succeeded, under in.OLD with the whole result in in.HUM.
inline std::string checkFaultedInput(const Bytes& input, int fault, std::uint32_t cut,
                                     const Options& options) {
  MemoryRun run;
  const auto& fs = run.files;
  runInMemory(input, options.arguments(), run, [&](hum::testing::MemoryFileSystem& disk) {
    if (fault == 1) disk.writeCapacity = cut;
    if (fault == 2) disk.failReadAfterBytes = cut;
    if (fault == 3) {
      disk.failRename = EACCES;
      if (cut / 16 % 2 == 1) disk.failRenameTo = "in.mid";
    }
  });
  const bool runtimeError = run.console.find("Runtime error ") != std::string::npos;
  if (!run.pathsDiffer.empty() || !runtimeError) return checkRun(input, run);
  if (run.status != ENOSPC && run.status != EIO && run.status != EACCES)
    return "run-time error with status " + std::to_string(run.status);
  if (fs.has("in.mid") && fs.bytes("in.mid") == input && !fs.has("in.OLD")) return "";
  if (fs.has("in.OLD") && fs.bytes("in.OLD") == input && !fs.has("in.mid") && fs.has("in.HUM"))
    return "";
  return "original lost after a disk fault";
}

// The fuzzer's input: the first byte picks the mode and the options, the
// rest is either the file itself or, with bit 7 set, a recipe of choices
// from which a valid file is generated. In file mode bits 2 and 3 pick a
// disk fault; the two bytes behind the first say where it strikes.
inline std::string checkFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return "";
  const std::uint8_t mode = data[0];
  ByteChoices choices(data + 1, size - 1);
  if (mode & 0x80) {
    GeneratorLimits limits;
    limits.maxTracks = 8;
    limits.maxEvents = 40;
    limits.allowHugeMeta = false;
    Options options = someOptions(choices);
    const Smf smf = generate(choices, limits);
    return checkGenerated(smf, options);
  }
  // deltaMax, deltaPercent, noteMax, notePercent, velocityMax,
  // velocityPercent, excluded tracks, seed.
  static const Options fixed[] = {
      Options{},  // the defaults: TimeBase/8, 50 %; 2, 1 %; 10, 70 %
      Options{0, 100, 127, 100, 127, 100, "", 7},  // every rule every time
      Options{0, 0, 2, 0, 10, 0, "", 3},           // nothing changes
      Options{5, 100, 1, 100, 64, 100, "1", 9},    // track 1 excluded
  };
  const int fault = (mode >> 2) & 3;
  if (fault == 0) return checkInput(Bytes(data + 1, data + size), fixed[mode % 4]);
  if (size < 3) return "";
  const std::uint32_t cut = (std::uint32_t{data[1]} << 8 | data[2]) * 16u;
  return checkFaultedInput(Bytes(data + 3, data + size), fault, cut, fixed[mode % 4]);
}

}  // namespace humcheck
