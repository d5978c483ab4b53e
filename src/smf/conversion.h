// The format-side state of one conversion: the input cursor, the buffer of
// the output track being written, the buffer of the result, the reader
// and the writer, and where tracks wait for their length. Each job has one
// of its own; a test starts fresh by making a new one.
#pragma once

#include "smf/chunks.h"
#include "smf/events.h"
#include "smf/stream.h"

namespace hum::smf {

struct ConversionState {
  InputCursor input;
  OutputBuffer track;
  OutputBuffer result;
  ReaderState reader;
  WriterState writer;
  TrackStore* trackStore = nullptr;
};

// Makes state ready for a new file: the input read from source, tracks
// written to store, the result to result.
inline void resetConversion(ConversionState& state, ByteSource& source, TrackStore& store,
                            ByteSink& result) {
  resetInput(state.input, source);
  resetOutput(state.track, store);
  resetOutput(state.result, result, resultBlockSize);
  resetReader(state.reader);
  state.writer = WriterState{};
  state.trackStore = &store;
}

}  // namespace hum::smf
