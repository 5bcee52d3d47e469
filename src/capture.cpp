// snapcap: cuts the repeating table on standard input into one numbered
// snapshot file per table and prints each file's path once it is complete.
#include <cstring>
#include <string>

#include "platform.h"
#include "snapshot.h"

enum class line_kind { header, separator, data };

/// Sorts a line by its first three bytes.
static line_kind classify(const char *line, std::size_t size) {
  if (size >= 3 && std::memcmp(line, "Hex", 3) == 0)
    return line_kind::header;
  if (size >= 3 && std::memcmp(line, "---", 3) == 0)
    return line_kind::separator;
  return line_kind::data;
}

/// Acts on one complete line; false when the run must end.
static bool take_line(capture_state &state, const char *line, std::size_t size) {
  if (platform::strip_cr && size > 0 && line[size - 1] == '\r')
    --size;
  switch (classify(line, size)) {
  case line_kind::header:
    state.collecting = false;
    return write_snapshot(state.lines, state.snapshot_counter);
  case line_kind::separator:
    state.collecting = true;
    break;
  case line_kind::data:
    if (state.collecting)
      append_line(state.lines, line, size);
    break;
  }
  return true;
}

int main() {
  platform::init();
  capture_state state;
  std::string partial; // the start of a line that a read cut off
  static char buf[1 << 17];
  bool running = true;

  // Each read takes whatever is waiting, so a header is acted on as soon
  // as it arrives, however little follows it.
  while (running) {
    long n = platform::read_some(0, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0)
        report("standard input", errno);
      break;
    }
    const char *p = buf;
    const char *end = buf + n;
    // Where lines end in LF both here and in the files, and no NUL needs
    // cutting, a run of collected lines (from run to p) is stored as it
    // stands, in one copy.
    const bool verbatim = !platform::strip_cr && std::strcmp(platform::line_end, "\n") == 0 &&
                          !std::memchr(buf, '\0', n);
    const char *run = p;
    const char *nl;
    while (running && (nl = static_cast<const char *>(std::memchr(p, '\n', end - p)))) {
      if (!partial.empty()) {
        partial.append(p, nl);
        running = take_line(state, partial.data(), partial.size());
        std::string().swap(partial);
        run = nl + 1;
      } else if (!verbatim || !state.collecting || classify(p, nl - p) != line_kind::data) {
        append_bytes(state.lines, run, p - run);
        running = take_line(state, p, nl - p);
        run = nl + 1;
      }
      p = nl + 1;
    }
    append_bytes(state.lines, run, p - run);
    partial.append(p, end);
  }
  if (!running)
    return 1;

  // The stream has ended: a last line without a newline still counts, and
  // whatever is collected goes into one last snapshot.
  if (!partial.empty() && !take_line(state, partial.data(), partial.size()))
    return 1;
  if (!state.lines.empty() && !write_snapshot(state.lines, state.snapshot_counter))
    return 1;
  return state.lines.empty() ? 0 : 1;
}
