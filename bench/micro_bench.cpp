// Micro-benchmarks of the per-byte and per-event paths, over in-memory
// files: the event reader, the event writer, the variable-length quantity
// codec and the dequantize rules. Each reports events (or quantities) per
// second as items_per_second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dequantizer/random.h"
#include "dequantizer/rules.h"
#include "files/files.h"
#include "smf/codec.h"
#include "smf/conversion.h"
#include "smf/events.h"
#include "support/memory_platform.h"
#include "support/smf_builder.h"

namespace {

using hum::testing::Bytes;
using hum::testing::hex;
using hum::testing::vlq;
using hum::testing::operator+;

void append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// A track body of a typical mix: notes with and without running status,
// 0x8n and velocity-0 note-offs, controllers, pitch bends, now and then a
// meta event and a short system-exclusive packet.
struct EventMix {
  Bytes bytes;
  std::size_t events = 0;
};

EventMix makeEventMix(std::size_t rounds) {
  EventMix mix;
  for (std::size_t i = 0; i < rounds; ++i) {
    const auto note = static_cast<std::uint8_t>(48 + i % 24);
    append(mix.bytes, vlq(120) + Bytes{0x90, note, 0x50});                         // note-on
    append(mix.bytes, vlq(0) + Bytes{static_cast<std::uint8_t>(note + 4), 0x50});  // running status
    append(mix.bytes, vlq(240) + Bytes{note, 0x00});  // velocity-0 off, running status
    append(mix.bytes, vlq(0) + Bytes{0x80, static_cast<std::uint8_t>(note + 4), 0x40});
    append(mix.bytes, vlq(10) + hex("B0 07 64"));
    append(mix.bytes, vlq(10) + hex("E0 00 50") + vlq(10) + hex("60 40"));
    append(mix.bytes, vlq(960) + hex("C0 05"));
    mix.events += 8;
    if (i % 16 == 0) {
      append(mix.bytes, vlq(0) + hex("FF 06 05") + hum::testing::text("Bar 1"));
      append(mix.bytes, vlq(0) + hex("F0 05 7E 7F 09 01 F7"));
      mix.events += 2;
    }
  }
  return mix;
}

// The in-memory platform behind the state of one conversion, its files
// opened through the files layer.
struct Bench {
  hum::testing::MemoryFileSystem files;
  std::unique_ptr<hum::smf::ConversionState> state = std::make_unique<hum::smf::ConversionState>();
  hum::files::Directories directories{files};
  hum::files::RunRecord record;
  hum::files::OpenFile noFile{files};
  std::optional<hum::files::OpenFile> input;
  std::optional<hum::files::FileSource> source;
  std::optional<hum::files::TempFileStore> temp;

  void openInput(const Bytes& bytes) {
    files.put("IN.MID", bytes);
    input.emplace(hum::files::openInput(files, directories, "IN.MID", record));
    source.emplace(*input);
    hum::smf::resetInput(state->input, *source);
  }
  void rewindInput() {
    (void)files.rewind(input->id());
    hum::smf::resetInput(state->input, *source);
    hum::smf::resetReader(state->reader);
  }
  void openTemp() {
    temp.emplace(files, directories, "HUM.TMP", input ? *input : noFile, noFile);
    hum::smf::resetOutput(state->track, *temp);
    temp->startTrack();
  }
  void emptyTemp() {
    state->track.index = 0;
    temp->startTrack();
    files.files.at("HUM.TMP")->bytes.clear();
  }
};

void readEventBench(benchmark::State& state) {
  const EventMix mix = makeEventMix(4096);
  Bench bench;
  bench.openInput(mix.bytes);
  hum::smf::MidiEvent event;
  for (auto _ : state) {
    bench.rewindInput();
    for (std::size_t i = 0; i < mix.events; ++i) {
      hum::smf::readEvent(bench.state->input, bench.state->reader, event);
      benchmark::DoNotOptimize(event.data);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.events));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mix.bytes.size()));
}
BENCHMARK(readEventBench);

