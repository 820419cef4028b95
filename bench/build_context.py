#!/usr/bin/env python3
"""Measures what the staged build context costs and saves on a large app under
Docker's classic builder (DOCKER_BUILDKIT=0, what Vantle gets under Podman),
against building from the whole app folder, as Vantle did before staging.

It makes an app of FILES files and MEGABYTES MB in a temporary folder, then
runs `vantle up` through a stand-in `docker` program that notes when each
engine command starts and ends and lets every `compose up` fail, so that up
stops after its Build step. Per run it reports:

  stage    the time between the engine command before the build and the
           build: rendering and staging .vantle/context (rendering is a few
           milliseconds);
  build    `docker compose build app` from the staged context;
  whole    the same build, its compose file pointed at the whole app folder
           (`context: ..`): the classic builder sends all of it, since it
           ignores the recipe's own filter.

The first run builds the image's layers; the later runs are the everyday case
of an `up` after an edit, where the layers come from the cache and the
context's transfer is what is left. Needs the engine (DOCKER_HOST) and the
image morvale/php-apache:8.5r3 (scripts/standins.sh).

Usage: bench/build_context.py [path/to/vantle] [runs] [files] [megabytes]
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SHIM = r"""#!/bin/sh
# Notes each engine command's start and end; fails compose up so that
# vantle up ends after its Build step.
echo "start $(date +%s.%N) $*" >> "$BENCH_TIMES"
case "$*" in
  *" up -d "*) echo "end $(date +%s.%N) $*" >> "$BENCH_TIMES"; exit 1 ;;
  *" build app")
    if [ -n "$BENCH_STAGE_ONLY" ]; then echo "end $(date +%s.%N) $*" >> "$BENCH_TIMES"; exit 1; fi
    if [ -n "$BENCH_WHOLE" ]; then
      sed 's|^      context: context$|      context: ..|' .vantle/compose.yaml > .vantle/compose-whole.yaml
      set -- $(echo "$*" | sed 's|.vantle/compose.yaml|.vantle/compose-whole.yaml|')
    fi ;;
esac
/usr/bin/docker "$@"
rc=$?
echo "end $(date +%s.%N) $*" >> "$BENCH_TIMES"
exit $rc
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_app(app, files, megabytes):
    size = megabytes * 1024 * 1024 // files
    block = os.urandom(size)
    for i in range(files):
        folder = os.path.join(app, "vendor", f"pkg{i // 100:03d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i:05d}.php"), "wb") as f:
            # Distinct bytes per file, so nothing is deduplicated on the way.
            f.write(i.to_bytes(4, "little") + block[4:])
    os.makedirs(os.path.join(app, "public"), exist_ok=True)
    with open(os.path.join(app, "public", "index.php"), "w") as f:
        f.write("<?php echo 'ok';\n")


def run_up(vantle, app, shim_dir, times, whole=False, stage_only=False):
    env = dict(os.environ, DOCKER_BUILDKIT="0", BENCH_TIMES=times,
               PATH=shim_dir + ":/usr/bin:/bin:" + os.environ.get("PATH", ""))
    for flag, on in (("BENCH_WHOLE", whole), ("BENCH_STAGE_ONLY", stage_only)):
        env.pop(flag, None)
        if on:
            env[flag] = "1"
    open(times, "w").close()
    subprocess.run([vantle, "up", "--plain"], cwd=app, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=3600)
    events = []
    with open(times) as f:
        for line in f:
            kind, stamp, command = line.rstrip("\n").split(" ", 2)
            events.append((kind, float(stamp), command))
    build_start = next(t for k, t, c in events if k == "start" and c.endswith(" build app"))
    build_end = next(t for k, t, c in events if k == "end" and c.endswith(" build app"))
    before = max(t for k, t, c in events if k == "end" and t <= build_start)
    return build_start - before, build_end - build_start


def stage_bake(vantle, app, shim_dir, times):
    """Staging alone in bake mode, where the stage mirrors the whole app."""
    settings = os.path.join(app, "vantle.json")
    with open(settings) as f:
        c = json.load(f)
    c["mode"] = "bake"
    with open(settings, "w") as f:
        json.dump(c, f)
    first = run_up(vantle, app, shim_dir, times, stage_only=True)[0]
    again = run_up(vantle, app, shim_dir, times, stage_only=True)[0]
    c["mode"] = "mount"
    with open(settings, "w") as f:
        json.dump(c, f)
    return first, again


def main():
    vantle = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/vantle")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    megabytes = int(sys.argv[4]) if len(sys.argv) > 4 else 500
    work = tempfile.mkdtemp(prefix="vantle-bench-")
    name = f"bench-context-{os.getpid()}"
    app = os.path.join(work, "app")
    try:
        make_app(app, files, megabytes)
        with open(os.path.join(app, "vantle.json"), "w") as f:
            json.dump({"name": name, "public_dir": "public", "http_port": free_port()}, f)
        shim_dir = os.path.join(work, "shim")
        os.makedirs(shim_dir)
        with open(os.path.join(shim_dir, "docker"), "w") as f:
            f.write(SHIM)
        os.chmod(os.path.join(shim_dir, "docker"), 0o755)
        times = os.path.join(work, "times")

        print(f"app: {files} files, {megabytes} MB; classic builder; {runs} runs each, the first builds the layers")
        results = {"whole": [], "staged": [], "stage": []}
        for i in range(runs):
            _, whole = run_up(vantle, app, shim_dir, times, whole=True)
            stage, build = run_up(vantle, app, shim_dir, times)
            results["whole"].append(whole)
            results["staged"].append(stage + build)
            results["stage"].append(stage)
            print(f"  run {i + 1}: whole folder {whole:7.2f} s   staged {stage + build:7.2f} s "
                  f"(staging and render {stage * 1000:6.1f} ms)")
        later = slice(1, None) if runs > 1 else slice(None)
        print(f"mount mode, median of the later runs: whole folder {statistics.median(results['whole'][later]):.2f} s, "
              f"staged {statistics.median(results['staged'][later]):.2f} s")
        first, again = stage_bake(vantle, app, shim_dir, times)
        print(f"bake mode staging (and render) of the whole app: first {first:.2f} s, again unchanged {again:.2f} s")
    finally:
        subprocess.run(["/usr/bin/docker", "image", "rm", "--force", f"vantle-local/{name}:app"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
