#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs the
# settings reader's target for a bounded time on a scratch copy of its seed
# corpus. Any crash or sanitizer report makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${VANTLE_FUZZ_SECONDS:-60}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target settings_fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -R fuzz/corpus/settings "$work/corpus"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# libFuzzer exits non-zero on a crash, a sanitizer report, a leak or a
# time-out; artifacts go to the scratch folder and are reported below.
if ! build/fuzz/settings_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" "$work/corpus" 2>"$work/log"; then
  tail -n 60 "$work/log" >&2
  for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$artifact" ] && echo "fuzz: failing input: $(base64 -w0 "$artifact")" >&2
  done
  echo "fuzz: settings_fuzz failed" >&2
  exit 1
fi
tail -n 3 "$work/log"
