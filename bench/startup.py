#!/usr/bin/env python3
"""Measures the start-up cost of `vantle version`: wall time per run and the
CPU time (user + system) the process itself used, against /bin/true as the
floor of starting any process on this machine. CPU time is the steadier
figure on a busy machine.

Usage: bench/startup.py [path/to/vantle] [runs]
"""
import resource
import subprocess
import sys
import time


def measure(argv, runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    for _ in range(runs):
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    wall = (time.perf_counter() - start) / runs
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) / runs
    return wall * 1e6, cpu * 1e6


def main():
    vantle = sys.argv[1] if len(sys.argv) > 1 else "build/release/vantle"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    floor_wall, floor_cpu = measure(["/bin/true"], runs)
    wall, cpu = measure([vantle, "version"], runs)
    print(f"/bin/true:      {floor_wall:7.0f} us wall, {floor_cpu:6.0f} us cpu")
    print(f"vantle version: {wall:7.0f} us wall, {cpu:6.0f} us cpu ({runs} runs)")
    print(f"vantle's share: {wall - floor_wall:7.0f} us wall, {cpu - floor_cpu:6.0f} us cpu")


if __name__ == "__main__":
    main()
