#!/usr/bin/env python3
"""Measures the two streamed passes of `vantle image` over a tar of a few
hundred megabytes, each against the tool a developer would use instead, in
the same run on the same file:

- checkTar (`vantle image verify --file`) against `openssl dgst -sha256`;
- the token road (`vantle image get`, from a local HTTPS server) against
  `curl -o` of the same address.

Throughput is the file's size over the best wall time of a few runs; peak
memory is the process's own maximum resident set. The engine is a stand-in
script (detection answers, load succeeds), so only the download is measured.

Usage: bench/image_speed.py [path/to/vantle] [megabytes]
"""
import hashlib
import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

RUNS = 3
TAG = "vantle-bench/morvale:1"
IMAGE_ID = "sha256:" + "ab" * 32

FAKE_DOCKER = """#!/bin/sh
case "$1 $2" in
  "context show") echo default ;;
  "info --format") echo '{"ServerVersion":"26.1.5","OSType":"linux","Architecture":"x86_64","OperatingSystem":"bench"}' ;;
  "version --format") echo 'Engine;' ;;
  "compose version") echo 2.26.1 ;;
  "image inspect") [ -f "$STATE" ] && echo "%s" || exit 1 ;;
  "load -i") touch "$STATE" ;;
  *) exit 1 ;;
esac
""" % IMAGE_ID


def run(argv, env=None):
    """Wall time and peak resident memory (KiB) of one run. GNU time starts
    the program: a child forked from Python itself would count Python's own
    memory as its peak."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("%s failed: %s" % (argv[0], done.stderr.decode()))
        return wall, int(peak.read().split()[-1])


def best(argv, env=None, before=None):
    results = []
    for _ in range(RUNS):
        if before:
            before()
        results.append(run(argv, env))
    return min(r[0] for r in results), max(r[1] for r in results)


def report(name, size, ours, theirs, their_name, aim):
    ratio = theirs[0] / ours[0]
    print("%-10s vantle %6.0f MB/s, peak %5.1f MiB | %s %6.0f MB/s, peak %5.1f MiB | %.2fx (aim %.1fx or better)" % (
        name, size / ours[0] / 1e6, ours[1] / 1024, their_name, size / theirs[0] / 1e6, theirs[1] / 1024, ratio, aim))


class Serve(http.server.BaseHTTPRequestHandler):
    path_on_disk = None

    def do_GET(self):
        size = os.path.getsize(Serve.path_on_disk)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(Serve.path_on_disk, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                self.wfile.write(block)

    def log_message(self, *args):
        pass


def main():
    vantle = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/vantle")
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    with tempfile.TemporaryDirectory(prefix="vantle-bench-") as tmp:
        tar = os.path.join(tmp, "image.tar")
        digest = hashlib.sha256()
        with open(tar, "wb") as f:
            for _ in range(megabytes):
                block = os.urandom(1 << 20)
                digest.update(block)
                f.write(block)
        size = os.path.getsize(tar)

        key, cert = os.path.join(tmp, "key.pem"), os.path.join(tmp, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=bench", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        Serve.path_on_disk = tar
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Serve)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        host = "127.0.0.1:%d" % server.server_address[1]

        catalog = os.path.join(tmp, "catalog.json")
        with open(catalog, "w") as f:
            json.dump({"version": 1, "images": [{
                "tag": TAG, "line": "8.5", "image_id": IMAGE_ID,
                "tar": {"host": host, "project": "bench/images", "ref": "main", "path": "bench/image.tar",
                        "sha256": digest.hexdigest(), "size": size}}]}, f)
        bindir = os.path.join(tmp, "bin")
        os.mkdir(bindir)
        with open(os.path.join(bindir, "docker"), "w") as f:
            f.write(FAKE_DOCKER)
        os.chmod(os.path.join(bindir, "docker"), 0o755)
        state = os.path.join(tmp, "loaded")
        env = dict(os.environ, VANTLE_CATALOG=catalog, VANTLE_PLAIN="1", VANTLE_ENGINE="docker",
                   VANTLE_GITLAB_TOKEN="bench-token", SSL_CERT_FILE=cert, XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   PATH=bindir + os.pathsep + os.environ["PATH"], STATE=state)

        def forget():
            if os.path.exists(state):
                os.remove(state)

        print("image tar of %d MB" % megabytes)
        check = best([vantle, "image", "verify", TAG, "--file", tar], env)
        openssl = best(["openssl", "dgst", "-sha256", tar])
        report("checkTar", size, check, openssl, "openssl", 0.9)

        url = "https://%s/api/v4/projects/bench%%2Fimages/repository/files/bench%%2Fimage.tar/raw?ref=main&lfs=true" % host
        fetched = best([vantle, "image", "get", TAG], env, before=forget)
        curl = best(["curl", "-sS", "--cacert", cert, "-o", os.path.join(tmp, "curl.tar"), url])
        report("download", size, fetched, curl, "curl -o", 0.8)
        server.shutdown()


if __name__ == "__main__":
    main()
