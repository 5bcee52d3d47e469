#include "snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform.h"

// A table starts in a block of 1 MiB; past that it grows in blocks of
// 8 MiB, on huge pages where the system has them.
static const std::size_t first_block_size = std::size_t(1) << 20;
static const std::size_t big_block_size = std::size_t(8) << 20;

// Files are written in pieces no bigger than this: the page cache takes
// pipe-sized writes far more cheaply than multi-megabyte ones.
static const std::size_t write_piece = std::size_t(128) << 10;

void report(const std::string &what, int err) {
  std::fprintf(stderr, "snapcap: %s: %s\n", what.c_str(), std::strerror(err));
}

void append_bytes(table_bytes &table, const char *bytes, std::size_t size) {
  while (size > 0) {
    if (table.empty() || table.back().size() == table.back().capacity()) {
      // Small tables stay on ordinary pages; a big one faults far less
      // often on huge pages.
      bool first = table.empty();
      table.emplace_back();
      table.back().reserve(first ? first_block_size : big_block_size);
      if (!first)
        platform::advise_huge_pages(&table.back()[0], table.back().capacity());
    }
    std::string &block = table.back();
    std::size_t n = std::min(size, block.capacity() - block.size());
    block.append(bytes, n);
    bytes += n;
    size -= n;
  }
}

void append_row(table_bytes &table, const char *row, std::size_t size) {
  if (const void *nul = std::memchr(row, '\0', size))
    size = static_cast<std::size_t>(static_cast<const char *>(nul) - row);
  append_bytes(table, row, size);
  append_bytes(table, platform::line_end, platform::line_end_size);
}

std::string snapshot_path(std::int32_t counter) {
  char number[10];
  std::snprintf(number, sizeof number, "%08d", static_cast<int>(counter % 10000));
  return std::string(output_prefix) + number + ".txt";
}

/// Writes every byte of table to fd, in pieces; false with errno set.
static bool write_table(int fd, const table_bytes &table) {
  for (const std::string &block : table)
    for (std::size_t at = 0; at < block.size(); at += write_piece)
      if (!platform::write_all(fd, block.data() + at, std::min(write_piece, block.size() - at)))
        return false;
  return true;
}

/// Makes the file at path hold exactly the bytes of table. An old file
/// there is written over and then cut to size rather than truncated
/// first, which costs ext4 a synchronous discard. On failure reports why,
/// removes the incomplete file and returns false.
static bool write_file(const std::string &path, const table_bytes &table) {
  int fd = platform::open_for_writing(path.c_str());
  if (fd < 0) {
    report(path, errno);
    return false;
  }
  std::uint64_t size = 0;
  for (const std::string &block : table)
    size += block.size();
  bool written = write_table(fd, table) && platform::cut_to(fd, size) == 0;
  int err = errno;
  if (platform::close_fd(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (written)
    return true;
  report(path, err);
  if (std::remove(path.c_str()) != 0)
    report(path, errno);
  return false;
}

snapshot_result write_snapshot(table_bytes &table, std::int32_t &snapshot_counter) {
  // Kept within 1..10000 so that it never overflows; the number it gives
  // still runs 00000001 ... 00009999, 00000000, 00000001.
  snapshot_counter = snapshot_counter % 10000 + 1;
  std::string path = snapshot_path(snapshot_counter);
  if (!write_file(path, table))
    return snapshot_result::file_failed;
  table_bytes().swap(table);
  std::string record = path + platform::line_end;
  if (!platform::write_all(1, record.data(), record.size())) {
    report("standard output", errno);
    return snapshot_result::output_lost;
  }
  return snapshot_result::written;
}
