#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a full test run: installs what is missing,
# checks the C++ formatting, builds, and runs every test (unit, HTTP, window, page), then the
# non-GUI tests again under AddressSanitizer + UndefinedBehaviorSanitizer, the fuzzers for a few
# seconds each, and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh test

echo "== formatting"
# Every tracked C++ file as .clang-format lays it out; checked first, since it takes seconds.
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; then
  echo "Some C++ files are not formatted as .clang-format says (the lines above)." >&2
  echo "Fix them with: git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i" >&2
  exit 1
fi

echo "== build"
scripts/build.sh build
if [ -f tests/page/package.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "== tests"
scripts/with-test-env.sh ctest --test-dir build --output-on-failure -j "$jobs"

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DMARLOFT_BUILD_GUI=OFF -DMARLOFT_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  scripts/with-test-env.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'gui|page|quality'

echo "== fuzzers, a few seconds each, under AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DMARLOFT_BUILD_FUZZ=ON \
  -DMARLOFT_BUILD_TESTS=OFF -DMARLOFT_BUILD_GUI=OFF -DMARLOFT_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz

if ctest --test-dir build -N -L concurrency 2>/dev/null | grep -q "Total Tests: [1-9]"; then
  echo "== concurrency tests under ThreadSanitizer"
  scripts/build.sh build-tsan -DMARLOFT_BUILD_GUI=OFF -DMARLOFT_SANITIZE=thread
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    scripts/with-test-env.sh ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency
fi
