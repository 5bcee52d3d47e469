// Tests of the snapshot writer, each in a fresh temporary working directory
// that holds the output folder.
#include "snapshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

static const fs::path folder = "C:/TARNVELD_STUDY/tmpDataFolder";

/// The bytes a list holds, as its file would get them.
static std::string joined(const table_bytes &table) {
  std::string all;
  for (const std::string &block : table)
    all += block;
  return all;
}

class SnapshotTest : public testing::Test {
protected:
  void SetUp() override {
    home_ = fs::current_path();
    char tmpl[] = "/tmp/snapshot_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    fs::create_directories(folder);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  /// Runs write_snapshot, capturing what it prints on both streams.
  snapshot_result write(table_bytes &table, std::int32_t &counter) {
    CaptureStdout();
    CaptureStderr();
    snapshot_result result = write_snapshot(table, counter);
    out_ = GetCapturedStdout();
    err_ = GetCapturedStderr();
    return result;
  }

  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path home_, dir_;
  std::string out_, err_;
};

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
    want += l + "\n";
  want += "before\n";
  EXPECT_EQ(read(snapshot_path(1)), want);
  EXPECT_EQ(out_, snapshot_path(1) + "\n");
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
  EXPECT_EQ(out_, snapshot_path(1) + "\n");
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
  EXPECT_EQ(printed, snapshot_path(9999) + "\n" + snapshot_path(10000) + "\n" +
                         snapshot_path(1) + "\n");
  EXPECT_EQ(read(snapshot_path(10000)), "row 1\n");
  EXPECT_EQ(read(snapshot_path(1)), "row 2\n");
  EXPECT_EQ(counter, 1);
}

// Each fault makes one number fail; its rows must go into the next file.
TEST_F(SnapshotTest, FailedFileKeepsLinesForTheNext) {
  struct Fault {
    const char *name;
    void (*make)();
    void (*mend)();
  };
  const Fault faults[] = {
      {"missing folder", [] { fs::remove_all(folder); },
       [] { fs::create_directories(folder); }},
      {"directory at the name", [] { fs::create_directory(snapshot_path(1)); },
       [] {}},
      {"full device", [] { fs::create_symlink("/dev/full", snapshot_path(1)); },
       [] {}},
  };
  for (const Fault &f : faults) {
    SCOPED_TRACE(f.name);
    f.make();
    table_bytes table;
    append_row(table, "kept", 4);
    std::int32_t counter = 0;
    EXPECT_EQ(write(table, counter), snapshot_result::file_failed);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_.rfind("snapcap: " + snapshot_path(1) + ": ", 0), 0u) << err_;
    EXPECT_EQ(joined(table), "kept\n");
    EXPECT_EQ(counter, 1);
    EXPECT_FALSE(fs::is_symlink(snapshot_path(1))) << "incomplete file left";

    f.mend();
    append_row(table, "next", 4);
    EXPECT_EQ(write(table, counter), snapshot_result::written);
    EXPECT_EQ(out_, snapshot_path(2) + "\n");
    EXPECT_EQ(read(snapshot_path(2)), "kept\nnext\n");
    fs::remove_all(snapshot_path(1));
    fs::remove_all(snapshot_path(2));
  }
}

TEST_F(SnapshotTest, ClosedStandardOutputEndsTheRun) {
  table_bytes table;
  append_row(table, "row", 3);
  std::int32_t counter = 0;
  CaptureStderr();
  int saved = dup(1);
  close(1);
  snapshot_result result = write_snapshot(table, counter);
  err_ = GetCapturedStderr();
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(result, snapshot_result::output_lost);
  EXPECT_EQ(err_.rfind("snapcap: standard output: ", 0), 0u) << err_;
  EXPECT_EQ(read(snapshot_path(1)), "row\n") << "the file itself is complete";
}
