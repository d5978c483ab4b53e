// The error codes and the system numbers they stand for, and the stops
// that end a run with them.
#include "vocabulary/stop.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ErrorCode, SystemNumbersMapOntoTheTable) {
  const struct {
    int number;
    int code;
  } rows[] = {{0, 0},      {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},
              {EACCES, 5}, {EPERM, 5},  {EROFS, 5},   {EISDIR, 5}, {ETXTBSY, 5},
              {EIO, 7},    {ELOOP, 1},  {ENOSPC, 6},  {EDQUOT, 6}, {ENAMETOOLONG, 1}};
  for (const auto& row : rows)
    EXPECT_EQ(hum::exitStatusOf(hum::errorCodeOf(row.number)), row.code) << row.number;
}

// An open as the platform reports it: a missing directory makes a missing
// file 3, a refusal is 5 whatever the number behind it, an open file 0.
TEST(ErrorCode, OpenResultsMapOntoTheTable) {
  using hum::platform::OpenResult;
  const struct {
    OpenResult opened;
    int code;
  } rows[] = {
      {{3, 0, false, false}, 0},
      {{hum::platform::noFile, ENOENT, false, false}, 2},
      {{hum::platform::noFile, ENOENT, true, false}, 3},
      {{hum::platform::noFile, EWOULDBLOCK, false, true}, 5},
      {{hum::platform::noFile, ELOOP, false, true}, 5},
      {{hum::platform::noFile, ELOOP, false, false}, 1},
      {{hum::platform::noFile, EIO, false, false}, 7},
      {{hum::platform::noFile, 0, false, false}, 1},
  };
  for (const auto& row : rows)
    EXPECT_EQ(hum::exitStatusOf(hum::errorCodeOf(row.opened)), row.code)
        << row.opened.systemNumber << " " << row.opened.refused;
}

// A stop throws what it stands for and prints nothing itself.
TEST(ErrorStop, ThrowsTheFailureItNames) {
  try {
    hum::stopWithError(hum::ErrorCode::oldFileExists);
    ADD_FAILURE() << "the stop returned";
  } catch (const hum::Failure& failure) {
    EXPECT_EQ(failure.code, hum::ErrorCode::oldFileExists);
    EXPECT_FALSE(failure.isRuntimeError());
    EXPECT_EQ(failure.exitStatus(), 21);
  }
  try {
    hum::stopWithRuntimeError(ENOSPC, "writing song.HUM");
    ADD_FAILURE() << "the stop returned";
  } catch (const hum::Failure& failure) {
    EXPECT_TRUE(failure.isRuntimeError());
    EXPECT_EQ(failure.location, "writing song.HUM");
    EXPECT_EQ(failure.exitStatus(), ENOSPC);
  }
}

}  // namespace
