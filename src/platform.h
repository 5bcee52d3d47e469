// Everything that differs between Windows and POSIX systems: raw file
// descriptor I/O, the line end and a memory hint. The rest of snapcap is
// plain C++17.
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
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

/// Line end of text files and standard output; Windows text is CR LF.
constexpr char line_end[] = "\r\n";
/// A CR before LF on input belongs to the line end, not to the line.
constexpr bool strip_cr = true;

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

/// Creates or truncates path for writing; -1 on error.
inline int open_for_writing(const char *path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
               _S_IREAD | _S_IWRITE);
}

inline int close_fd(int fd) { return _close(fd); }

/// Asks for huge pages under a big buffer; a no-op where there are none.
inline void advise_huge_pages(void *, std::size_t) {}

#else

constexpr char line_end[] = "\n";
constexpr bool strip_cr = false;

inline void init() {}

inline long read_some(int fd, char *buf, std::size_t size) {
  long n;
  do
    n = static_cast<long>(read(fd, buf, size));
  while (n < 0 && errno == EINTR);
  return n;
}

inline long write_some(int fd, const char *buf, std::size_t size) {
  long n;
  do
    n = static_cast<long>(write(fd, buf, size));
  while (n < 0 && errno == EINTR);
  return n;
}

inline int open_for_writing(const char *path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

#endif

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
