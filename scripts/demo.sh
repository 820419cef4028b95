#!/usr/bin/env bash
# Builds the optimised program and shows it on a fresh copy of the bundled
# example app, the way a developer meets it: what init would write, then what
# check says about this computer and the app.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target vantle
vantle=$PWD/build/release/vantle

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R examples/shop "$work/shop"
# As the app's README says: the configuration file starts from its example.
cp "$work/shop/config/app.ini.example" "$work/shop/config/app.ini"

"$vantle" version
echo
echo "\$ vantle init --print    (in a copy of examples/shop)"
"$vantle" -C "$work/shop" init --print
echo "\$ vantle check"
# Check meets a running engine: the one that answers, or one started for the
# demo and stopped after it. Findings (exit code 1) are part of the show; only
# "cannot run" (2) fails the demo.
status=0
if [ "$(id -u)" -eq 0 ]; then
  bash scripts/engine.sh run "$vantle" -C "$work/shop" check || status=$?
else
  "$vantle" -C "$work/shop" check || status=$?
fi
if [ "$status" -gt 1 ]; then
  exit "$status"
fi
