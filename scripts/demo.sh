#!/usr/bin/env bash
# Builds the optimised program and shows it on the bundled example app.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target vantle
vantle=build/release/vantle

"$vantle"
"$vantle" version
