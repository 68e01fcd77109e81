#!/usr/bin/env bash
# Checks formatting, builds and runs every test, checks the core with
# clang-tidy, runs the tests again under ASan and UBSan, and runs each fuzz
# target for a bounded time. The builds are the presets of CMakePresets.json;
# warnings are errors with the compilers CI uses.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu)

echo "== formatting =="
./tools/check-format.sh

# The fuzz targets need clang with its libFuzzer runtime; say what is missing
# instead of skipping them.
fuzz_probe=$(mktemp -d)
trap 'rm -rf "$fuzz_probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$fuzz_probe/probe.cpp"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "test.sh: clang++ is missing; the fuzz targets need it (Debian packages clang and libclang-rt-14-dev)" >&2
  exit 1
fi
if ! clang++ -fsanitize=fuzzer "$fuzz_probe/probe.cpp" -o "$fuzz_probe/probe" 2>"$fuzz_probe/log"; then
  cat "$fuzz_probe/log" >&2
  echo "test.sh: clang++ cannot link a libFuzzer target: its runtime (libclang_rt.fuzzer, Debian package libclang-rt-14-dev) is missing" >&2
  exit 1
fi

echo "== release build =="
cmake --preset release
cmake --build --preset release -j "$jobs"

# clang-tidy over the core, with the release build's compile commands (GCC flags that
# clang does not know are ignored); any finding fails.
echo "== clang-tidy (core) =="
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
[ -n "$tidy" ] || { echo "test.sh: run-clang-tidy is missing (Debian package clang-tidy)" >&2; exit 1; }
if ! "$tidy" -p build -quiet -j "$jobs" -extra-arg=-Wno-unknown-warning-option '/QuillbrookCore/' >build/clang-tidy.log 2>&1; then
  grep -E 'warning:|error:' -A3 build/clang-tidy.log | head -n 60 >&2
  echo "test.sh: clang-tidy reported findings in the core (whole log: build/clang-tidy.log)" >&2
  exit 1
fi

echo "== sanitizer build =="
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== ThreadSanitizer (core) =="
cmake --preset thread
cmake --build --preset thread -j "$jobs"
ctest --preset thread -j "$jobs"

# Each fuzz target runs for a bounded time; any crash or sanitizer report fails.
echo "== fuzzing =="
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "-- $name"
  "build-fuzz/fuzz/$name" -max_total_time="${QB_FUZZ_SECONDS:-20}" -rss_limit_mb=2048 \
    -print_final_stats=0 "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz target $name failed"; exit 1; }
done

echo "== release tests =="
ctest --preset release -j "$jobs"
