#!/usr/bin/env bash
# Builds and runs every test: the sanitized debug build with all tests, the
# end-to-end suites on Docker and on Podman, the ThreadSanitizer build for the
# code that starts threads, a bounded fuzzing run of every reader of outside
# input, the Windows and arm64 builds' tests under Wine and qemu, and the
# release files.
set -euo pipefail
cd "$(dirname "$0")/.."

# The end-to-end tests run on a real engine: the one that answers, or one
# started here and stopped again at the end; their stand-in images are built
# once and then reused.
# (Assigned first: a failure inside eval's argument would go unnoticed.)
engine_env=$(bash scripts/engine.sh start)
eval "$engine_env"
e2e_pid=
podman_stage=
standins_stage=
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ -n "$e2e_pid" ]; then kill "$e2e_pid" 2>/dev/null || true; fi
  # A Podman stage still running is waited for, so that it stops what it
  # started.
  if [ -n "$podman_stage" ]; then wait "$podman_stage" 2>/dev/null || true; fi
  if [ -n "$standins_stage" ]; then wait "$standins_stage" 2>/dev/null || true; fi
  if [ "${VANTLE_ENGINE_STARTED:-}" = 1 ]; then bash scripts/engine.sh stop; fi
}
trap cleanup EXIT

# The stand-in images are made while Vantle builds (debootstrap and image
# builds mostly wait on the network and the disk); the tests wait for them.
mkdir -p build
bash scripts/standins.sh >build/standins.env 2>build/standins.log &
standins_stage=$!
standins_wait() {
  local stage=$standins_stage
  standins_stage=
  if ! wait "$stage"; then
    tail -n 40 build/standins.log >&2
    echo "test.sh: making the stand-in images failed; the whole output is in build/standins.log" >&2
    exit 1
  fi
  # shellcheck disable=SC1091
  source build/standins.env
}

# The end-to-end suites again on Podman (scripts/podman-test.sh). They mostly
# wait, so they overlap with the rest: its root file system and stand-ins are
# made while Vantle builds, and its suites run beside the later stages. Its
# output goes to build/podman-test.log.
bash scripts/podman-test.sh prepare >build/podman-test.log 2>&1 &
podman_stage=$!
podman_wait() {
  local stage=$podman_stage
  podman_stage=
  if ! wait "$stage"; then
    tail -n 60 build/podman-test.log >&2
    echo "test.sh: the Podman stage failed; its whole output is in build/podman-test.log" >&2
    exit 1
  fi
}

cmake --preset dev >/dev/null
cmake --build --preset dev
standins_wait
podman_wait
bash scripts/podman-test.sh run >>build/podman-test.log 2>&1 &
podman_stage=$!

# The end-to-end suite mostly waits on the engine, so it runs beside the
# builds below; its output comes at the end.
e2e_log=$(mktemp)
ctest --preset dev -R '^e2e$' >"$e2e_log" 2>&1 &
e2e_pid=$!
# shellcheck disable=SC2317  # called by the trap
e2e_report() {
  local rc=0
  wait "$e2e_pid" || rc=$?
  e2e_pid=
  echo "== the end-to-end suite"
  cat "$e2e_log"
  rm -f "$e2e_log"
  return "$rc"
}
ctest --preset dev -E '^e2e$'

# ThreadSanitizer for every test program whose code under test starts
# threads: the printer's spinner and bar (term), the runner's copying tasks
# and detection's overlapping queries (engine, and check's through cli), and
# the commands that feed a spinner from a line tap or fan a download out
# (cli). The other packages start none; http's tests start only the local
# server's threads.
cmake --preset tsan >/dev/null
tsan_targets=()
for t in term engine check cli; do
  [ -d "tests/$t" ] && tsan_targets+=("test_$t")
done
cmake --build --preset tsan --target "${tsan_targets[@]}"
for t in "${tsan_targets[@]}"; do
  TSAN_OPTIONS="halt_on_error=1" "build/tsan/$t"
done

if [ -d fuzz ]; then
  bash scripts/fuzz.sh
fi

# Windows: vantle.exe and the unit tests cross-built and run under Wine.
# arm64: the cross build and its unit tests under qemu. Then the release
# files (make dist, which reuses both builds), and the amd64 package
# installed into a clean Debian root and removed again.
bash scripts/windows-test.sh
bash scripts/arm64-test.sh
bash scripts/dist.sh
bash scripts/deb-test.sh

podman_wait
e2e_report
