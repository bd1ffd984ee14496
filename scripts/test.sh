#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a full test run: installs what is missing,
# builds, and runs every test (unit, HTTP, window, page), then the non-GUI tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh test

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
  scripts/with-test-env.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE 'gui|page'

if ctest --test-dir build -N -L concurrency 2>/dev/null | grep -q "Total Tests: [1-9]"; then
  echo "== concurrency tests under ThreadSanitizer"
  scripts/build.sh build-tsan -DMARLOFT_BUILD_GUI=OFF -DMARLOFT_SANITIZE=thread
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    scripts/with-test-env.sh ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency
fi