// Reads the mix once, then writes the events back again and again.
void writeEventBench(benchmark::State& state) {
  const EventMix mix = makeEventMix(256);
  Bench bench;
  bench.openInput(mix.bytes);
  bench.openTemp();
  std::vector<hum::smf::MidiEvent> events(mix.events);
  // Meta and system-exclusive bytes live in the reader until the next read;
  // keep copies so every stored event still points at its own bytes.
  std::vector<std::vector<std::uint8_t>> kept(mix.events);
  for (std::size_t i = 0; i < mix.events; ++i) {
    hum::smf::readEvent(bench.state->input, bench.state->reader, events[i]);
    kept[i].assign(events[i].bytes.begin(), events[i].bytes.end());
    events[i].bytes = kept[i];
  }
  hum::smf::WriterState writer;
  for (auto _ : state) {
    bench.emptyTemp();
    for (const hum::smf::MidiEvent& event : events)
      hum::smf::writeEvent(bench.state->track, bench.state->input, writer, event);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.events));
}
BENCHMARK(writeEventBench);

// Deltas as they come in a file: mostly one byte, some two, a few three.
std::vector<std::uint32_t> typicalDeltas() {
  std::vector<std::uint32_t> deltas;
  for (std::uint32_t i = 0; i < 4096; ++i) {
    const std::uint32_t kind = i % 16;
    deltas.push_back(kind < 10   ? (i * 7) % 128
                     : kind < 15 ? 128 + (i * 31) % 16000
                                 : 20000 + i * 97);
  }
  return deltas;
}

void readVlqBench(benchmark::State& state) {
  const std::vector<std::uint32_t> deltas = typicalDeltas();
  Bytes bytes;
  for (std::uint32_t d : deltas) append(bytes, vlq(d));
  Bench bench;
  bench.openInput(bytes);
  for (auto _ : state) {
    bench.rewindInput();
    for (std::size_t i = 0; i < deltas.size(); ++i)
      benchmark::DoNotOptimize(hum::smf::readVlq(bench.state->input));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * deltas.size()));
}
BENCHMARK(readVlqBench);

void writeVlqBench(benchmark::State& state) {
  const std::vector<std::uint32_t> deltas = typicalDeltas();
  Bench bench;
  bench.openTemp();
  for (auto _ : state) {
    bench.emptyTemp();
    for (std::uint32_t d : deltas) hum::smf::writeVlq(bench.state->track, d);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * deltas.size()));
}
BENCHMARK(writeVlqBench);

// The rules on note events with the default settings (deltaMax 60 for
// TimeBase 480), the clock moving as the pass moves it.
void dequantizeEventBench(benchmark::State& state) {
  const hum::dequantizer::RuleSettings settings{.deltaMax = 60,
                                                .deltaPercent = 50,
                                                .noteMax = 2,
                                                .notePercent = 1,
                                                .velocityMax = 10,
                                                .velocityPercent = 70};
  hum::dequantizer::RandomSource random(1);
  hum::dequantizer::TrackClock clock;
  hum::dequantizer::NoteShift shift;
  hum::smf::MidiEvent on;
  on.status = 0x90;
  on.dataLength = 2;
  on.data = {60, 80};
  hum::smf::MidiEvent off = on;
  off.data = {60, 0};
  std::int64_t events = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      hum::smf::MidiEvent event = i == 0 ? on : off;
      event.delta = 240;
      clock.inputTime += event.delta;
      hum::dequantizer::dequantizeEvent(event, clock, shift, settings, random);
      clock.outputTime += event.delta;
      clock.drift = clock.outputTime - clock.inputTime;
      benchmark::DoNotOptimize(event);
    }
    events += 2;
  }
  state.SetItemsProcessed(events);
}
BENCHMARK(dequantizeEventBench);

}  // namespace

BENCHMARK_MAIN();
