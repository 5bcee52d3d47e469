// Tests of the snapshot writer, each in a fresh temporary working directory.
// On Linux that directory holds the output folder; on Windows the folder is
// the real C:/TARNVELD_STUDY/tmpDataFolder, which each test makes only where
// C:/TARNVELD_STUDY is missing and removes again (see SetUp).
#include "snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

// The few C run-time names the tests need that differ on Windows.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace os {
const std::string eol = "\r\n";
inline int dup(int fd) { return _dup(fd); }
inline int dup2(int fd, int to) { return _dup2(fd, to); }
inline int close(int fd) { return _close(fd); }
/// Opens a new file to stand in for a standard stream, in text mode or not
/// as snapcap has that stream: the mode goes with the descriptor.
inline int create(const char *path, bool text) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | (text ? _O_TEXT : _O_BINARY),
               _S_IREAD | _S_IWRITE);
}
/// Holds path open as another program would, letting others share it only
/// as share (_SH_DENYRW, _SH_DENYWR) allows; -1 on error.
inline int hold(const char *path, int share) {
  int fd = -1;
  _sopen_s(&fd, path, _O_RDWR | _O_CREAT | _O_BINARY, share, _S_IREAD | _S_IWRITE);
  return fd;
}
} // namespace os
#else
#include <fcntl.h>
#include <unistd.h>

namespace os {
const std::string eol = "\n";
using ::close;
using ::dup;
using ::dup2;
inline int create(const char *path, bool) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}
} // namespace os
#endif

namespace fs = std::filesystem;

static const fs::path study = "C:/TARNVELD_STUDY";
static const fs::path folder = study / "tmpDataFolder";

/// The bytes a list holds, as its file would get them.
static std::string joined(const table_bytes &table) {
  std::string all;
  for (const std::string &block : table)
    all += block;
  return all;
}

