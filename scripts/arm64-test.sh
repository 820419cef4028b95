#!/usr/bin/env bash
# Cross-builds Vantle for Linux on arm64 (preset arm64: Debian's aarch64 g++
# and the arm64 builds of the libraries) and runs the unit tests under qemu.
# No binfmt handler is needed: ctest starts each test program through
# qemu-aarch64-static, and the tests that start vantle itself reach it
# through a wrapper that does the same.
#
# Run: the packages whose code reads and writes bytes and numbers, where the
# processor shows (char is unsigned on arm64): text, io, config, catalog,
# drovik and check (which also takes the arm64 roads of the architecture
# findings). Cross-compiling every test program takes well past the stage's
# ten minutes on two cores, so the others are left out:
# - e2e: drives the real container engine, which is this machine's amd64
#   one; under emulation it would test qemu's speed, not Vantle's code.
# - cli, completion: the command handlers' tests, the largest program by far,
#   command-line behaviour rather than the processor.
# - engine, stack, term, http, assets: not yet run under qemu (the runner's
#   process groups and pidfd wake-ups are the first to try).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-arm64-deps.sh

SECONDS=0
cmake --preset arm64 >/dev/null
packages=(text io config catalog drovik check)
targets=(vantle "${packages[@]/#/test_}")
nice -n 10 cmake --build --preset arm64 --target "${targets[@]}"
built=$SECONDS
ctest --preset arm64 -R "^($(IFS="|"; echo "${packages[*]}"))\$"
echo "arm64: built in ${built}s, tested under qemu in $((SECONDS - built))s"
