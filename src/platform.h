// Everything that differs between Windows and POSIX systems: raw file
// descriptor I/O, the line end and memory and pipe hints. The rest of
// snapcap is plain C++17.
#ifndef SNAPCAP_PLATFORM_H
#define SNAPCAP_PLATFORM_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

/// Windows text ends lines with CR LF: snapcap writes it into files and on
/// standard output, and drops the CR of a CR LF on input.
constexpr bool crlf = true;

/// Puts standard input and output in binary mode: snapcap writes its own
/// line ends, and a Ctrl-Z byte in the input must not read as end of file.
inline void init() {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
}

/// Reads up to size bytes, returning what is there; 0 at end, -1 on error.
inline long read_some(int fd, char *buf, std::size_t size) {
  return _read(fd, buf, static_cast<unsigned>(size));
}

/// Writes up to size bytes once; -1 on error.
inline long write_some(int fd, const char *buf, std::size_t size) {
  const std::size_t chunk = std::size_t(1) << 30;
  return _write(fd, buf, static_cast<unsigned>(size < chunk ? size : chunk));
}

/// Opens path for writing, creating it if missing but keeping what it
/// holds; -1 on error.
inline int open_for_writing(const char *path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}

/// Cuts the file open on fd to size bytes; -1 with errno set on error.
inline int cut_to(int fd, std::uint64_t size) {
  errno_t err = _chsize_s(fd, static_cast<__int64>(size));
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

inline int close_fd(int fd) { return _close(fd); }

/// Asks for huge pages under a big buffer; a no-op where there are none.
inline void advise_huge_pages(void *, std::size_t) {}

/// Asks for a bigger buffer in the pipe on standard input, if it is one.
inline void widen_input_pipe() {}

#else

constexpr bool crlf = false;

inline void init() {}

/// Waits, without a timeout, until fd can be read (or written) again
/// after a call on it would have blocked: a descriptor that some parent
/// left non-blocking is still read and written in full.
inline bool wait_until_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  int n;
  do
    n = poll(&p, 1, -1);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

/// Whether a failed call should be tried again, after waiting if it would
/// have blocked.
inline bool try_again(int fd, short events) {
  if (errno == EINTR)
    return true;
  return (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, events);
}

inline long read_some(int fd, char *buf, std::size_t size) {
  long n;
  do
    n = static_cast<long>(read(fd, buf, size));
  while (n < 0 && try_again(fd, POLLIN));
  return n;
}

inline long write_some(int fd, const char *buf, std::size_t size) {
  long n;
  do
    n = static_cast<long>(write(fd, buf, size));
  while (n < 0 && try_again(fd, POLLOUT));
  return n;
}

inline int open_for_writing(const char *path) {
  return open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

/// A file at a snapshot's name that is no regular file (a link to a
/// device, say) cannot be cut; as with truncating on open, that is fine.
inline int cut_to(int fd, std::uint64_t size) {
  if (ftruncate(fd, static_cast<off_t>(size)) == 0 || errno == EINVAL)
    return 0;
  return -1;
}

inline int close_fd(int fd) { return close(fd); }

inline void advise_huge_pages(void *buf, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole, aligned huge pages inside the buffer can be asked for.
  const std::uintptr_t huge = std::uintptr_t(2) << 20;
  std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(buf) + huge - 1) & ~(huge - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(buf) + size) & ~(huge - 1);
  if (begin < end)
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)buf;
  (void)size;
#endif
}

/// A fast feeder waits less on a 1 MiB pipe than on the usual 64 KiB.
/// Refused where standard input is no pipe or the limit is lower: then
/// the pipe stays as it is.
inline void widen_input_pipe() {
#ifdef F_SETPIPE_SZ
  int saved = errno;
  fcntl(0, F_SETPIPE_SZ, 1 << 20);
  errno = saved;
#endif
}

#endif

/// The line end of snapshot files and standard output.
constexpr const char *line_end = crlf ? "\r\n" : "\n";
constexpr std::size_t line_end_size = crlf ? 2 : 1;

/// Writes all size bytes to fd; false with errno set if any write fails.
inline bool write_all(int fd, const char *buf, std::size_t size) {
  while (size > 0) {
    long n = write_some(fd, buf, size);
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    buf += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace platform

#endif
