#!/usr/bin/env bash
# Configures build/windows against the libraries scripts/windows-deps.sh
# makes (building them first when needed). A build configured against an
# older prefix (the libraries' versions or recipe changed since) is
# configured anew.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(bash scripts/windows-deps.sh)
export VANTLE_WINDOWS_DEPS=$prefix
build=build/windows
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "VANTLE_WINDOWS_DEPS:PATH=$prefix" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake --preset windows >/dev/null
