// holder SHARE PATH: holds PATH open as another program would, until its
// standard input closes, so that the tests can see what snapcap does with
// a file that a viewer or editor keeps open.
//
// SHARE says what the holder lets others do with the file meanwhile:
//   none       nothing (share mode 0)
//   read       read it (FILE_SHARE_READ, as many viewers open files)
//   readwrite  read and write it but not delete it, with every byte locked
//              so that a write into it fails
// The file is created if missing. "ready" on standard output says it is
// held; exit status 2 means it could not be.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: holder none|read|readwrite PATH\n");
    return 2;
  }
  DWORD share;
  bool lock = false;
  if (std::strcmp(argv[1], "none") == 0) {
    share = 0;
  } else if (std::strcmp(argv[1], "read") == 0) {
    share = FILE_SHARE_READ;
  } else if (std::strcmp(argv[1], "readwrite") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    lock = true;
  } else {
    std::fprintf(stderr, "holder: unknown share mode %s\n", argv[1]);
    return 2;
  }
  HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "holder: %s: cannot open, error %lu\n", argv[2], GetLastError());
    return 2;
  }
  if (lock && !LockFile(file, 0, 0, MAXDWORD, MAXDWORD)) {
    std::fprintf(stderr, "holder: %s: cannot lock, error %lu\n", argv[2], GetLastError());
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // Held until standard input ends (the test closes its end of the pipe).
  char buf[64];
  DWORD got;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
