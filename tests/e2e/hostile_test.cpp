// Hostile surroundings of a run, through the built binary: closed standard
// descriptors, links, FIFOs, devices and directories under the names a run
// opens, files of another user or held by another process, a console that
// cannot be written, text that would steer the terminal, several runs on
// one file at once, a full disk, and an event of 96 MiB. Whatever the case,
// a file that existed before the run is either unchanged (bytes, mode, link
// target) or, after a conversion, the input under its OLD name, and no
// console byte ever lands in a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_entry.h"
#include "support/scratch.h"
#include "support/smf_builder.h"

namespace hum::testing {
namespace {

Bytes song() {
  return smfFile(1, 96,
                 {meta(0, 0x01, text("Tune")) + hex("00 90 3C 40 60 80 3C 40") + endOfTrack(),
                  hex("00 91 40 40 60 40 00") + endOfTrack()});
}

using Snapshot = std::map<std::string, Entry>;

Snapshot snapshot(const ScratchDir& dir) {
  Snapshot all;
  for (const std::string& name : dir.names())
    if (const std::optional<Entry> entry = entryAt(dir.file(name))) all[name] = *entry;
  return all;
}

bool holdsConsoleText(const Bytes& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  for (const char* console : {"Dequantizer for Standard", "#Error", "<Track", "Runtime error"})
    if (text.find(console) != std::string::npos) return true;
  return false;
}

const std::string divider(79, '-');

// The shell in front of the binary: closes or redirects standard streams,
// and gives up on a run that hangs.
std::vector<std::string> shellWith(const std::string& redirections,
                                   const std::vector<std::string>& before = {}) {
  std::vector<std::string> prefix = {"timeout", "-s", "KILL", "20"};
  prefix.insert(prefix.end(), before.begin(), before.end());
  prefix.insert(prefix.end(), {"bash", "-c", "exec \"$0\" \"$@\" " + redirections});
  return prefix;
}

struct Hostile {
  std::string what;
  std::function<void(const ScratchDir&)> arrange;
  std::string redirections;         // for the shell: "1>&-", ">/dev/full"
  std::vector<std::string> before;  // a command in front: flock, setpriv
  int status;
  std::string lastLine;  // empty when standard output is closed
  bool converted = false;
  bool needsRoot = false;
};

// d0, d1, ...: the folder a run of several starts in when not beside the
// input.
std::string runFolder(int i) {
  return std::string("d").append(std::to_string(i));
}

void symlinkTo(const ScratchDir& dir, const char* target, const char* name) {
  std::filesystem::create_symlink(target, dir.file(name));
}

std::vector<Hostile> hostileCases() {
  const std::string denied = "#Error05:Access denied.";
  std::vector<Hostile> cases;
  // Closed standard descriptors, every combination, with a good input and
  // a bad one: the console never reaches the input or the result.
  for (int closed = 1; closed < 8; ++closed) {
    std::string redirections, what = "closed";
    for (int fd = 0; fd < 3; ++fd) {
      if ((closed & (1 << fd)) == 0) continue;
      const std::string number = std::to_string(fd);
      redirections.append(" ").append(number).append(">&-");
      what.append(" ").append(number);
    }
    const bool out = (closed & 2) == 0;
    cases.push_back(
        {what + ", a good file", nullptr, redirections, {}, 0, out ? divider : "", true});
    cases.push_back({what + ", not a MIDI file",
                     [](const ScratchDir& dir) {
                       dir.write("song.mid", text(std::string(200, 'x') + "not a midi file\n"));
                     },
                     redirections,
                     {},
                     8,
                     out ? "#Error08:Not Standard MIDI file." : ""});
  }
  // What may stand under song.HUM: refused, left as it was.
  cases.push_back({"song.HUM links to a private file",
                   [](const ScratchDir& dir) {
                     dir.write("notes.txt", text("secret\n"));
                     ::chmod(dir.file("notes.txt").c_str(), 0600);
                     symlinkTo(dir, "notes.txt", "song.HUM");
                   },
                   "",
                   {},
                   5,
                   denied});
  cases.push_back({"song.HUM is a dangling link",
                   [](const ScratchDir& dir) { symlinkTo(dir, "elsewhere", "song.HUM"); },
                   "",
                   {},
                   5,
                   denied});
  cases.push_back({"song.HUM is a hard link",
                   [](const ScratchDir& dir) {
                     dir.write("notes.txt", text("secret\n"));
                     std::filesystem::create_hard_link(dir.file("notes.txt"), dir.file("song.HUM"));
                   },
                   "",
                   {},
                   5,
                   denied});
  cases.push_back({"song.HUM is a FIFO",
                   [](const ScratchDir& dir) { ::mkfifo(dir.file("song.HUM").c_str(), 0644); },
                   "",
                   {},
                   5,
                   denied});
  cases.push_back({"song.HUM links to /dev/null",
                   [](const ScratchDir& dir) { symlinkTo(dir, "/dev/null", "song.HUM"); },
                   "",
                   {},
                   5,
                   denied});
  cases.push_back({"song.HUM is a directory",
                   [](const ScratchDir& dir) { ::mkdir(dir.file("song.HUM").c_str(), 0755); },
                   "",
                   {},
                   5,
                   denied});
  cases.push_back(
      {"song.HUM is held by another process", nullptr, "", {"flock", "song.HUM"}, 5, denied});
  // A result file is made new: one that stands under the name, even this
  // user's own from an earlier run, was not made by this run.
  cases.push_back({"song.HUM is a stale one of this user",
                   [](const ScratchDir& dir) { dir.write("song.HUM", Bytes(3000, 0xAA)); },
                   "",
                   {},
                   5,
                   denied});
  // What may stand under the input's name.
  cases.push_back({"the input is a FIFO",
                   [](const ScratchDir& dir) {
                     std::filesystem::remove(dir.file("song.mid"));
                     ::mkfifo(dir.file("song.mid").c_str(), 0644);
                   },
                   "",
                   {},
                   5,
                   denied});
  cases.push_back({"the input links to a device",
                   [](const ScratchDir& dir) {
                     std::filesystem::remove(dir.file("song.mid"));
                     symlinkTo(dir, "/dev/zero", "song.mid");
                   },
                   "",
                   {},
                   5,
                   denied});
  cases.push_back({"the input is a directory",
                   [](const ScratchDir& dir) {
                     std::filesystem::remove(dir.file("song.mid"));
                     ::mkdir(dir.file("song.mid").c_str(), 0755);
                   },
                   "",
                   {},
                   5,
                   denied});
  cases.push_back(
      {"the input is held by another process", nullptr, "", {"flock", "song.mid"}, 5, denied});
  cases.push_back({"the input is a link to a file",
                   [](const ScratchDir& dir) {
                     std::filesystem::rename(dir.file("song.mid"), dir.file("real.mid"));
                     symlinkTo(dir, "real.mid", "song.mid");
                   },
                   "",
                   {},
                   0,
                   divider,
                   true});
  cases.push_back({"the input is a dangling link",
                   [](const ScratchDir& dir) {
                     std::filesystem::remove(dir.file("song.mid"));
                     symlinkTo(dir, "elsewhere.mid", "song.mid");
                   },
                   "",
                   {},
                   2,
                   "#Error02:File not found."});
  cases.push_back({"the input has a second name",
                   [](const ScratchDir& dir) {
                     std::filesystem::create_hard_link(dir.file("song.mid"), dir.file("other.mid"));
                   },
                   "",
                   {},
                   0,
                   divider,
                   true});
  cases.push_back({"the input is another user's, in a shared folder",
                   [](const ScratchDir& dir) {
                     ::chmod(dir.path().c_str(), 01777);
                     ::chmod(dir.file("song.mid").c_str(), 0666);
                   },
                   "", asNobody, EPERM, "Runtime error 001 at renaming song.mid to song.OLD.",
                   false, true});
  // What may stand under song.OLD: the run does not start.
  cases.push_back({"song.OLD is a FIFO",
                   [](const ScratchDir& dir) { ::mkfifo(dir.file("song.OLD").c_str(), 0644); },
                   "",
                   {},
                   21,
                   "#Error21:Old file already exist."});
  cases.push_back({"song.OLD is a directory",
                   [](const ScratchDir& dir) { ::mkdir(dir.file("song.OLD").c_str(), 0755); },
                   "",
                   {},
                   21,
                   "#Error21:Old file already exist."});
  // What may stand under HUM.TMP: a run in place has no use for it and
  // converts, leaving it as it was. (The store that does use it refuses
  // each of these with error 14: tests/files/temp_store_test.cpp.)
  cases.push_back({"HUM.TMP is a FIFO",
                   [](const ScratchDir& dir) { ::mkfifo(dir.file("HUM.TMP").c_str(), 0644); },
                   "",
                   {},
                   0,
                   divider,
                   true});
  cases.push_back({"HUM.TMP links to a private file",
                   [](const ScratchDir& dir) {
                     dir.write("notes.txt", text("secret\n"));
                     symlinkTo(dir, "notes.txt", "HUM.TMP");
                   },
                   "",
                   {},
                   0,
                   divider,
                   true});
  cases.push_back(
      {"HUM.TMP is held by another process", nullptr, "", {"flock", "HUM.TMP"}, 0, divider, true});
  cases.push_back({"HUM.TMP of another user",
                   [](const ScratchDir& dir) {
                     dir.write("HUM.TMP", text("theirs"));
                     ::chmod(dir.file("HUM.TMP").c_str(), 0666);
                     ASSERT_EQ(::chown(dir.file("HUM.TMP").c_str(), 65534, 65534), 0);
                   },
                   "",
                   {},
                   0,
                   divider,
                   true,
                   true});
  cases.push_back({"song.HUM of another user, in a shared folder",
                   [](const ScratchDir& dir) {
                     ::chmod(dir.path().c_str(), 01777);
                     ASSERT_EQ(::chown(dir.file("song.mid").c_str(), 65534, 65534), 0);
                     dir.write("song.HUM", text("theirs"));
                     ::chmod(dir.file("song.HUM").c_str(), 0666);
                   },
                   "", asNobody, 5, denied, false, true});
  // The console.
  cases.push_back({"the console is a full disk", nullptr, ">/dev/full", {}, ENOSPC, ""});
  cases.push_back({"the console is appended to the input", nullptr, ">>song.mid", {}, 5, ""});
  cases.push_back({"the console is appended to song.HUM",
                   [](const ScratchDir& dir) { dir.write("song.HUM", {}); },
                   ">>song.HUM",
                   {},
                   5,
                   ""});
  return cases;
}

// The console writes to a file named after another on the command line:
// no text of the file in front reaches it, and it is refused, as the one
// file of a run is, with and without jobs, in place and elsewhere.
// A later name may leave out its extension (later reads later.MID).
TEST(Hostile, TheConsoleOfAnEarlierFileNeverReachesALaterInput) {
  const struct {
    const char* file;
    const char* given;
  } names[] = {{"later.mid", "later.mid"}, {"later.MID", "later"}};
  for (const auto& name : names) {
    for (const char* redirection : {">>", "1<>", "2>>"}) {
      for (const char* mode : {"", "--jobs=2", "--output-dir=out"}) {
        SCOPED_TRACE(std::string(redirection) + name.file + " " + mode);
        ScratchDir dir;
        dir.write("first.mid", song());
        dir.write(name.file, song());
        std::vector<std::string> arguments = {"-S1"};
        if (*mode != '\0') arguments.push_back(mode);
        arguments.insert(arguments.end(), {"first.mid", name.given});
        // Standard error goes where standard output goes unless it is the
        // one named.
        const std::string named = std::string(redirection) + name.file;
        const std::string both = named.starts_with("2") ? named : named + " 2>&1";
        const RunOutput run = dir.run(arguments, shellWith(both));
        EXPECT_EQ(run.status, 5) << run.out;
        EXPECT_EQ(dir.read(name.file), song());
        EXPECT_FALSE(dir.exists("later.OLD"));
        const bool inPlace = std::string(mode).find("output") == std::string::npos;
        EXPECT_TRUE(dir.exists(inPlace ? "first.OLD" : "out/first.mid"));
      }
    }
  }
}

// The console appends to a result name of the run that stands already, a
// later input's or a later variant's: no text of the results in front of it
// reaches it, and it is left as it was (error 5, as without --force).
TEST(Hostile, TheConsoleOfAnEarlierResultNeverReachesALaterOne) {
  const struct {
    std::vector<std::string> arguments;
    const char* console;
  } rows[] = {
      {{"--output-dir=out", "first.mid", "later.mid"}, "out/later.mid"},
      {{"--output-dir=out", "--jobs=2", "first.mid", "later.mid"}, "out/later.mid"},
      {{"--output-dir=out", "--variants=2", "first.mid"}, "out/first.2.mid"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.console + std::string(" ") + row.arguments[1]);
    ScratchDir dir;
    dir.write("first.mid", song());
    dir.write("later.mid", song());
    std::filesystem::create_directory(dir.path() / "out");
    dir.write(row.console, {});
    std::vector<std::string> arguments = {"-S1"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const RunOutput run = dir.run(arguments, shellWith(">>" + std::string(row.console) + " 2>&1"));
    EXPECT_EQ(run.status, 5) << run.out;
    EXPECT_EQ(dir.read(row.console), Bytes{});
    EXPECT_EQ(dir.read("first.mid"), song());
  }
}

TEST(Hostile, EveryCaseKeepsEveryFileAndTheConsoleOutOfThem) {
  for (const Hostile& c : hostileCases()) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;
    if (c.before == asNobody && !canRunAsNobody()) {
      std::printf("skipped, no unprivileged user can run the binary: %s\n", c.what.c_str());
      continue;
    }
    ScratchDir dir;
    dir.write("song.mid", song());
    if (c.arrange) c.arrange(dir);
    const Snapshot before = snapshot(dir);
    const RunOutput run = dir.run({"-S1", "song.mid"}, shellWith(c.redirections, c.before));
    EXPECT_EQ(run.status, c.status) << run.out;
    if (!c.lastLine.empty()) {
      EXPECT_TRUE(run.out.ends_with(c.lastLine + "\n")) << run.out;
    } else {
      EXPECT_EQ(run.out, "");
    }
    const Snapshot after = snapshot(dir);
    for (const auto& [name, entry] : before) {
      SCOPED_TRACE(name);
      if (c.converted && name == "song.mid") {
        ASSERT_TRUE(after.count("song.OLD"));
        EXPECT_TRUE(after.at("song.OLD") == entry) << "the input under its OLD name";
        ASSERT_TRUE(after.count("song.mid"));
        EXPECT_EQ(after.at("song.mid").kind, 'f');
      } else if (c.converted && name == "song.HUM") {
        EXPECT_FALSE(after.count(name)) << "the stale result became the result";
      } else {
        ASSERT_TRUE(after.count(name)) << "gone";
        EXPECT_TRUE(after.at(name) == entry) << "changed";
      }
    }
    if (!c.converted && !before.count("song.OLD")) {
      EXPECT_FALSE(after.count("song.OLD"));
    }
    for (const auto& [name, entry] : after) {
      EXPECT_FALSE(holdsConsoleText(entry.bytes)) << name;
      if (c.converted && name == "song.mid") {
        EXPECT_NE(entry.bytes, song());
      }
    }
    if (c.converted && before.at("song.mid").kind == 'l') {
      EXPECT_EQ(dir.read("real.mid"), song()) << "the link's target is not touched";
    }
  }
}

// The result takes the input's permission bits, without the set-ID and
// sticky bits, and, when root converts a user's file, the user's owner and
// group, each of them also where it alone differs from the run's own.
TEST(Hostile, TheResultTakesTheOwnerAndTheModeWithoutSetIdBits) {
  const bool root = ::geteuid() == 0;
  const uid_t self = ::geteuid();
  const gid_t group = ::getegid();
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
    mode_t expected;
  };
  std::vector<Case> cases = {
      {06755, self, group, 0755}, {0600, self, group, 0600}, {01644, self, group, 0644}};
  if (root) {
    cases.push_back({06640, 65534, 65534, 0640});
    cases.push_back({0600, self, 65534, 0600});
    cases.push_back({0600, 65534, group, 0600});
  }
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("song.mid", song());
    if (root) {
      ASSERT_EQ(::chown(dir.file("song.mid").c_str(), c.owner, c.group), 0);
    }
    ASSERT_EQ(::chmod(dir.file("song.mid").c_str(), c.mode), 0);
    const RunOutput run = dir.run({"-S1", "song.mid"});
    ASSERT_EQ(run.status, 0) << run.out;
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("song.mid").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected) << std::oct << c.mode;
    if (root) {
      EXPECT_EQ(info.st_uid, c.owner) << std::oct << c.mode;
      EXPECT_EQ(info.st_gid, c.group) << std::oct << c.mode;
    }
  }
}

