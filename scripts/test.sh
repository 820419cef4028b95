#!/usr/bin/env bash
# Builds and runs every test: the sanitized debug build with all tests, the
# ThreadSanitizer build for the code that starts threads, and a bounded
# fuzzing run of the settings parser.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev

cmake --preset tsan >/dev/null
tsan_targets=()
for t in term engine; do
  [ -d "tests/$t" ] && tsan_targets+=("test_$t")
done
cmake --build --preset tsan --target "${tsan_targets[@]}"
for t in "${tsan_targets[@]}"; do
  TSAN_OPTIONS="halt_on_error=1" "build/tsan/$t"
done

if [ -d fuzz ]; then
  bash scripts/fuzz.sh
fi
