// The state of one conversion over an in-memory disk, its files opened
// through the files layer as a run opens them, for the byte-level tests
// of the streams, codecs, chunks and events.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "files/files.h"
#include "platform/console.h"
#include "report/report.h"
#include "smf/conversion.h"
#include "support/memory_platform.h"
#include "support/smf_builder.h"
#include "vocabulary/stop.h"

namespace hum::testing {

inline constexpr const char* inputName = "IN.MID";
inline constexpr const char* outputName = "IN.HUM";
inline constexpr const char* tempName = "HUM.TMP";

// A byte pattern that differs between blocks, so a stale byte of an earlier
// block never passes for a fresh one.
inline Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 16384 + 1);
  return bytes;
}

// A sink that keeps what it is handed, and counts the blocks.
struct RecordingSink final : smf::ByteSink {
  Bytes bytes;
  std::size_t blocks = 0;
  void writeBlock(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    ++blocks;
  }
};

struct Conversion {
  MemoryFileSystem fs;
  StringConsole sink;
  platform::Console console{sink};
  report::ConsoleReport report{console};
  std::unique_ptr<smf::ConversionState> state = std::make_unique<smf::ConversionState>();
  // The files, each opened by the test that needs it; the store refers to
  // the input and the result, or to these stand-ins when they are not
  // open.
  files::Directories directories{fs};
  files::RunRecord record;
  files::OpenFile noInput{fs};
  files::OpenFile noResult{fs};
  std::optional<files::OpenFile> inputFile;
  std::optional<files::OpenFile> workFile;
  std::optional<files::FileSource> source;
  std::optional<files::FileSink> resultSink;
  files::FileSink noSink{noResult};
  std::unique_ptr<files::ResultTrackStore> store;

  // The input cursor and the two output buffers of the conversion.
  smf::InputCursor& in() { return state->input; }
  smf::OutputBuffer& track() { return state->track; }
  smf::OutputBuffer& result() { return state->result; }

  // Makes bytes the input file and opens it, with chunkRemaining counting
  // from 0.
  void input(const Bytes& bytes) {
    fs.put(inputName, bytes);
    inputFile.emplace(files::openInput(fs, directories, inputName, record));
    source.emplace(*inputFile);
    smf::resetInput(in(), *source);
    smf::resetReader(state->reader);
  }
  // Opens the result, to which result() writes.
  void openOutput() {
    workFile.emplace(files::createResult(fs, directories, outputName));
    resultSink.emplace(*workFile);
    smf::resetOutput(result(), *resultSink, smf::resultBlockSize);
  }
  // Starts a track, to which track() writes, in the store of the tracks
  // made at the first start: the store of a result that cannot be
  // rewritten (the temporary file holds its long tracks), or of one that
  // can (its long tracks are written in place).
  enum class Store { temporaryFile, inPlace };
  void startTrack(Store kind = Store::temporaryFile) {
    if (!store) {
      store = files::makeTrackStore(
          kind == Store::inPlace, fs, directories, tempName, inputFile ? *inputFile : noInput,
          workFile ? *workFile : noResult, resultSink ? *resultSink : noSink);
      smf::resetOutput(track(), *store);
      state->trackStore = store.get();
    }
    store->startTrack(result(), &track());
  }
  // Starts a track and writes one byte more than a track held in memory
  // whole has, so that the store keeps it as a long one.
  static constexpr std::size_t longTrackBytes = smf::heldTrackBytes + 1;
  void startLongTrack(Store kind = Store::temporaryFile) {
    startTrack(kind);
    const Bytes bytes = pattern(longTrackBytes);
    smf::writeBytes(track(), bytes.data(), bytes.size());
  }
  // Sets the track buffer on a sink that keeps what it is handed, for
  // tests of what the writers put in the buffer.
  RecordingSink recorded;
  void recordTrack() { smf::resetOutput(track(), recorded); }
  // Ends the track as the pass does.
  void endTrack() { store->endTrack(track()); }

  const Bytes& output() const { return fs.bytes(outputName); }
  const Bytes& temp() const { return fs.bytes(tempName); }

  // Everything printed so far.
  std::string printed() {
    console.flush();
    return sink.text;
  }

  // Runs step and returns the exit status of the failure it ends in, which
  // the report prints as a run does, or -1 when it returns normally.
  int stopStatus(const std::function<void()>& step) {
    try {
      step();
    } catch (const Failure& failure) {
      report.failure(failure);
      return failure.exitStatus();
    }
    return -1;
  }
};

}  // namespace hum::testing
