#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what .clang-format makes of it,
# naming each such file and the command that fixes it.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format is not installed (Debian package clang-format)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp')
else
  mapfile -t files < <(find QuillbrookCore Quillbrook tests bench fuzz -name '*.cpp' -o -name '*.h' -o -name '*.hpp')
fi
# In parallel; each finding names its file as "FILE:LINE:COL: error: ...".
jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu)
report=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n 16 "$format" --dry-run -Werror 2>&1 >/dev/null || true)
mapfile -t bad < <(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ ${#bad[@]} -eq 0 ] && [ -n "$report" ]; then
  printf '%s\n' "$report" >&2
  exit 1
fi
[ ${#bad[@]} -eq 0 ] && exit 0
echo "check-format: ${#bad[@]} file(s) are not formatted:" >&2
printf '  %s\n' "${bad[@]}" >&2
echo "Fix with: $format -i ${bad[*]}" >&2
version=$("$format" --version | grep -o '[0-9]\+\.[0-9.]*' | head -n 1)
case "$version" in
  14.*) ;;
  *) echo "(the tree is formatted with clang-format 14; this is $version, which may format differently)" >&2 ;;
esac
exit 1
