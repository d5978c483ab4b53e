// The file-access state of one conversion over an in-memory disk, for the
// byte-level tests of the channels, codecs, chunks and events.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/console.h"
#include "smf/channels.h"
#include "support/memory_platform.h"
#include "support/smf_builder.h"
#include "vocabulary/stop.h"

namespace hum::testing {

inline constexpr const char* inputName = "IN.MID";
inline constexpr const char* outputName = "IN.HUM";
inline constexpr const char* tempName = "HUM.TMP";

struct Channels {
  MemoryFileSystem fs;
  StringConsole sink;
  platform::Console console{sink};
  smf::FileAccess access{fs, console};

  Channels() { smf::initFileAccess(access); }

  // Makes bytes the input file and opens the input channel on it, with
  // chunkRemaining counting from 0.
  void input(const Bytes& bytes) {
    fs.put(inputName, bytes);
    ASSERT_EQ(smf::openChannel(access, inputName, 'R'), ErrorCode::none);
  }
  void openOutput() { ASSERT_EQ(smf::openChannel(access, outputName, 'W'), ErrorCode::none); }
  void openTemp() { ASSERT_EQ(smf::openChannel(access, tempName, 'T'), ErrorCode::none); }

  const Bytes& output() const { return fs.bytes(outputName); }
  const Bytes& temp() const { return fs.bytes(tempName); }

  // Everything printed so far.
  std::string printed() {
    console.flush();
    return sink.text;
  }
};

// Runs step and returns the exit status of the stop it ends in, or -1 when
// it returns normally.
inline int stopStatus(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunStopped& stopped) {
    return stopped.exitStatus;
  }
  return -1;
}

// A byte pattern that differs between blocks, so a stale byte of an earlier
// block never passes for a fresh one.
inline Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 16384 + 1);
  return bytes;
}

}  // namespace hum::testing
