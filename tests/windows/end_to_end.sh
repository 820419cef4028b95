#!/usr/bin/env bash
# vantle.exe end to end under Wine, with a scripted engine command (docker.exe,
# tests/windows/engine_standin.cpp) answering from files. Where Windows and
# Linux must agree, the Linux program runs the same steps beside it, with the
# same scripted engine built for Linux, and the two are compared: the output,
# the exit codes, and the .vantle folder byte for byte.
#
# Usage: end_to_end.sh BUILD_DIR WORK_DIR (run by scripts/windows-test.sh,
# with WINEPREFIX and the rest of Wine's settings in the environment).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=$1
work=$2
linux=${VANTLE_LINUX_BINARY:-build/dev/vantle}
wine=$(command -v wine64 || command -v wine)
rm -rf "$work"
mkdir -p "$work"

if [ ! -x "$linux" ]; then
  cmake --preset dev >/dev/null
  nice -n 10 cmake --build --preset dev --target vantle
fi
linux=$(realpath "$linux")

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "end_to_end: FAILED: $*" >&2
}
expect_same() {  # what, expected, actual
  if [ "$2" == "$3" ]; then pass; else fail "$1"$'\n'"--- expected"$'\n'"$2"$'\n'"--- got"$'\n'"$3"; fi
}
expect_line() {  # what, line, text
  if grep -qxF -- "$2" <<<"$3"; then pass; else fail "$1: no line \"$2\" in"$'\n'"$3"; fi
}

# The scripted engine, for both programs: the same rules and answers.
engine_files() {
  local dir=$1
  printf 'desktop-linux\n' >"$dir/context.txt"
  printf '%s\n' '{"ServerVersion":"27.0.3","OSType":"linux","KernelVersion":"5.15.153.1-microsoft-standard-WSL2","Architecture":"x86_64","OperatingSystem":"Docker Desktop","Name":"docker-desktop"}' \
    >"$dir/info.json"
  printf 'Engine;containerd;runc;docker-init;\n' >"$dir/components.txt"
  printf '2.29.1-desktop.1\n' >"$dir/compose.txt"
  : >"$dir/empty.txt"
  local compose='compose -f .vantle/compose.yaml -p vantle-shop'
  {
    printf '%s\t0\tcontext.txt\n' 'context show'
    printf '%s\t0\tinfo.json\n' 'info --format {{json .}}'
    printf '%s\t0\tcomponents.txt\n' 'version --format {{range .Server.Components}}{{.Name}};{{end}}'
    printf '%s\t0\tcompose.txt\n' 'compose version --short'
    printf '%s\t0\tempty.txt\n' 'ps -q --filter *'
    printf '%s\t0\tempty.txt\n' "$compose ps -a --format json"
    printf '%s\t0\t-\n' "$compose down --remove-orphans"
  } >"$dir/engine.rules"
}
mkdir -p "$work/win-bin" "$work/linux-bin"
cp "$build/vantle_engine_standin.exe" "$work/win-bin/docker.exe"
c++ -std=c++17 -O1 -o "$work/linux-bin/docker" tests/windows/engine_standin.cpp
engine_files "$work/win-bin"
engine_files "$work/linux-bin"

# Runs vantle.exe in folder $1 with the rest as its arguments; the scripted
# engine is the docker on Windows' search path.
win_path=$(WINEDEBUG=-all winepath -w "$work/win-bin" 2>/dev/null)
vantle_exe=$PWD/$build/vantle.exe
run_windows() {
  local dir=$1
  shift
  (cd "$dir" && WINEPATH="$win_path" VANTLE_ENGINE=docker "$wine" "$vantle_exe" "$@")
}
run_linux() {
  local dir=$1
  shift
  (cd "$dir" && PATH="$work/linux-bin:/usr/bin:/bin" VANTLE_ENGINE=docker "$linux" "$@")
}

app_copy() {  # name, with settings (yes/no)
  mkdir -p "$work/$1"
  cp -r examples/shop/. "$work/$1/"
  rm -rf "$work/$1/.vantle"
  [ "$2" = yes ] || rm -f "$work/$1/vantle.json"
}

# version: the build's own line, naming Windows.
out=$(run_windows "$work" version)
if [[ "$out" =~ ^vantle\ [0-9.]+\ \(commit\ [0-9a-z]+(-modified)?,\ g\+\+\ [0-9.]+,\ windows/amd64\)$ ]]; then
  pass
else
  fail "version: $out"
fi
json=$(run_windows "$work" version --json | tr -d ' \n')
expect_line "version --json names the system" '"os":"windows","arch":"amd64"}' "${json#*\"toolchain\":\"*\",}"

# init: the same settings file as on Linux. The name is guessed from the
# folder's, so both copies are folders named shop.
app_copy init-win/shop no
app_copy init-linux/shop no
set +e
win_out=$(run_windows "$work/init-win/shop" init)
win_code=$?
linux_out=$(run_linux "$work/init-linux/shop" init)
linux_code=$?
set -e
expect_same "init's exit code" "$linux_code" "$win_code"
# The heading names the folder as each system writes it.
win_folder=$(WINEDEBUG=-all winepath -w "$work/init-win/shop" 2>/dev/null)
expect_same "init's output" "${linux_out/"$work/init-linux/shop"/<app>}" "${win_out/"$win_folder"/<app>}"
if diff "$work/init-linux/shop/vantle.json" "$work/init-win/shop/vantle.json" >"$work/init.diff"; then
  pass
