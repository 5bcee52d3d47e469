#include "snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform.h"

void report(const std::string &what, int err) {
  std::fprintf(stderr, "snapcap: %s: %s\n", what.c_str(), std::strerror(err));
}

void append_bytes(line_list &lines, const char *bytes, std::size_t size) {
  while (size > 0) {
    if (lines.empty() || lines.back().size() == lines.back().capacity()) {
      // Small tables stay on ordinary pages; a big one faults far less
      // often on huge pages.
      bool first = lines.empty();
      lines.emplace_back();
      lines.back().reserve(first ? first_block_size : big_block_size);
      if (!first)
        platform::advise_huge_pages(&lines.back()[0], lines.back().capacity());
    }
    std::string &block = lines.back();
    std::size_t n = std::min(size, block.capacity() - block.size());
    block.append(bytes, n);
    bytes += n;
    size -= n;
  }
}

void append_line(line_list &lines, const char *line, std::size_t size) {
  if (const void *nul = std::memchr(line, '\0', size))
    size = static_cast<std::size_t>(static_cast<const char *>(nul) - line);
  append_bytes(lines, line, size);
  append_bytes(lines, platform::line_end, sizeof platform::line_end - 1);
}

std::string snapshot_path(std::int32_t counter) {
  char number[10];
  std::snprintf(number, sizeof number, "%08d", static_cast<int>(counter % 10000));
  return std::string(output_prefix) + number + ".txt";
}

/// Writes data into a new file at path. On failure reports why, removes
/// the incomplete file and returns false.
static bool write_file(const std::string &path, const line_list &data) {
  int fd = platform::open_for_writing(path.c_str());
  if (fd < 0) {
    report(path, errno);
    return false;
  }
  bool written = true;
  for (std::size_t i = 0; written && i < data.size(); ++i)
    written = platform::write_all(fd, data[i].data(), data[i].size());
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

bool write_snapshot(line_list &lines, std::int32_t &snapshot_counter) {
  // Kept within 1..10000 so that it never overflows; the number it gives
  // still runs 00000001 ... 00009999, 00000000, 00000001.
  snapshot_counter = snapshot_counter % 10000 + 1;
  std::string path = snapshot_path(snapshot_counter);
  if (!write_file(path, lines))
    return true;
  line_list().swap(lines);
  std::string record = path + platform::line_end;
  if (!platform::write_all(1, record.data(), record.size())) {
    report("standard output", errno);
    return false;
  }
  return true;
}
