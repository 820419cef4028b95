#!/usr/bin/env python3
"""Measures what engine detection adds to the commands that need the engine,
side by side in one run, on the real engine:

- `vantle status` on the running example against the bare
  `docker compose ... ps -a --format json` it wraps;
- `vantle check` on the example against the same engine calls run one after
  another from a shell script;
- `vantle version` against /bin/true.

Beside `status` and `check` runs one more side: the engine programs the
command starts, all started at once from a shell script. It is the floor
that overlapping can reach on this machine, so it tells what Vantle adds
from what the engine's programs cost when they share its cores.

Runs alternate between the two sides, so that a busy machine slows both
alike; the figure given is the median wall time of each side and their
ratio. With --baseline, a second vantle program (an earlier build, say) is
measured beside the first.

It brings a copy of examples/shop up under a name and ports of its own in a
temporary folder (as scripts/demo.sh does: the engine from
scripts/engine.sh, the tests' stand-in images), and takes it down with its
volumes at the end.

Usage: bench/engine_queries.py [--runs N] [--baseline path/to/vantle] [path/to/vantle]
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def env_from(script, *args):
    """The variables a script's `export NAME=value` lines set."""
    out = subprocess.run(["bash", os.path.join(ROOT, "scripts", script), *args], check=True,
                         stdout=subprocess.PIPE, text=True, cwd=ROOT).stdout
    values = {}
    for line in out.splitlines():
        if line.startswith("export ") and "=" in line:
            name, value = line[len("export "):].split("=", 1)
            values[name] = value.strip("'\"")
    return values


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, cwd=None, check=False):
    if not check:
        return subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    result = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({result.returncode}):\n{result.stdout}")
    return result.returncode


def wall(argv, cwd=None):
    start = time.perf_counter()
    run(argv, cwd=cwd)
    return time.perf_counter() - start


def side_by_side(label, sides, runs):
    """Alternates the sides run by run; prints each median and the ratios to
    the last side (the reference)."""
    times = {name: [] for name, _, _ in sides}
    for name, argv, cwd in sides:  # warm the page cache once
        run(argv, cwd=cwd)
    for _ in range(runs):
        for name, argv, cwd in sides:
            times[name].append(wall(argv, cwd=cwd))
    reference_name = sides[-1][0]
    reference = statistics.median(times[reference_name])
    print(f"{label} ({runs} runs each, median wall time):")
    for name, _, _ in sides:
        m = statistics.median(times[name])
        ratio = "" if name == reference_name else f"  {m / reference:5.2f}x {reference_name}"
        print(f"  {name:28s} {m * 1000:7.1f} ms{ratio}")


def script(folder, name, commands, together=False):
    """A shell script running the commands one after another, or all started
    at once and waited for."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        for command in commands:
            f.write(f"{command} >/dev/null 2>&1 &\n" if together else f"{command}\n")
        if together:
            f.write("wait\n")
    return path


def bring_up(vantle, app):
    """A copy of examples/shop at app, under its folder's name and ports of
    its own, brought up with vantle up."""
    shutil.copytree(os.path.join(ROOT, "examples/shop"), app,
                    ignore=shutil.ignore_patterns(".vantle", "app.ini"))
    settings_path = os.path.join(app, "vantle.json")
    with open(settings_path) as f:
        settings = json.load(f)
    settings["name"] = os.path.basename(app)
    settings["http_port"] = free_port()
    settings["database"]["port"] = free_port()
    with open(settings_path, "w") as f:
        json.dump(settings, f, indent=2)
    # status renders .vantle; the configuration file then starts from its
    # example with the generated database password, as the app's README says.
    run([vantle, "-C", app, "status"])
    with open(os.path.join(app, ".vantle", "mysql.env")) as f:
        password = next(l.split("=", 1)[1].strip() for l in f if l.startswith("MYSQL_PASSWORD="))
    with open(os.path.join(app, "config", "app.ini.example")) as f:
        example = f.read()
    with open(os.path.join(app, "config", "app.ini"), "w") as f:
        f.write(example.replace("password =\n", f"password = {password}\n"))
    shutil.copy(os.path.join(app, ".vantle", "app.Dockerfile.dockerignore"), os.path.join(app, ".dockerignore"))
    run([vantle, "-C", app, "up"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vantle", nargs="?", default=os.path.join(ROOT, "build/release/vantle"))
    parser.add_argument("--baseline", help="another vantle program to measure beside it")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--app", help="an app folder already up: measured as it is, left running")
    args = parser.parse_args()
    vantle = os.path.abspath(args.vantle)

    os.environ.update(env_from("engine.sh", "start"))
    os.environ.update(env_from("standins.sh"))
    os.environ["VANTLE_PROXY_IMAGE"] = os.environ["VANTLE_E2E_PROXY_IMAGE"]
    os.environ["VANTLE_MYSQL_IMAGE"] = os.environ["VANTLE_E2E_MYSQL_IMAGE"]
    # Debian's docker program, the one the shell-script side calls too.
    os.environ["PATH"] = "/usr/bin:" + os.environ.get("PATH", "")
    os.environ.pop("VANTLE_ENGINE", None)

    temp = tempfile.mkdtemp(prefix="vantle-bench-")
    app = os.path.abspath(args.app) if args.app else os.path.join(temp, f"bench-{os.getpid()}")
    try:
        if not args.app:
            bring_up(vantle, app)
        with open(os.path.join(app, "vantle.json")) as f:
            settings = json.load(f)
        name = settings["name"]
        programs = [("vantle", vantle)]
        if args.baseline:
            programs.insert(0, ("baseline", os.path.abspath(args.baseline)))
        project = "vantle-" + name
        compose_ps = ["docker", "compose", "-f", ".vantle/compose.yaml", "-p", project, "ps", "-a", "--format", "json"]
        detection = ["docker context show",
                     "docker info --format '{{json .}}'",
                     "docker version --format '{{range .Server.Components}}{{.Name}};{{end}}'",
                     "docker compose version --short"]
        status_together = script(temp, "status_together.sh",
                                 detection + [" ".join(compose_ps)], together=True)
        side_by_side("status", [(f"{n} status", [p, "-C", app, "status"], None) for n, p in programs] +
                     [("its programs at once (sh)", ["sh", status_together], app),
                      ("compose ps -a --format json", compose_ps, app)], args.runs)

        check_calls = detection + [f"docker image inspect --format '{{{{.Id}}}}' {settings['image']}",
                                   f"docker ps -q --filter label=com.docker.compose.project={project}"]
        side_by_side("check", [(f"{n} check", [p, "-C", app, "check"], None) for n, p in programs] +
                     [("the same calls at once (sh)", ["sh", script(temp, "check_together.sh", check_calls, together=True)], app),
                      ("the same calls in turn (sh)", ["sh", script(temp, "check_calls.sh", check_calls)], app)],
                     args.runs)

        side_by_side("version", [(f"{n} version", [p, "version"], None) for n, p in programs] +
                     [("/bin/true", ["/bin/true"], None)], args.runs * 20)
    finally:
        if not args.app:
            run([vantle, "-C", app, "down", "--volumes"])
            run(["docker", "image", "rm", f"vantle-local/{os.path.basename(app)}:app"])
        shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    main()