else
  fail "init: vantle.json differs from Linux's:"$'\n'"$(cat "$work/init.diff")"
fi

# check: the findings of Docker Desktop on WSL 2, as Windows words them.
app_copy check-win yes
set +e
out=$(run_windows "$work/check-win" check)
code=$?
set -e
if [ "$code" -le 1 ]; then pass; else fail "check exited with $code: $out"; fi
expect_line "check on WSL 2" "  [ OK ] Linux containers, on WSL 2." "$out"
expect_line "check finds no CRLF" "  [ OK ] No Windows line endings in the files Morvale runs." "$out"

# status renders .vantle first: the same folder as Linux renders, byte for
# byte. The database passwords are random; Linux's are handed to the
# Windows copy first, as a second run keeps them.
app_copy status-win yes
app_copy status-linux yes
set +e
linux_out=$(run_linux "$work/status-linux" status)
linux_code=$?
set -e
mkdir -p "$work/status-win/.vantle"
cp -p "$work/status-linux/.vantle/mysql.env" "$work/status-win/.vantle/"
set +e
win_out=$(run_windows "$work/status-win" status)
win_code=$?
set -e
expect_same "status's exit code" "$linux_code" "$win_code"
expect_same "status's output" "$linux_out" "$win_out"
if diff -r "$work/status-linux/.vantle" "$work/status-win/.vantle" >"$work/vantle.diff"; then
  pass
else
  fail "the rendered .vantle differs from Linux's:"$'\n'"$(cat "$work/vantle.diff")"
fi
if grep -rlq $'\r' "$work/status-win/.vantle"; then fail "a CR in the rendered .vantle"; else pass; fi
# -C with the app folder's absolute Windows path, from another folder.
set +e
out=$(run_windows "$work" -C "$(WINEDEBUG=-all winepath -w "$work/status-win" 2>/dev/null)" status)
code=$?
set -e
expect_same "status -C with a Windows path: exit code" "$win_code" "$code"
expect_same "status -C with a Windows path: output" "$win_out" "$out"

# down: compose's down line ran, and the same words as on Linux.
set +e
linux_out=$(run_linux "$work/status-linux" down)
win_out=$(run_windows "$work/status-win" down)
win_code=$?
set -e
expect_same "down's exit code" 0 "$win_code"
expect_same "down's output" "$linux_out" "$win_out"
expect_line "down ran compose" "compose -f .vantle/compose.yaml -p vantle-shop down --remove-orphans" \
  "$(cat "$work/win-bin/engine.calls")"

# image verify --file: a tar the catalog (VANTLE_CATALOG) vouches for, and
# the same tar changed.
mkdir -p "$work/images"
tar -C examples -cf "$work/images/shop.tar" shop
python3 - "$work/images/shop.tar" "$work/images/catalog.json" <<'PY'
import hashlib, json, os, sys
tar, out = sys.argv[1:3]
catalog = json.load(open("assets/images.json"))
entry = catalog["images"][0]
entry["tar"]["sha256"] = hashlib.sha256(open(tar, "rb").read()).hexdigest()
entry["tar"]["size"] = os.path.getsize(tar)
json.dump(catalog, open(out, "w"), indent=2)
PY
cp "$work/images/shop.tar" "$work/images/changed.tar"
printf 'x' >>"$work/images/changed.tar"
tag=$(python3 -c 'import json; print(json.load(open("assets/images.json"))["images"][0]["tag"])')
for tar in shop changed; do
  set +e
  linux_out=$(cd "$work/images" && VANTLE_CATALOG=catalog.json "$linux" image verify "$tag" --file "$tar.tar")
  linux_code=$?
  win_out=$(cd "$work/images" && VANTLE_CATALOG=catalog.json "$wine" "$vantle_exe" image verify "$tag" --file "$tar.tar")
  win_code=$?
  set -e
  expect_same "image verify --file $tar.tar: exit code" "$linux_code" "$win_code"
  expect_same "image verify --file $tar.tar: output" "$linux_out" "$win_out"
done
expect_same "image verify of the catalog's tar passes" 0 "$(cd "$work/images" && VANTLE_CATALOG=catalog.json "$wine" "$vantle_exe" image verify "$tag" --file shop.tar >/dev/null; echo $?)"

# Bad input: a program that is not there, and a folder that is not there.
set +e
out=$(cd "$work" && WINEPATH='C:\nowhere' VANTLE_ENGINE=docker "$wine" "$vantle_exe" -C status-win status 2>&1)
code=$?
set -e
expect_same "status without an engine: exit code" 2 "$code"
set +e
out=$(cd "$work" && "$wine" "$vantle_exe" -C no-such-folder status 2>&1)
code=$?
set -e
expect_same "a missing folder: exit code" 2 "$code"

echo "end_to_end: $passed passed, $failed failed" >&2
[ "$failed" -eq 0 ]