/// Sends what is written to one standard stream into a file while it lives.
class Capture {
public:
  /// text: whether snapcap has the stream in text mode (on Windows,
  /// standard error is; standard output is put in binary mode).
  Capture(int fd, const fs::path &file, bool text) : fd_(fd), file_(file) {
    std::fflush(nullptr);
    saved_ = os::dup(fd);
    int to = os::create(file.string().c_str(), text);
    os::dup2(to, fd);
    os::close(to);
  }
  /// Puts the stream back and returns every byte written to it.
  std::string take() {
    std::fflush(nullptr);
    os::dup2(saved_, fd_);
    os::close(saved_);
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  int fd_, saved_;
  fs::path file_;
};

class SnapshotTest : public testing::Test {
protected:
  void SetUp() override {
    home_ = fs::current_path();
    std::random_device random;
    do
      dir_ = fs::temp_directory_path() / ("snapshot_test." + std::to_string(random()));
    while (!fs::create_directory(dir_));
    fs::current_path(dir_);
    // On Windows C:/TARNVELD_STUDY is absolute: a user's real folder,
    // perhaps with the study's output in it. It is never touched when it
    // is there already; only one that a test here made and could not
    // remove fails the test instead, since every later one would skip.
    if (fs::exists(fs::symlink_status(study))) {
      ASSERT_FALSE(left_behind) << study.string() << " was left behind by an earlier test";
      GTEST_SKIP() << study.string() << " already exists; the tests use that folder and "
                   << "never touch one they did not make";
    }
    fs::create_directories(folder);
    made_study_ = left_behind = true;
  }
  void TearDown() override {
    if (made_study_) {
      fs::remove_all(study);
      left_behind = false;
    }
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  /// Runs write_snapshot, capturing what it prints on both streams.
  snapshot_result write(table_bytes &table, std::int32_t &counter) {
    Capture out(1, dir_ / "stdout", false), err(2, dir_ / "stderr", true);
    snapshot_result result = write_snapshot(table, counter);
    out_ = out.take();
    err_ = err.take();
    return result;
  }

  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  /// Whether err is one line reporting a failure of path.
  static testing::AssertionResult reports(const std::string &err, const std::string &what) {
    const std::string start = "snapcap: " + what + ": ";
    if (err.rfind(start, 0) == 0 && err.size() > start.size() + os::eol.size() &&
        err.find('\n') == err.size() - 1 &&
        err.compare(err.size() - os::eol.size(), os::eol.size(), os::eol) == 0)
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not one report of " << what << ": " << err;
  }

  static bool left_behind;
  bool made_study_ = false;
  fs::path home_, dir_;
  std::string out_, err_;
};

bool SnapshotTest::left_behind = false;

TEST_F(SnapshotTest, PathIsFixedPrefixAndEightDigits) {
  EXPECT_EQ(snapshot_path(1), "C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-00000001.txt");
  EXPECT_EQ(snapshot_path(1).size(), 54u);
  EXPECT_EQ(snapshot_path(10000), "C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-00000000.txt");
}

TEST_F(SnapshotTest, WritesEachLineWholeAndPrintsPathAfter) {
  const std::string long_line(5 << 20, 'x');
  const std::string lines_in[] = {"row 1", "", "100% %08d %s %n", std::string(255, 'a'),
                                  std::string(256, 'b'), long_line};
  table_bytes table;
  for (const std::string &l : lines_in)
    append_row(table, l.data(), l.size());
  const char with_nul[] = "before\0after";
  append_row(table, with_nul, sizeof with_nul - 1);

  std::int32_t counter = 0;
  EXPECT_EQ(write(table, counter), snapshot_result::written);

  std::string want;
  for (const std::string &l : lines_in)
    want += l + os::eol;
  want += "before" + os::eol;
  EXPECT_EQ(read(snapshot_path(1)), want);
  EXPECT_EQ(out_, snapshot_path(1) + os::eol);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(counter, 1);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.capacity(), 0u) << "memory not released";
}

TEST_F(SnapshotTest, EmptyListGivesEmptyFile) {
  std::ofstream(snapshot_path(1)) << "left over from an earlier run\n";
  table_bytes table;
  std::int32_t counter = 0;
  EXPECT_EQ(write(table, counter), snapshot_result::written);
  EXPECT_TRUE(fs::exists(snapshot_path(1)));
  EXPECT_EQ(fs::file_size(snapshot_path(1)), 0u);
  EXPECT_EQ(out_, snapshot_path(1) + os::eol);
}

TEST_F(SnapshotTest, NumbersWrapAfter9999AndNeverOverflow) {
  std::int32_t counter = 9998;
  std::string printed;
  for (int i = 0; i < 3; ++i) {
    table_bytes table;
    std::string row = "row " + std::to_string(i);
    append_row(table, row.data(), row.size());
    write(table, counter);
    printed += out_;
  }
  EXPECT_EQ(printed, snapshot_path(9999) + os::eol + snapshot_path(10000) + os::eol +
                         snapshot_path(1) + os::eol);
  EXPECT_EQ(read(snapshot_path(10000)), "row 1" + os::eol);
  EXPECT_EQ(read(snapshot_path(1)), "row 2" + os::eol);
  EXPECT_EQ(counter, 1);
}

// Each fault makes one number fail; its rows must go into the next file.
TEST_F(SnapshotTest, FailedFileKeepsLinesForTheNext) {
  const std::string held_bytes = "what a viewer holds" + os::eol;
  int held = -1; // a handle of "another program" on the file
#ifdef _WIN32
  // Makes file 1 and holds it open, letting others share it as share allows.
  auto hold_with = [&](int share) {
    return [&, share] {
      std::ofstream(snapshot_path(1), std::ios::binary) << held_bytes;
      held = os::hold(snapshot_path(1).c_str(), share);
      ASSERT_GE(held, 0);
    };
  };
#endif
  struct Fault {
    const char *name;
    std::function<void()> make, mend;
  };
  const Fault faults[] = {
      {"missing folder", [] { fs::remove_all(folder); },
       [] { fs::create_directories(folder); }},
      {"directory at the name", [] { fs::create_directory(snapshot_path(1)); }, [] {}},
#ifdef _WIN32
      // Held by a program that lets others read it, or nothing at all.
      {"held, sharing nothing", hold_with(_SH_DENYRW), [&] { os::close(held); }},
      {"held, sharing reading only", hold_with(_SH_DENYWR), [&] { os::close(held); }},
#else
      {"full device", [] { fs::create_symlink("/dev/full", snapshot_path(1)); }, [] {}},
#endif
  };
  for (const Fault &f : faults) {
    SCOPED_TRACE(f.name);
    held = -1;
    f.make();
    table_bytes table;
    append_row(table, "kept", 4);
    std::int32_t counter = 0;
    EXPECT_EQ(write(table, counter), snapshot_result::file_failed);
    EXPECT_EQ(out_, "");
    EXPECT_TRUE(reports(err_, snapshot_path(1)));
    EXPECT_EQ(joined(table), "kept" + os::eol);
    EXPECT_EQ(counter, 1);
    EXPECT_FALSE(fs::is_symlink(snapshot_path(1))) << "incomplete file left";

    f.mend();
    if (held >= 0) {
      EXPECT_EQ(read(snapshot_path(1)), held_bytes) << "the held file was changed";
    }
    append_row(table, "next", 4);
    EXPECT_EQ(write(table, counter), snapshot_result::written);
    EXPECT_EQ(out_, snapshot_path(2) + os::eol);
    EXPECT_EQ(read(snapshot_path(2)), "kept" + os::eol + "next" + os::eol);
    fs::remove_all(snapshot_path(1));
    fs::remove_all(snapshot_path(2));
  }
}

TEST_F(SnapshotTest, ClosedStandardOutputEndsTheRun) {
  table_bytes table;
  append_row(table, "row", 3);
  std::int32_t counter = 0;
  Capture err(2, dir_ / "stderr", true);
  int saved = os::dup(1);
  os::close(1);
  snapshot_result result = write_snapshot(table, counter);
  os::dup2(saved, 1);
  os::close(saved);
  err_ = err.take();
  EXPECT_EQ(result, snapshot_result::output_lost);
  EXPECT_TRUE(reports(err_, "standard output"));
  EXPECT_EQ(read(snapshot_path(1)), "row" + os::eol) << "the file itself is complete";
}
