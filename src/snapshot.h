// The capture state and the snapshot writer.
#ifndef SNAPCAP_SNAPSHOT_H
#define SNAPCAP_SNAPSHOT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Where snapshots go: the folder must exist, snapcap never creates it.
/// Without drive letters (Linux) it is relative to the working directory.
constexpr char output_prefix[] = "C:/TARNVELD_STUDY/tmpDataFolder/tmp_ADS_B-";

/// The collected lines, in arrival order, held as the bytes of the next
/// snapshot file: each line up to its first NUL, then the line end. The
/// bytes sit in blocks, so that a growing table is never copied: a first
/// block of first_block_size, then blocks of big_block_size on huge pages
/// where the system has them. An empty list has no blocks.
using line_list = std::vector<std::string>;
constexpr std::size_t first_block_size = std::size_t(1) << 20;
constexpr std::size_t big_block_size = std::size_t(8) << 20;

/// Everything that lives for the whole run.
struct capture_state {
  bool collecting = false;
  line_list lines;
  std::int32_t snapshot_counter = 0;
};

/// Prints "snapcap: what: reason" for the error number err on standard error.
void report(const std::string &what, int err);

/// Appends size bytes to lines as they stand.
void append_bytes(line_list &lines, const char *bytes, std::size_t size);

/// Appends one line of size bytes, cut at its first NUL, and a line end.
void append_line(line_list &lines, const char *line, std::size_t size);

/// Returns the path of snapshot number counter % 10000.
std::string snapshot_path(std::int32_t counter);

/// Counts a snapshot, writes lines into its file and prints its path.
/// On success lines is emptied and its memory released; if the file cannot
/// be opened, written or closed, the failure goes to standard error, the
/// partial file is removed and lines is kept for the next snapshot.
/// Returns false only when standard output can no longer be written.
bool write_snapshot(line_list &lines, std::int32_t &snapshot_counter);

#endif
