#!/usr/bin/env bash
# Cross-builds Vantle for Linux on arm64 (preset arm64: Debian's aarch64 g++
# and the arm64 builds of the libraries) and runs the unit tests under qemu.
# No binfmt handler is needed: ctest starts each test program through
# qemu-aarch64-static, and the tests that start vantle itself reach it
# through a wrapper that does the same.
#
# Left out:
# - e2e: drives the real container engine, which is this machine's amd64
#   one; under emulation it would test qemu's speed, not Vantle's arm64 code.
# - cli and completion: the command handlers' tests are the largest test
#   program by far (about half of the compile time of all of them), and what
#   they add over the packages below is command-line behaviour, not the
#   processor: char signedness, sizes and alignment live in the text,
#   settings, catalog, digest, engine and stack code tested here. Cross
#   compiling them too would take the stage past its ten minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-arm64-deps.sh

SECONDS=0
cmake --preset arm64 >/dev/null
targets=(vantle)
for dir in tests/*/; do
  package=$(basename "$dir")
  case "$package" in e2e | cli | completion | support) continue ;; esac
  compgen -G "$dir*_test.cpp" >/dev/null && targets+=("test_$package")
done
nice -n 10 cmake --build --preset arm64 --target "${targets[@]}"
built=$SECONDS
ctest --preset arm64
echo "arm64: built in ${built}s, tested under qemu in $((SECONDS - built))s"
