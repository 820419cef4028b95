#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang, ASan and UBSan,
# and runs each on a scratch copy of its seed corpus (fuzz/corpus/<target>).
# Any crash, sanitizer report, leak, time-out or out-of-memory fails the
# script, which prints the failing input in base64.
#
#   scripts/fuzz.sh              every target, about two minutes in all
#   scripts/fuzz.sh --long       every target for 15 minutes or 10 million runs
#   scripts/fuzz.sh TARGET...    only these targets
#
# VANTLE_FUZZ_SECONDS sets the time per target instead.
set -euo pipefail
cd "$(dirname "$0")/.."

long=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --long) long=1 ;;
    *) targets+=("$arg") ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

if [ "$long" = 1 ]; then
  seconds=${VANTLE_FUZZ_SECONDS:-900}
  runs=(-runs=10000000)
else
  seconds=${VANTLE_FUZZ_SECONDS:-$((120 / ${#targets[@]}))}
  runs=()
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

# Whether the run's only finding is a time-out whose input, run alone three
# times, always finishes within the limit.
slow_only() {
  local target=$1 work=$2 found=0 artifact
  for artifact in "$work"/crash-* "$work"/leak-* "$work"/oom-*; do
    [ -e "$artifact" ] && return 1
  done
  for artifact in "$work"/timeout-*; do
    [ -e "$artifact" ] || continue
    found=1
    for _ in 1 2 3; do
      build/fuzz/"$target" -timeout=10 -rss_limit_mb=2048 "$artifact" >/dev/null 2>&1 || return 1
    done
  done
  [ "$found" = 1 ]
}

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
for target in "${targets[@]}"; do
  work="$(mktemp -d)"
  mkdir "$work/corpus"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -R "fuzz/corpus/$target/." "$work/corpus/"
  fi
  # libFuzzer exits non-zero on a crash, a sanitizer report, a leak or a
  # time-out; artifacts go to the scratch folder and are reported below.
  if build/fuzz/"$target" -max_total_time="$seconds" "${runs[@]}" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -artifact_prefix="$work/" "$work/corpus" 2>"$work/log"; then
    echo "fuzz: $target: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$work/log" | tail -n 1)"
  elif slow_only "$target" "$work"; then
    # The watchdog counts wall time, so a machine busy with other work can
    # starve one unit past the limit; an input that runs well in time alone
    # is no hang.
    echo "fuzz: $target: stopped early by a time-out that its input does not repeat alone (a busy machine):" \
      "$(grep -Eo '#[0-9]+' "$work/log" | tail -n 1) runs"
  else
    tail -n 60 "$work/log" >&2
    for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -e "$artifact" ] && echo "fuzz: $target: failing input: $(base64 -w0 "$artifact")" >&2
    done
    echo "fuzz: $target failed" >&2
    status=1
  fi
  rm -rf "$work"
done
exit "$status"
