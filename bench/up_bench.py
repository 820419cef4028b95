#!/usr/bin/env python3
"""Measures `vantle up` of the example shop on the engine that DOCKER_HOST
names, with the stand-in images (VANTLE_PROXY_IMAGE, VANTLE_MYSQL_IMAGE):

- cold: a first `vantle up` of the app on this engine (app image built from
  its base, MySQL's and the app's first start with their health waits, the
  proxy's start and first answer), with the time of each step as up prints
  it (steps under two seconds print none);
- warm: `vantle up` on the running stack (image cached, containers up)
  against the bare compose commands the same steps run, with the same health
  waits and the same probe, alternated in one run; the ratio is the figure.

The app is a copy of examples/shop under a name and ports of its own, taken
down with its volumes and image at the end.

Usage: bench/up_bench.py path/to/vantle [warm runs]
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

DOCKER = "/usr/bin/docker"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, cwd, check=True):
    return subprocess.run(argv, cwd=cwd, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class Shop:
    def __init__(self, vantle):
        self.vantle = vantle
        self.root = tempfile.mkdtemp()
        self.app = os.path.join(self.root, "shop")
        shutil.copytree(os.path.join(os.path.dirname(__file__), "..", "examples", "shop"), self.app)
        with open(os.path.join(self.app, "vantle.json")) as f:
            self.settings = json.load(f)
        self.settings["name"] = f"shop-bench-{os.getpid()}"
        self.settings["http_port"] = free_port()
        self.settings["database"]["port"] = free_port()
        with open(os.path.join(self.app, "vantle.json"), "w") as f:
            json.dump(self.settings, f, indent=2)
        self.project = "vantle-" + self.settings["name"]
        # The configuration file with the local database's password, as a
        # developer fills it in after the first render.
        run([vantle, "-C", self.app, "status"], self.app, check=False)
        with open(os.path.join(self.app, ".vantle", "mysql.env")) as f:
            password = re.search(r"^MYSQL_PASSWORD=(\S+)$", f.read(), re.M).group(1)
        with open(os.path.join(self.app, "config", "app.ini.example")) as f:
            ini = f.read().replace("\npassword =\n", f"\npassword = {password}\n")
        with open(os.path.join(self.app, "config", "app.ini"), "w") as f:
            f.write(ini)
        if os.environ.get("DOCKER_BUILDKIT") == "0":
            shutil.copy(os.path.join(self.app, ".vantle", "app.Dockerfile.dockerignore"),
                        os.path.join(self.app, ".dockerignore"))

    def compose(self, *args, env=None):
        argv = [DOCKER, "compose", "-f", ".vantle/compose.yaml", "-p", self.project, *args]
        return subprocess.run(argv, cwd=self.app, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=env)

    def wait_healthy(self, service, limit):
        deadline = time.monotonic() + limit
        while True:
            out = run([DOCKER, "compose", "-f", ".vantle/compose.yaml", "-p", self.project, "ps", "-a", "--format",
                       "json", service], self.app).stdout
            for line in out.splitlines():
                c = json.loads(line)
                if c.get("Health") == "healthy" or (c.get("State") == "running" and not c.get("Health")):
                    return
            if time.monotonic() > deadline:
                raise RuntimeError(f"{service} did not get healthy")
            time.sleep(1)

    def probe(self, limit):
        deadline = time.monotonic() + limit
        url = f"http://127.0.0.1:{self.settings['http_port']}/"
        while True:
            try:
                with urllib.request.urlopen(url, timeout=10) as r:
                    r.read()
                    return
            except Exception:
                if time.monotonic() > deadline:
                    raise
                time.sleep(1)

    def bare_steps(self, timed=None):
        env = dict(os.environ, BUILDKIT_PROGRESS="plain")
        steps = [
            ("build", lambda: self.compose("build", "app", env=env)),
            ("mysql", lambda: (self.compose("up", "-d", "--no-build", "mysql"), self.wait_healthy("mysql", 180))),
            ("app", lambda: (self.compose("up", "-d", "--no-build", "--no-deps", "app"), self.wait_healthy("app", 300))),
            ("proxy", lambda: (self.compose("up", "-d", "--no-build", "--no-deps", "proxy"), self.probe(30))),
        ]
        for name, step in steps:
            start = time.perf_counter()
            step()
            if timed is not None:
                timed[name] = time.perf_counter() - start

    def vantle_up(self):
        return subprocess.run([self.vantle, "-C", self.app, "up", "--plain"], check=True, stdout=subprocess.PIPE,
                              text=True).stdout

    def close(self):
        subprocess.run([DOCKER, "compose", "-f", ".vantle/compose.yaml", "-p", self.project, "down", "--volumes",
                        "--remove-orphans"], cwd=self.app, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([DOCKER, "image", "rm", "--force", f"vantle-local/{self.settings['name']}:app"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    vantle = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/vantle")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    shop = Shop(vantle)
    try:
        start = time.perf_counter()
        out = shop.vantle_up()
        total = time.perf_counter() - start
        steps = re.findall(r"^  \[ OK \] (\w+) .*? (?:(\d+)m)?(\d+)s$", out, re.M)
        print("cold up, by step: " + ", ".join(f"{name} {int(m or 0) * 60 + int(s)} s" for name, m, s in steps) +
              f" (total {total:.1f} s)")
        bare, ours = [], []
        for _ in range(runs):
            start = time.perf_counter()
            shop.bare_steps()
            bare.append(time.perf_counter() - start)
            start = time.perf_counter()
            shop.vantle_up()
            ours.append(time.perf_counter() - start)
        b, v = sorted(bare)[len(bare) // 2], sorted(ours)[len(ours) // 2]
        print(f"warm up: vantle {v:.2f} s, bare compose {b:.2f} s (medians of {runs}): {v / b:.2f}x")
    finally:
        shop.close()


if __name__ == "__main__":
    main()