// The result takes the input's extended attributes: a user's own, and an
// access control list, whose entries (a user of its own, the group's rights
// below those of its mask) the permission bits alone would lose or widen.
TEST(Hostile, TheResultTakesTheExtendedAttributesAndTheAccessList) {
  ScratchDir dir;
  dir.write("song.mid", song());
  const std::string path = dir.file("song.mid");
  const std::string comment = "take 3";
  // Owner rw, user 1234 rw, group r, mask rw, others r: the version 2
  // entries of the kernel's form, in the order it keeps them.
  const auto entry = [](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    std::string bytes;
    for (const std::uint32_t part : {std::uint32_t{tag}, std::uint32_t{permissions}})
      bytes.append({static_cast<char>(part & 0xFFu), static_cast<char>(part >> 8u)});
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(id >> shift));
    return bytes;
  };
  std::string list = std::string("\x02\0\0\0", 4);
  for (const std::string& e : {entry(1, 6, ~0u), entry(2, 6, 1234), entry(4, 4, ~0u),
                               entry(16, 6, ~0u), entry(32, 4, ~0u)})
    list += e;
  if (::setxattr(path.c_str(), "user.comment", comment.data(), comment.size(), 0) != 0 ||
      ::setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
    GTEST_SKIP() << "no extended attributes or access lists here";
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const RunOutput run = dir.run({"-S1", "song.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(dir.read("song.mid"), song());
  const auto attribute = [](const std::string& file, const char* name) {
    std::string value(256, '\0');
    const ssize_t size = ::getxattr(file.c_str(), name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return value;
  };
  EXPECT_EQ(attribute(path, "user.comment"), comment);
  EXPECT_EQ(attribute(path, "system.posix_acl_access"), list);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
}

// A title and a copyright that would clear the screen and print a line of
// their own are shown with their control bytes as "?"; Shift-JIS bytes
// stay. Only the first 255 bytes of a long title are shown.
TEST(Hostile, TextFromTheFileCannotSteerTheTerminal) {
  const std::string title = "Tune\x1b[2J\r\nRuntime error 005 at x.\x7f\x07";
  const std::string copyright = "\x83\x65\x83\x58\x83\x67\t(c)";
  ScratchDir dir;
  dir.write("song.mid", smfFile(1, 96,
                                {meta(0, 0x01, text(title)) + meta(0, 0x02, text(copyright)) +
                                 hex("00 90 3C 40 60 80 3C 40") + endOfTrack()}));
  dir.write("long.mid", smfFile(0, 96, {meta(0, 0x01, Bytes(300, 'a')) + endOfTrack()}));
  const RunOutput run = dir.run({"-S1", "song.mid", "long.mid"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("   Title:Tune?[2J??Runtime error 005 at x.??\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("   Copyright:\x83\x65\x83\x58\x83\x67?(c)\n"), std::string::npos);
  EXPECT_NE(run.out.find("   Title:" + std::string(255, 'a') + "\n"), std::string::npos);
  // The banner's colour is the only escape sequence on the console.
  EXPECT_EQ(run.out.find('\x1b', run.out.find("ver 0.75")), std::string::npos);
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs at once on one file, from its own directory (song.mid) and from
// others (../m/song.mid), each with a seed of its own and started a little
// apart: one converts it, exactly as its seed alone gives; every other
// stops with an error line, and the original is whole under one of its
// two names.
TEST(Hostile, RunsAtOnceOnOneFileLeaveOneResultAndTheOriginal) {
  const Bytes original = notePairFile(4, 500 * 1024);
  const int delays[] = {0, 3, 1, 9, 0, 14, 5, 22};
  for (const int count : {2, 8}) {
    SCOPED_TRACE(std::to_string(count) + " runs");
    std::vector<Bytes> alone(count);
    for (int i = 0; i < count; ++i) {
      ScratchDir solo;
      solo.write("song.mid", original);
      ASSERT_EQ(solo.run({"-S" + std::to_string(100 + i), "song.mid"}).status, 0);
      alone[i] = readFile(solo.file("song.mid"));
    }
    for (int round = 0; round < 2; ++round) {
      ScratchDir root;
      std::filesystem::create_directory(root.path() / "m");
      writeFile(root.file("m/song.mid"), original);
      std::vector<RunOutput> runs(count);
      std::vector<std::thread> threads;
      for (int i = 0; i < count; ++i) {
        const bool here = (i + round) % 2 == 0;
        const std::string where = here ? "m" : runFolder(i);
        if (!here) std::filesystem::create_directory(root.path() / where);
        threads.emplace_back([&, i, where, here] {
          std::this_thread::sleep_for(std::chrono::milliseconds(delays[i] * (round + 1)));
          runs[i] = root.run({"-S" + std::to_string(100 + i), here ? "song.mid" : "../m/song.mid"},
                             {"bash", "-c", "cd \"" + where + "\" && exec \"$0\" \"$@\""});
        });
      }
      for (std::thread& thread : threads) thread.join();
      int converted = 0;
      for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        if (runs[i].status == 0) {
          ++converted;
          EXPECT_EQ(readFile(root.file("m/song.mid")), alone[i]);
        } else {
          const std::string& out = runs[i].out;
          const std::size_t last = out.rfind('\n', out.size() - 2);
          const std::string line = out.substr(last + 1);
          EXPECT_TRUE(line.starts_with("#Error") || line.starts_with("Runtime error ")) << out;
        }
      }
      EXPECT_EQ(converted, 1);
      EXPECT_EQ(readFile(root.file("m/song.OLD")), original);
    }
  }
}

// a.mid and a.MID share a.HUM (and a.OLD): converted at the same time,
// from two directories so that HUM.TMP does not already keep them apart,
// one converts exactly as it would alone and the other stops, its input
// untouched.
TEST(Hostile, TwoInputsThatShareOneResultNameNeverMix) {
  Bytes inputs[2] = {notePairFile(3, 400 * 1024), notePairFile(2, 600 * 1024)};
  const char* names[2] = {"a.mid", "a.MID"};
  Bytes alone[2];
  for (int i = 0; i < 2; ++i) {
    ScratchDir solo;
    solo.write(names[i], inputs[i]);
    ASSERT_EQ(solo.run({"-S7", names[i]}).status, 0);
    alone[i] = readFile(solo.file(names[i]));
  }
  for (int round = 0; round < 3; ++round) {
    ScratchDir root;
    std::filesystem::create_directory(root.path() / "m");
    for (int i = 0; i < 2; ++i) {
      writeFile(root.file(std::string("m/") + names[i]), inputs[i]);
      std::filesystem::create_directory(root.path() / runFolder(i));
    }
    RunOutput runs[2];
    std::thread other([&] {
      runs[1] = root.run({"-S7", std::string("../m/") + names[1]},
                         {"bash", "-c", "cd d1 && exec \"$0\" \"$@\""});
    });
    runs[0] = root.run({"-S7", std::string("../m/") + names[0]},
                       {"bash", "-c", "cd d0 && exec \"$0\" \"$@\""});
    other.join();
    int converted = 0;
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(names[i]);
      if (runs[i].status == 0) {
        ++converted;
        EXPECT_EQ(readFile(root.file(std::string("m/") + names[i])), alone[i]);
        EXPECT_EQ(readFile(root.file("m/a.OLD")), inputs[i]);
      } else {
        EXPECT_EQ(readFile(root.file(std::string("m/") + names[i])), inputs[i]) << runs[i].out;
      }
    }
    EXPECT_EQ(converted, 1);
  }
}

// A disk that fills up while the temporary file or the result is written:
// a tmpfs of its own, too small for what the run writes, in a mount
// namespace of the test's. The run stops with error 028 and the input is
// whole under its name; where the disk is large enough it converts.
TEST(Hostile, AFullDiskStopsTheRunAndKeepsTheInput) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  const Bytes original = notePairFile(2, 200 * 1024);
  for (const int kilobytes : {420, 560, 700, 1200}) {
    SCOPED_TRACE(std::to_string(kilobytes) + " KiB");
    ScratchDir dir;
    dir.write("song.mid", original);
    std::filesystem::create_directory(dir.path() / "disk");
    std::filesystem::create_directory(dir.path() / "after");
    const RunOutput run = dir.run(
        {"-S1", "song.mid"},
        {"unshare", "-m", "bash", "-c",
         "mount -t tmpfs -o size=" + std::to_string(kilobytes) +
             "k tmpfs disk || exit 126; cp song.mid disk/ && cd disk || exit 126; \"$0\" \"$@\"; "
             "s=$?; cp -a . ../after/; exit $s"});
    if (run.status == 126) GTEST_SKIP() << "no mount namespace here";
    if (run.status == 0) {
      EXPECT_EQ(readFile(dir.file("after/song.OLD")), original);
      continue;
    }
    EXPECT_EQ(run.status, ENOSPC) << run.out;
    EXPECT_NE(run.out.find("Runtime error 028 at writing "), std::string::npos) << run.out;
    EXPECT_EQ(readFile(dir.file("after/song.mid")), original);
    EXPECT_FALSE(std::filesystem::exists(dir.file("after/song.OLD")));
  }
}

#ifndef HUM_SANITIZED
// One meta event of 96 MiB is copied through in pieces: the run's peak
// memory stays that of any small file.
TEST(Hostile, A96MiBMetaEventTakesNoMoreMemoryThanASmallFile) {
  ScratchDir dir;
  const std::uint32_t length = 96u << 20;
  {
    const Bytes head = vlq(0) + hex("FF 7F") + vlq(length);
    const Bytes tail = endOfTrack(1);
    std::ofstream out(dir.file("big.mid"), std::ios::binary);
    const Bytes start = header(0, 1, 96) + text("MTrk") +
                        be32(static_cast<std::uint32_t>(head.size() + length + tail.size())) + head;
    out.write(reinterpret_cast<const char*>(start.data()),
              static_cast<std::streamsize>(start.size()));
    const std::string block(1 << 20, '\x55');
    for (std::uint32_t i = 0; i < (length >> 20); ++i) out.write(block.data(), block.size());
    out.write(reinterpret_cast<const char*>(tail.data()),
              static_cast<std::streamsize>(tail.size()));
  }
  // The run is measured from a small process of its own: a child forked
  // from this test would count the test's pages in its peak.
  const RunOutput run = dir.run({"-S1", "big.mid"}, {HUM_PEAK_MEMORY});
  ASSERT_EQ(run.status, 0) << run.out;
  const long peakKiB = peakKiBOf(run);
  EXPECT_LE(peakKiB, 4 * 1024) << "KiB";
  RecordProperty("peakKiB", static_cast<int>(peakKiB));
  EXPECT_EQ(std::filesystem::file_size(dir.file("big.mid")),
            std::filesystem::file_size(dir.file("big.OLD")) + 30);
}
#endif

}  // namespace
}  // namespace hum::testing
