#!/usr/bin/env bash
# The MSVC-mode compile: src/ compiled once more for Windows, by clang
# against MinGW-w64's headers, so set up that it rejects what MSVC rejects
# and MinGW-w64's g++ lets through:
#   - POSIX headers that MSVC lacks (unistd.h, dirent.h, pthread.h, ...):
#     each is shadowed by a one-line header, made here, that stops the
#     compile with #error;
#   - the C run time's POSIX names (close, read, open, dup, ...): MSVC
#     deprecates them (C4996, an error under /WX); NO_OLDNAMES leaves them
#     undeclared;
#   - ssize_t, which MSVC does not have: _SSIZE_T_DEFINED keeps MinGW-w64
#     from declaring it;
#   - size_t narrowed to unsigned or int without a cast (C4267, C4244):
#     -Wshorten-64-to-32 and -Wconversion;
#   - a name that hides another (C4456 to C4459): -Wshadow-all;
#   - variable-length arrays and other GNU extensions: -Wpedantic;
# all as errors.
#
# msvc_check.sh            checks src/
# msvc_check.sh --mutations also shows, on copies of src/, that each of those
#                          mistakes fails this check (and whether MinGW-w64's
#                          g++ -Werror would have let it through)
set -euo pipefail
cd "$(dirname "$0")/.."

mingw=x86_64-w64-mingw32-g++-win32
command -v "$mingw" >/dev/null || mingw=x86_64-w64-mingw32-g++
work=$(mktemp -d /tmp/snapcap-msvc.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/posix/sys"
for h in unistd.h dirent.h getopt.h libgen.h pthread.h sched.h semaphore.h strings.h \
         utime.h poll.h sys/mman.h sys/param.h sys/time.h sys/unistd.h sys/file.h sys/cdefs.h; do
  echo "#error \"<$h> is a POSIX header that MSVC does not have\"" >"$work/posix/$h"
done

# MinGW-w64's C++ and C run-time headers, as its g++ finds them, with
# clang's own compiler headers in place of gcc's.
includes=(-I"$work/posix")
while read -r dir; do
  dir=$(realpath "$dir")
  case $dir in
    */c++*) includes+=(-isystem "$dir") ;;
    */include-fixed | */lib/gcc/*/include) ;;
    *) includes+=(-isystem "$(clang++ -print-resource-dir)/include" -isystem "$dir") ;;
  esac
done < <("$mingw" -E -x c++ -v /dev/null 2>&1 | sed -n '/<\.\.\.> search starts/,/End of search/p' |
         sed '1d;$d')

check() { # FILE...: compiles each file in MSVC mode
  local f
  for f; do
    clang++ --target=x86_64-w64-windows-gnu -std=c++17 -fsyntax-only -nostdinc -nostdinc++ \
      "${includes[@]}" -DNO_OLDNAMES -D_SSIZE_T_DEFINED \
      -Werror -Wall -Wextra -Wpedantic -Wshorten-64-to-32 -Wconversion -Wno-sign-conversion \
      -Wshadow-all "$f" || return 1
  done
}

check src/*.cpp
echo "msvc_check: src/ passes the MSVC-mode compile"
[ "${1:-}" = --mutations ] || exit 0

# Each mutation, fields split by @: what it is, the file it changes, a sed
# script, the file to compile, what the check must say.
mutations=(
  "size_t narrowed to unsigned@src/platform.h@s/_read(fd, buf, static_cast<unsigned>(size))/_read(fd, buf, size)/@src/snapshot.cpp@loses integer precision"
  "size_t narrowed to int@src/snapshot.cpp@s/std::size_t n = std::min(size,/int n = std::min(size,/@src/snapshot.cpp@loses integer precision"
  "unistd.h in the Windows branch@src/platform.h@s/^#include <io.h>/#include <io.h>\n#include <unistd.h>/@src/snapshot.cpp@POSIX header"
  "ssize_t in the Windows branch@src/platform.h@0,/inline long read_some/s//inline ssize_t read_some/@src/snapshot.cpp@unknown type name 'ssize_t'"
  "O_CLOEXEC in the Windows branch@src/platform.h@s/_O_WRONLY | _O_CREAT | _O_BINARY/_O_WRONLY | _O_CREAT | _O_BINARY | O_CLOEXEC/@src/snapshot.cpp@undeclared identifier 'O_CLOEXEC'"
  "POSIX close in the Windows branch@src/platform.h@s/return _close(fd);/return close(fd);/@src/snapshot.cpp@undeclared identifier 'close'"
  "a variable-length array@src/snapshot.cpp@s/^  char number\[10\];/  int width = 10;\n  char number[width];/@src/snapshot.cpp@variable length arrays"
  "a local hiding another@src/snapshot.cpp@s/^    err = errno;\$/    int err = errno;\n    report(path, err);/@src/snapshot.cpp@shadows a local"
)
failed=0
for m in "${mutations[@]}"; do
  IFS='@' read -r what file script target expect <<<"$m"
  rm -rf "$work/src" && cp -r src "$work/src"
  sed -i "$script" "$work/$file"
  if cmp -s "$file" "$work/$file"; then
    echo "msvc_check: mutation \"$what\" no longer applies to $file" >&2
    failed=1
    continue
  fi
  if "$mingw" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror "$work/$target" 2>/dev/null; then
    gcc_says="MinGW-w64 g++ accepts it"
  else
    gcc_says="MinGW-w64 g++ rejects it too"
  fi
  if out=$(check "$work/$target" 2>&1); then
    echo "msvc_check: mutation \"$what\" was NOT caught" >&2
    failed=1
  elif ! grep -q -- "$expect" <<<"$out"; then
    echo "msvc_check: mutation \"$what\" failed, but not with \"$expect\":" >&2
    echo "$out" >&2
    failed=1
  else
    echo "msvc_check: caught: $what ($gcc_says): $(grep -m1 -o "error: .*" <<<"$out")"
  fi
done
exit $failed
