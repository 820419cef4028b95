#!/usr/bin/env bash
# The end-to-end suites on Podman: the same test program as on Docker
# (build/dev/test_e2e), run with VANTLE_ENGINE=podman on the Podman of
# scripts/podman.sh and the stand-ins built there. Rootful Podman runs every
# suite; rootless Podman (vantle and Podman as the user tester, the app
# running in a keep-id user namespace) runs the example's mount-mode suite,
# at the same time.
#
#   scripts/podman-test.sh prepare   both Podmans set up and started, their
#                                    stand-ins built; needs no build of
#                                    Vantle, so it can run while Vantle builds
#   scripts/podman-test.sh run       the suites; then stops what prepare
#                                    started
#   scripts/podman-test.sh           both
#   scripts/podman-test.sh run rootful|rootless [TEST ARGS...]
#                                    one of them, e.g. with --gtest_filter=...
set -euo pipefail
cd "$(dirname "$0")/.."

# What the rootless run covers: the example in mount mode, where the user
# namespace matters.
rootless_filter='MountedShopTest.*'

env_file() { printf 'build/podman-test-%s.env\n' "$1"; }

prepare() {
  mkdir -p build
  local role podman_env standins_env
  for role in rootful rootless; do
    # Assigned first: a failure inside eval's argument would go unnoticed.
    podman_env=$(bash scripts/podman.sh start "$role")
    standins_env=$(eval "$podman_env" && bash scripts/standins.sh)
    printf '%s\n%s\n' "$podman_env" "$standins_env" >"$(env_file "$role").new"
    mv "$(env_file "$role").new" "$(env_file "$role")"
  done
}

# One suite run in a subshell of its own environment; stops that Podman's
# service afterwards when prepare started it.
run_one() (
  local role=$1
  shift
  if [ ! -f "$(env_file "$role")" ]; then
    echo "podman-test.sh: no $(env_file "$role"); run prepare first" >&2
    exit 2
  fi
  # shellcheck disable=SC1090
  source "$(env_file "$role")"
  rm -f "$(env_file "$role")"
  if [ "${VANTLE_PODMAN_STARTED:-}" = 1 ]; then
    trap 'bash scripts/podman.sh stop '"$role" EXIT
  fi
  if [ "$role" = rootless ] && [ $# = 0 ]; then
    set -- --gtest_filter="$rootless_filter"
  fi
  build/dev/test_e2e "$@"
)

run() {
  if [ $# -gt 0 ]; then
    run_one "$@"
    return
  fi
  # Whether the app reaching MySQL proves the firewall rules of podman.sh.
  if command -v iptables >/dev/null; then
    echo "podman-test.sh: the host's forwarding policy: $(iptables -S FORWARD | head -n 1)"
  fi
  # They wait on different engines, so they wait at the same time; the
  # rootless run's output follows the rootful one's.
  local rootless_log=build/podman-test-rootless.log status=0 rootless_status=0
  run_one rootless >"$rootless_log" 2>&1 &
  local rootless=$!
  run_one rootful || status=$?
  wait "$rootless" || rootless_status=$?
  echo "---- rootless Podman ($rootless_filter) ----"
  cat "$rootless_log"
  [ "$status" = 0 ] && [ "$rootless_status" = 0 ]
}

case "${1:-}" in
  prepare) prepare ;;
  run) shift; run "$@" ;;
  "") prepare; run ;;
  *) echo "usage: podman-test.sh [prepare | run [rootful|rootless [TEST ARGS...]]]" >&2; exit 2 ;;
esac
