#!/usr/bin/env bash
# Builds vantle.exe and the Windows test programs with MinGW-w64 and runs
# them under Wine: the unit tests that make sense on Windows, the runner's
# tests against real Windows child processes, HTTPS through WinHTTP with a
# test CA in the Wine prefix's certificate store, and vantle.exe end to end
# on a copy of the example app with a scripted engine command.
#
# Needs root for the packages (scripts/windows-deps.sh); no display.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "windows-test: $*" >&2; }
start=$(date +%s)

bash scripts/windows-configure.sh
build=build/windows
nice -n 10 cmake --build --preset windows

# The tests that are not built for Windows, and why (cmake/windows_tests.cmake).
say "left out on Windows, their subject being POSIX-only:"
awk '/^set\(VANTLE_WINDOWS_SKIPPED_/ { on = 1; next } on && /^\)/ { on = 0 } on { sub(/^ +/, "  "); print }' \
  cmake/windows_tests.cmake >&2

# Wine, quietly and without a display. A prefix of the build's own, set up
# once: the first program would otherwise wait while Wine makes it.
export WINEPREFIX=$PWD/$build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/.vantle-ready" ]; then
  say "setting up the Wine prefix (once)"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.vantle-ready"
fi
# One Wine server for the whole run, instead of one started per program.
wineserver -p
run_wine() { "$wine" "$@"; }

work=$(mktemp -d)
server_pids=()
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Two HTTPS servers on 127.0.0.1: one with a certificate from a CA that goes
# into the prefix's trusted roots, one from a CA that does not.
make_ca() {
  local name=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vantle test CA $name" \
    -keyout "$work/$name-ca.key" -out "$work/$name-ca.pem" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$work/$name.key" -out "$work/$name.csr" \
    >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$work/$name.ext"
  openssl x509 -req -in "$work/$name.csr" -CA "$work/$name-ca.pem" -CAkey "$work/$name-ca.key" \
    -CAcreateserial -days 2 -extfile "$work/$name.ext" -out "$work/$name.pem" >/dev/null 2>&1
  python3 tests/windows/tls_server.py "$work/$name.pem" "$work/$name.key" "$work/$name.port" &
  server_pids+=($!)
}
make_ca trusted
make_ca untrusted
for name in trusted untrusted; do
  for _ in $(seq 100); do [ -s "$work/$name.port" ] && break; sleep 0.1; done
done
run_wine "$build/vantle_trust_ca.exe" "$work/trusted-ca.pem"
# By name: Wine matches a certificate's DNS names, not its IP addresses.
VANTLE_TEST_HTTPS_TRUSTED="https://localhost:$(cat "$work/trusted.port")/"
VANTLE_TEST_HTTPS_UNTRUSTED="https://localhost:$(cat "$work/untrusted.port")/"
export VANTLE_TEST_HTTPS_TRUSTED VANTLE_TEST_HTTPS_UNTRUSTED

failed=0
for t in "$build"/test_*.exe; do
  say "$(basename "$t")"
  if ! VANTLE_SOURCE_DIR=$PWD run_wine "$t" --gtest_brief=1; then
    failed=1
  fi
done

say "vantle.exe end to end"
if ! bash tests/windows/end_to_end.sh "$build" "$work/e2e"; then
  failed=1
fi

say "took $(( $(date +%s) - start )) s"
exit "$failed"
