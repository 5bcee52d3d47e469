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

/// The rows collected for the next snapshot, held as that file's bytes:
/// each row up to its first NUL, then the line end. The bytes sit in
/// blocks, so that a growing table is never copied. No rows, no blocks.
using table_bytes = std::vector<std::string>;

/// Everything that lives for the whole run.
struct capture_state {
  bool collecting = false;
  table_bytes table;
  std::int32_t snapshot_counter = 0;
};

/// Prints "snapcap: what: reason" for the error number err on standard error.
void report(const std::string &what, int err);

/// Appends size bytes to table as they stand.
void append_bytes(table_bytes &table, const char *bytes, std::size_t size);

/// Appends one row of size bytes, cut at its first NUL, and a line end.
void append_row(table_bytes &table, const char *row, std::size_t size);

/// Returns the path of snapshot number counter % 10000.
std::string snapshot_path(std::int32_t counter);

/// What became of one snapshot.
enum class snapshot_result {
  written,     ///< file complete, path printed, table emptied
  file_failed, ///< reported; no path printed, table kept for the next
  output_lost, ///< file complete and table emptied, but the path could not
               ///< be printed: standard output is gone
};

/// Counts a snapshot, writes table into its file and prints its path.
/// When written, table is emptied and its memory released; if the file
/// cannot be opened, written, cut to size or closed, the failure goes to
/// standard error, the partial file is removed and table is kept.
snapshot_result write_snapshot(table_bytes &table, std::int32_t &snapshot_counter);

#endif
