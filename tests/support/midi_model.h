// A second, independent model of a Standard MIDI File for checking hum from
// the outside: a generator of valid files, a strict parser and writer of
// its own, and a checker that compares a conversion's result with its
// input. None of it uses hum's own reader or writer, so a fault shared by
// hum's reader and writer cannot hide behind a round trip.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace humcheck {

using Bytes = std::vector<std::uint8_t>;

inline const std::string signature = "Dequantized by HUM ver0.75";

inline void putVlq(Bytes& out, std::uint32_t value) {
  std::uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

inline void putBe(Bytes& out, std::uint32_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

enum class Kind { channel, meta, sysEx, continuation, escape };

struct Event {
  std::uint32_t delta = 0;
  Kind kind = Kind::channel;
  std::uint8_t status = 0;  // channel messages: the status in effect
  bool runningStatus = false;
  std::uint8_t metaType = 0;
  Bytes data;  // channel data bytes, or the bytes behind a length

  bool isNote() const { return kind == Kind::channel && (status >> 4 == 8 || status >> 4 == 9); }
  bool isNoteOff() const { return isNote() && (status >> 4 == 8 || data[1] == 0); }
  bool isSignature() const {
    return kind == Kind::meta && metaType == 1 && data == Bytes(signature.begin(), signature.end());
  }
};

struct Track {
  std::vector<Event> events;
};

struct Smf {
  Bytes leadingBlock;
  std::uint16_t format = 0;
  std::uint16_t division = 0;
  std::vector<Track> tracks;
  // Whatever follows the last declared track: never read as chunks, and
  // kept as it is.
  Bytes trailing;
};

inline void putEvent(Bytes& out, const Event& event) {
  putVlq(out, event.delta);
  switch (event.kind) {
    case Kind::channel:
      if (!event.runningStatus) out.push_back(event.status);
      break;
    case Kind::meta:
      out.push_back(0xFF);
      out.push_back(event.metaType);
      putVlq(out, static_cast<std::uint32_t>(event.data.size()));
      break;
    case Kind::sysEx:
    case Kind::continuation:
    case Kind::escape:
      out.push_back(event.kind == Kind::sysEx ? 0xF0 : 0xF7);
      putVlq(out, static_cast<std::uint32_t>(event.data.size()));
      break;
  }
  out.insert(out.end(), event.data.begin(), event.data.end());
}

// The file in its canonical form: header length 6, shortest quantities,
// every chunk length exact.
inline Bytes serialize(const Smf& smf) {
  Bytes out = smf.leadingBlock;
  out.insert(out.end(), {'M', 'T', 'h', 'd'});
  putBe(out, 6, 4);
  putBe(out, smf.format, 2);
  putBe(out, static_cast<std::uint32_t>(smf.tracks.size()), 2);
  putBe(out, smf.division, 2);
  for (const Track& track : smf.tracks) {
    Bytes body;
    for (const Event& event : track.events) putEvent(body, event);
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putBe(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
  }
  out.insert(out.end(), smf.trailing.begin(), smf.trailing.end());
  return out;
}

// Strict reading: the header at 0 or behind 128 bytes, header length 6,
// exactly the announced tracks, every event inside its chunk, every track
// ended by End of Track, data bytes below 0x80, running status only after
// a channel message of the same track. The bytes after the last announced
// track are kept unread as trailing. Returns nothing and sets why for
// anything else.
inline std::optional<Smf> parse(const Bytes& file, std::string& why) {
  std::size_t at = 0;
  const auto fail = [&](const std::string& reason) {
    why = reason + " at offset " + std::to_string(at);
    return std::optional<Smf>();
  };
  const auto have = [&](std::size_t count) { return file.size() - at >= count; };
  const auto be = [&](int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | file[at++];
    return value;
  };
  const auto isTag = [&](std::size_t offset, const char* tag) {
    return file.size() >= offset + 4 && std::equal(tag, tag + 4, file.begin() + offset);
  };
  Smf smf;
  if (!isTag(0, "MThd")) {
    if (!isTag(128, "MThd")) return fail("no MThd");
    smf.leadingBlock.assign(file.begin(), file.begin() + 128);
    at = 128;
  }
  if (!have(14)) return fail("short header");
  at += 4;
  if (be(4) != 6) return fail("header length not 6");
  smf.format = static_cast<std::uint16_t>(be(2));
  const std::uint32_t trackCount = be(2);
  smf.division = static_cast<std::uint16_t>(be(2));
  bool continuationDue = false;
  for (std::uint32_t t = 0; t < trackCount; ++t) {
    if (!have(8) || !isTag(at, "MTrk")) return fail("no MTrk");
    at += 4;
    const std::uint32_t length = be(4);
    if (!have(length)) return fail("track beyond the file");
    const std::size_t end = at + length;
    Track track;
    std::uint8_t running = 0;
    bool ended = false;
    const auto vlq = [&](std::uint32_t& value) {
      value = 0;
      for (int i = 0; i < 5; ++i) {
        if (at >= end) return false;
        const std::uint8_t b = file[at++];
        value = value << 7 | (b & 0x7Fu);
        if ((b & 0x80) == 0) return true;
      }
      return false;
    };
    while (at < end) {
      if (ended) return fail("event after End of Track");
      Event event;
      if (!vlq(event.delta) || at >= end) return fail("cut delta");
      std::uint8_t b = file[at];
      std::size_t dataCount = 0;
      if (b < 0x80 || b < 0xF0) {
        if (b < 0x80) {
          if (running == 0) return fail("running status without status");
          event.runningStatus = true;
          b = running;
        } else {
          ++at;
        }
        event.status = running = b;
        dataCount = (b >> 4 == 0xC || b >> 4 == 0xD) ? 1 : 2;
        if (end - at < dataCount) return fail("cut channel message");
        for (std::size_t i = 0; i < dataCount; ++i) {
          if (file[at] >= 0x80) return fail("data byte 0x80 or more");
          event.data.push_back(file[at++]);
        }
        track.events.push_back(event);
        continue;
      }
      ++at;
      running = 0;
      event.status = b;
      if (b == 0xFF) {
        if (at >= end) return fail("cut meta");
        event.kind = Kind::meta;
        event.metaType = file[at++];
      } else if (b == 0xF0) {
        event.kind = Kind::sysEx;
      } else if (b == 0xF7) {
        event.kind = continuationDue ? Kind::continuation : Kind::escape;
      } else {
        return fail("system status " + std::to_string(b));
      }
      std::uint32_t count = 0;
      if (!vlq(count) || end - at < count) return fail("cut length or bytes");
      event.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(at + count));
      at += count;
      if (event.kind == Kind::sysEx || event.kind == Kind::continuation) {
        if (count > 8192) return fail("packet above 8192 bytes");
        continuationDue = event.data.empty() || event.data.back() != 0xF7;
      }
      if (event.kind == Kind::meta && event.metaType == 0x2F) ended = true;
      track.events.push_back(std::move(event));
    }
    if (!ended) return fail("track without End of Track");
    smf.tracks.push_back(std::move(track));
  }
  smf.trailing.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
  return smf;
}

// Where the random choices come from: a seeded generator in the tests, the
// fuzzer's bytes in the fuzzer.
class Choices {
 public:
  virtual ~Choices() = default;
  // A number from 0 to n - 1 (n > 0).
  virtual std::uint32_t below(std::uint32_t n) = 0;
  bool chance(std::uint32_t percent) { return below(100) < percent; }
};

// Choices from a seeded generator, the same on every machine for a seed.
class SeededChoices final : public Choices {
 public:
  explicit SeededChoices(unsigned seed) : engine_(seed) {}
  std::uint32_t below(std::uint32_t n) override {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
  }

 private:
  std::mt19937 engine_;
};

// A fuzzer's bytes read as choices; zeros once they run out.
class ByteChoices final : public Choices {
 public:
  ByteChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t below(std::uint32_t n) override {
    std::uint32_t value = 0;
    for (std::uint32_t range = 1; range < n && range != 0; range <<= 8)
      value = value << 8 | (at_ < size_ ? data_[at_++] : 0u);
    return value % n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct GeneratorLimits {
  std::uint32_t maxTracks = 32;
  std::uint32_t maxEvents = 60;
  // Percent of meta events that are large: 128 .. 300, or above 65535.
  std::uint32_t bigMetaPercent = 3;
  bool allowHugeMeta = true;
};

inline Bytes someBytes(Choices& choices, std::size_t count, std::uint8_t limit = 0) {
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(choices.below(limit == 0 ? 256 : limit));
  return bytes;
}

inline std::uint32_t someDelta(Choices& choices) {
  switch (choices.below(10)) {
    case 0:
    case 1:
    case 2:
    case 3:
      return 0;
    case 4:
    case 5:
    case 6:
      return choices.below(128);
    case 7:
    case 8:
      return choices.below(2000);
    default:
      return choices.chance(10) ? 0x0FFFFFFFu - choices.below(5000) : choices.below(100000);
  }
}

// A random valid file: format 0 or 1, running status, system-exclusive
// packets with continuations, 0xF7 escapes, meta events of every size,
// with or without a leading block. Every track ends with End of Track and
// leaves no packet waiting for its continuation.
inline Smf generate(Choices& choices, const GeneratorLimits& limits = {}) {
  Smf smf;
  smf.format = static_cast<std::uint16_t>(choices.below(2));
  switch (choices.below(4)) {
    case 0:
      smf.division = 480;
      break;
    case 1:
      smf.division = static_cast<std::uint16_t>(1 + choices.below(64));
      break;
    case 2:
      smf.division = 0xE728;  // frame-based: -25 frames, 40 ticks
      break;
    default:
      smf.division = static_cast<std::uint16_t>(1 + choices.below(0x7FFF));
  }
  if (choices.chance(25)) {
    smf.leadingBlock = someBytes(choices, 128);
    smf.leadingBlock[0] = 0;  // so the file does not begin with "MThd"
  }
  const std::uint32_t trackCount =
      smf.format == 0
          ? 1
          : 1 + (choices.chance(80) ? choices.below(4) : choices.below(limits.maxTracks));
  bool hugeUsed = false;
  for (std::uint32_t t = 0; t < trackCount; ++t) {
    Track track;
    std::uint8_t running = 0;
    bool continuationDue = false;
    const std::uint32_t count = choices.below(limits.maxEvents + 1);
    const auto add = [&](Event event) {
      if (event.kind == Kind::channel) {
        event.runningStatus = event.status == running && choices.chance(70);
        running = event.status;
      } else {
        running = 0;
      }
      track.events.push_back(std::move(event));
    };
    const auto packet = [&](Kind kind) {
      Event event;
      event.delta = someDelta(choices);
      event.kind = kind;
      std::size_t length = choices.below(40);
      if (choices.chance(2)) length = 8192;
      event.data = someBytes(choices, length, 0x80);
      const bool ends = choices.chance(60);
      if (ends && length > 0) event.data.back() = 0xF7;
      continuationDue = !(ends && length > 0);
      add(std::move(event));
    };
    for (std::uint32_t e = 0; e < count; ++e) {
      Event event;
      event.delta = someDelta(choices);
      const std::uint32_t pick = choices.below(100);
      if (pick < 55) {
        const bool on = choices.chance(60);
        event.status = static_cast<std::uint8_t>((on ? 0x90 : 0x80) | choices.below(16));
        event.data = {static_cast<std::uint8_t>(choices.below(128)),
                      static_cast<std::uint8_t>(on && choices.chance(15) ? 0 : choices.below(128))};
        add(std::move(event));
      } else if (pick < 70) {
        static constexpr std::uint8_t others[] = {0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
        event.status = static_cast<std::uint8_t>(others[choices.below(5)] | choices.below(16));
        const std::size_t n = (event.status >> 4 == 0xC || event.status >> 4 == 0xD) ? 1 : 2;
        event.data = someBytes(choices, n, 0x80);
        add(std::move(event));
      } else if (pick < 85) {
        event.kind = Kind::meta;
        event.metaType = static_cast<std::uint8_t>(choices.below(0x80));
        if (event.metaType == 0x2F) event.metaType = 0x01;
        std::size_t length = choices.below(20);
        if (choices.chance(limits.bigMetaPercent)) {
          static constexpr std::size_t sizes[] = {127, 128, 253, 254, 255, 256, 300, 16383, 16384};
          length = sizes[choices.below(9)];
          if (limits.allowHugeMeta && !hugeUsed && choices.chance(10)) {
            length = 65536 + choices.below(3000);
            hugeUsed = true;
          }
        }
        event.data = someBytes(choices, length);
        add(std::move(event));
      } else if (pick < 93) {
        packet(continuationDue ? Kind::continuation : Kind::sysEx);
      } else {
        if (continuationDue) {
          packet(Kind::continuation);
        } else {
          event.kind = Kind::escape;
          event.data = someBytes(choices, choices.below(8));
          add(std::move(event));
        }
      }
    }
    if (continuationDue) {
      Event last;
      last.kind = Kind::continuation;
      last.data = {0xF7};
      add(std::move(last));
    }
    Event end;
    end.delta = someDelta(choices);
    end.kind = Kind::meta;
    end.metaType = 0x2F;
    add(std::move(end));
    smf.tracks.push_back(std::move(track));
  }
  // One file in ten has bytes after its last track: noise, what looks like
  // a track cut short, or the whole file once more. They are drawn last, so
  // the rest of a file does not depend on them, and choices that have run
  // out give none.
  if (!choices.chance(90)) {
    switch (choices.below(3)) {
      case 0:
        smf.trailing = someBytes(choices, 1 + choices.below(40));
        break;
      case 1:
        smf.trailing = {'M', 'T', 'r', 'k', 0x00, 0x00, 0x10, 0x00, 0x00, 0x90, 0x3C};
        break;
      default:
        smf.trailing = serialize(smf);
    }
  }
  return smf;
}

// The spread hum applies when no -D is given: TimeBase/8, or for a
// division in frames (top bit set: minus the frames a second, then the
// ticks a frame) a sixteenth of the ticks a second.
inline std::uint32_t defaultDeltaMax(std::uint16_t division) {
  if (division < 0x8000u) return division / 8u;
  return (256u - (division >> 8u)) * (division & 0xFFu) / 16u;
}

// The settings of a run as the checker needs them, resolved for the file.
struct Expectation {
  std::uint32_t deltaMax = 0;  // the resolved spread; 0 still moves by 1
  int deltaPercent = 50;
  int noteMax = 2;
  int notePercent = 1;
  int velocityMax = 10;
  int velocityPercent = 70;
  std::vector<bool> excluded;  // by track index from 0
};

// The input with the signature inserted where hum inserts it: in track 1,
// in front of its first event with a delta above 0, unless a signature
// stands among the events before it. The event behind it gains its status.
inline Smf withSignature(Smf smf) {
  if (smf.tracks.empty()) return smf;
  auto& events = smf.tracks[0].events;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].isSignature()) return smf;
    if (events[i].delta > 0) {
      Event sig;
      sig.kind = Kind::meta;
      sig.metaType = 1;
      sig.data.assign(signature.begin(), signature.end());
      events[i].runningStatus = false;
      events.insert(events.begin() + static_cast<std::ptrdiff_t>(i), sig);
      return smf;
    }
  }
  return smf;
}

// hum follows the times of this many note-ons of one channel and key at
// once; a note-off ending one of more stacked notes than that need not
// keep its note's length.
inline constexpr std::size_t followedDepth = 8;

// The percussion channel (10), counted from 0: there a key is a drum.
inline constexpr int drumChannel = 9;

// Compares a result with its input under the settings; returns "" when
// every promise holds, else what broke. Besides the bounds of each rule: a
// note that lasted a tick as read (each note-off paired with the earliest
// sounding note-on of its channel and key) lasts a tick as written, no key
// on channel 10 moves, and no moved note lands on a key sounding on its
// channel in the output.
inline std::string checkConversion(const Smf& input, const Smf& output, const Expectation& rules) {
  const Smf expected = withSignature(input);
  if (output.leadingBlock != input.leadingBlock) return "leading block differs";
  if (output.format != input.format || output.division != input.division)
    return "format or division differs";
  if (output.tracks.size() != input.tracks.size()) return "track count differs";
  if (output.trailing != input.trailing) return "bytes after the last track differ";
  const std::int64_t window = rules.deltaMax == 0 ? 1 : rules.deltaMax;
  for (std::size_t t = 0; t < expected.tracks.size(); ++t) {
    const auto& in = expected.tracks[t].events;
    const auto& out = output.tracks[t].events;
    const std::string where = "track " + std::to_string(t + 1);
    if (in.size() != out.size()) return where + ": event count differs";
    const bool changed = !(t < rules.excluded.size() && rules.excluded[t]);
    std::int64_t inTime = 0, outTime = 0;
    // The one pitch change that may be pending: channel status, note as
    // read, note as written.
    std::optional<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>> pending;
    std::map<int, std::uint32_t> inNotes, outNotes;
    struct NoteOn {
      std::int64_t inTime, outTime;
    };
    // The note-ons sounding, by channel * 128 + key: as read, with their
    // times, and as written.
    std::map<int, std::deque<NoteOn>> soundingAsRead;
    std::map<int, std::uint32_t> soundingAsWritten;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const Event& a = in[i];
      const Event& b = out[i];
      const std::string at = where + " event " + std::to_string(i);
      inTime += a.delta;
      outTime += b.delta;
      const std::int64_t drift = outTime - inTime;
      if (drift <= -window || drift > window) return at + ": drift " + std::to_string(drift);
      // A file may hold no delta of more than four bytes; a moved one
      // stays within them when it was read within them.
      if (a.delta <= 0x0FFFFFFFu && b.delta > 0x0FFFFFFFu)
        return at + ": delta " + std::to_string(b.delta) + " beyond four bytes";
      if (b.kind != a.kind || b.metaType != a.metaType ||
          (a.kind == Kind::channel && b.status != a.status))
        return at + ": kind or status differs";
      if (!a.isNote()) {
        if (b.delta != a.delta || b.data != a.data || b.runningStatus != a.runningStatus)
          return at + ": non-note event differs";
        continue;
      }
      if (b.runningStatus != a.runningStatus) return at + ": running status differs";
      const int kind = a.isNoteOff() ? 0 : 1;
      ++inNotes[(a.status & 0x0F) * 2 + kind];
      ++outNotes[(b.status & 0x0F) * 2 + (b.isNoteOff() ? 0 : 1)];
      if ((!changed || rules.deltaPercent == 0) && b.delta != a.delta)
        return at + ": delta changed";
      // Velocity: note-offs keep theirs; a sounding note stays in 1..127,
      // within -max..max-1 of its value.
      const int va = a.data[1], vb = b.data[1];
      if (a.isNoteOff() || !changed || rules.velocityPercent == 0 || rules.velocityMax == 0) {
        if (vb != va) return at + ": velocity changed";
      } else if (vb < std::clamp(va - rules.velocityMax, 1, 127) ||
                 vb > std::clamp(va + rules.velocityMax - 1, 1, 127)) {
        return at + ": velocity " + std::to_string(vb) + " from " + std::to_string(va);
      }
      // Pitch.
      const int na = a.data[0], nb = b.data[0];
      const int channel = a.status & 0x0F;
      if (channel == drumChannel && nb != na)
        return at + ": drum key " + std::to_string(na) + " became " + std::to_string(nb);
      auto& asRead = soundingAsRead[channel * 128 + na];
      std::uint32_t& asWritten = soundingAsWritten[channel * 128 + nb];
      if (a.isNoteOff()) {
        if (!asRead.empty()) {
          const NoteOn on = asRead.front();
          if (changed && asRead.size() <= followedDepth && inTime > on.inTime &&
              outTime <= on.outTime)
            return at + ": note-off on its note-on's tick, the note had " +
                   std::to_string(inTime - on.inTime) + " ticks";
          asRead.pop_front();
        }
        if (asWritten > 0) --asWritten;
      } else {
        if (nb != na && asWritten > 0)
          return at + ": note moved onto key " + std::to_string(nb) + ", already sounding";
        asRead.push_back({inTime, outTime});
        ++asWritten;
      }
      if (a.isNoteOff()) {
        if (pending && std::get<0>(*pending) == (a.status & 0x0F) && std::get<1>(*pending) == na) {
          if (nb != std::get<2>(*pending)) return at + ": note-off not moved with its note";
          pending.reset();
        } else if (nb != na) {
          return at + ": note-off moved";
        }
      } else if (nb != na) {
        const int reach = rules.noteMax == 0 ? 1 : rules.noteMax;
        if (!changed || rules.notePercent == 0 || pending || std::abs(nb - na) > reach)
          return at + ": note moved from " + std::to_string(na) + " to " + std::to_string(nb);
        // The first note-off of the key would end the earlier stroke, not
        // this one.
        if (asRead.size() > 1) return at + ": note moved while its key still sounds";
        pending = std::make_tuple(static_cast<std::uint8_t>(a.status & 0x0F),
                                  static_cast<std::uint8_t>(na), static_cast<std::uint8_t>(nb));
      }
    }
    if (inNotes != outNotes) return where + ": note counts per channel differ";
  }
  return "";
}

}  // namespace humcheck
