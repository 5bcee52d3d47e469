// snapcap: cuts the repeating table on standard input into one numbered
// snapshot file per table and prints each file's path once it is complete.
#include <cstring>
#include <new>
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

/// The end of the line that ends at the newline nl: on Windows the CR of
/// a CR LF belongs to the line end.
static const char *line_stop(const char *line, const char *nl) {
  return platform::crlf && nl > line && nl[-1] == '\r' ? nl - 1 : nl;
}

/// Acts on one complete line; false when standard output is gone.
static bool take_line(capture_state &state, const char *line, std::size_t size) {
  switch (classify(line, size)) {
  case line_kind::header:
    state.collecting = false;
    return write_snapshot(state.table, state.snapshot_counter) != snapshot_result::output_lost;
  case line_kind::separator:
    state.collecting = true;
    break;
  case line_kind::data:
    if (state.collecting)
      append_row(state.table, line, size);
    break;
  }
  return true;
}

/// Adds bytes to the line that a read cut off. Of a line that will not be
/// collected only its first three bytes are kept: they are all its kind
/// needs, and a huge dropped line then costs no memory.
static void carry(std::string &partial, const capture_state &state, const char *p,
                  const char *end) {
  partial.append(p, end);
  if (partial.size() > 3 &&
      !(state.collecting && classify(partial.data(), 3) == line_kind::data))
    partial.resize(3);
}

/// Reads standard input to its end, acting on every line; false when the
/// run must end with status 1 (a read error, or standard output gone).
static bool capture(capture_state &state) {
  std::string partial; // the start of a line that a read cut off
  static char buf[1 << 17];

  bool input_ok = true;

  // Each read takes whatever is waiting, so a header is acted on as soon
  // as it arrives, however little follows it.
  for (;;) {
    long n = platform::read_some(0, buf, sizeof buf);
    if (n == 0)
      break;
    if (n < 0) {
      // What was collected is still written; the run failed all the same.
      report("standard input", errno);
      input_ok = false;
      break;
    }
    const char *p = buf;
    const char *end = buf + n;

    // The first newline may end the line that the last read cut off.
    if (!partial.empty()) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', n));
      if (!nl) {
        carry(partial, state, p, end);
        continue;
      }
      carry(partial, state, p, nl);
      // A lone CR left by the last read may be this line end's.
      const char *line = partial.data();
      if (!take_line(state, line, line_stop(line, line + partial.size()) - line))
        return false;
      std::string().swap(partial);
      p = nl + 1;
    }

    // Where lines end in LF both here and in the files and no NUL needs
    // cutting, a run of collected rows (from run to p) is stored as it
    // stands, in one copy.
    const bool verbatim = !platform::crlf && !std::memchr(p, '\0', end - p);
    const char *run = p;
    for (const char *nl; (nl = static_cast<const char *>(std::memchr(p, '\n', end - p)));
         p = nl + 1) {
      if (verbatim && state.collecting && classify(p, nl - p) == line_kind::data)
        continue;
      append_bytes(state.table, run, p - run);
      run = nl + 1;
      if (!take_line(state, p, line_stop(p, nl) - p))
        return false;
    }
    append_bytes(state.table, run, p - run);
    carry(partial, state, p, end);
  }

  // The stream has ended: a last line without a newline still counts, CR
  // and all, and whatever is collected goes into one last snapshot.
  if (!partial.empty() && !take_line(state, partial.data(), partial.size()))
    return false;
  if (!state.table.empty() &&
      write_snapshot(state.table, state.snapshot_counter) == snapshot_result::output_lost)
    return false;
  return input_ok;
}

int main() {
  platform::init();
  platform::widen_input_pipe();
  capture_state state;
  try {
    if (!capture(state))
      return 1;
  } catch (const std::bad_alloc &) {
    report("memory", ENOMEM);
    return 1;
  }
  // Rows left over could not be written anywhere.
  return state.table.empty() ? 0 : 1;
}
