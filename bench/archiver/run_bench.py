#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""PKUNZIP -t and -o against Info-ZIP unzip -tq and -oq on a 200 MB archive
of 2,000 mixed members, side by side; one PKUNZIP -t of a one-member
archive against one DIR, through tarnove-cmd; peak memory on 20 MB and 2 GB
archives; and the old methods (shrunk, imploded members) against unzip -tq.

  bench/archiver/run_bench.py [--build BUILD_DIR] [--work WORK_DIR] [--runs N]

The archives are made once in WORK_DIR (default /tmp/tarnove-bench) and
kept for later runs. Goals: -t at most 0.25x Info-ZIP's time on one thread
and 0.15x on two; a tiny -t within 1.3x of a DIR; peak memory under 32 MB;
the old methods at least as fast as Info-ZIP.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def make(work, name, size_mb, members, level):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        print("making %s (%d MB, %d members)..." % (name, size_mb, members), flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_archive.py"), path + ".part",
                        str(size_mb), str(members), str(level)], check=True)
        os.rename(path + ".part", path)
    return path


def measure(argv, env, fresh_dir=None):
    """Wall seconds and peak resident kilobytes of one run."""
    if fresh_dir:
        shutil.rmtree(fresh_dir, ignore_errors=True)
        os.makedirs(fresh_dir)
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + argv, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode not in (0,):
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(argv), result.stderr))
    seconds, kilobytes = result.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kilobytes)


def median_run(argv, env, runs, fresh_dir=None):
    samples = [measure(argv, env, fresh_dir) for _ in range(runs)]
    return statistics.median(s[0] for s in samples), max(s[1] for s in samples)


def tiny_against_dir(build, work, runs):
    """Mean milliseconds of one tarnove-cmd PKUNZIP -t of a one-member
    archive and of one DIR of the same directory (hyperfine when there is
    one; else the two in turns, with Python's own start-up cost in both)."""
    cmd = os.path.join(os.path.abspath(build), "tarnove-cmd")
    tiny = os.path.join(os.path.abspath(work), "tiny")
    os.makedirs(tiny, exist_ok=True)
    subprocess.run([sys.executable, "-c", "import zipfile\n"
                    "with zipfile.ZipFile('TINY.ZIP', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                    "    z.writestr('README.TXT', 'hello world\\r\\n' * 20)\n"],
                   cwd=tiny, check=True)
    lines = {"DIR": "DIR > %s/o1" % tiny, "PKUNZIP -t": "PKUNZIP -t TINY.ZIP > %s/o2" % tiny}
    if shutil.which("hyperfine"):
        # Ten rounds, the two commands in turn, so that the load of a shared
        # machine weighs on both alike.
        report = os.path.join(tiny, "hyperfine.json")
        sums = {name: 0.0 for name in lines}
        for _ in range(10):
            argv = ["hyperfine", "-N", "--warmup", "10", "--runs", str(runs // 10), "--style",
                    "none", "--export-json", report]
            for name, line in lines.items():
                argv += ["-n", name, "%s /C '%s'" % (cmd, line)]
            subprocess.run(argv, cwd=tiny, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            with open(report) as f:
                for r in json.load(f)["results"]:
                    sums[r["command"]] += r["mean"] * 1000 / 10
        return sums
    totals = {name: 0.0 for name in lines}
    for i in range(runs + 20):
        for name, line in lines.items():
            start = time.perf_counter()
            subprocess.run([cmd, "/C", line], cwd=tiny, check=True)
            if i >= 20:  # warm-up runs are not counted
                totals[name] += time.perf_counter() - start
    return {name: total / runs * 1000 for name, total in totals.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work", default="/tmp/tarnove-bench")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "archiver-bench")
    if not os.path.exists(bench):
        sys.exit("build first: cmake --build %s --target archiver-bench" % args.build)
    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ, TARNOVE_UNPACK_LIMIT=str(64 << 30))
    out_dir = os.path.join(args.work, "out")

    main_zip = make(args.work, "mixed200.zip", 200, 2000, 6)
    print("\n%s: %.0f MB, 2000 members, median of %d runs\n" %
          (main_zip, os.path.getsize(main_zip) / 1e6, args.runs))
    print("%-28s %9s %9s %8s" % ("command", "seconds", "peak MB", "ratio"))
    for switch, unzip in (("-t", ["unzip", "-tq", main_zip]),
                          ("-o", ["unzip", "-oq", main_zip, "-d", out_dir])):
        fresh = out_dir if switch == "-o" else None
        base, base_kb = median_run(unzip, env, args.runs, fresh)
        print("%-28s %9.2f %9.1f %8s" % (" ".join(unzip[:2]), base, base_kb / 1024, "1.00"))
        for threads in (1, 2):
            argv = [bench, switch, main_zip] + ([out_dir] if fresh else []) + [str(threads)]
            seconds, kb = median_run(argv, env, args.runs, fresh)
            print("%-28s %9.2f %9.1f %8.2f" % ("PKUNZIP %s, %d thread%s" %
                  (switch, threads, "s" if threads > 1 else ""), seconds, kb / 1024,
                  seconds / base))

    print("\npeak memory (2 threads)\n")
    print("%-28s %9s %9s" % ("archive", "-t MB", "-o MB"))
    for name, size_mb, members, level in (("mixed20.zip", 20, 200, 6),
                                          ("mixed2g.zip", 2048, 2000, 1)):
        path = make(args.work, name, size_mb, members, level)
        _, test_kb = measure([bench, "-t", path, "2"], env)
        _, extract_kb = measure([bench, "-o", path, out_dir, "2"], env, out_dir)
        print("%-28s %9.1f %9.1f" % ("%s (%.0f MB)" % (name, os.path.getsize(path) / 1e6),
                                     test_kb / 1024, extract_kb / 1024))
    shutil.rmtree(out_dir, ignore_errors=True)

    times = tiny_against_dir(args.build, args.work, 500)
    print("\none command through tarnove-cmd, mean of 500 runs in ten rounds\n")
    print("%-28s %9s %8s" % ("command", "ms", "ratio"))
    for name in ("DIR", "PKUNZIP -t"):
        print("%-28s %9.2f %8.2f" % (name + (" TINY.ZIP" if name != "DIR" else ""), times[name],
                                     times[name] / times["DIR"]))

    maker = os.path.join(os.path.abspath(args.build), "bench", "make-old-archive")
    print("\nold methods: 60 members of 512 KB text, median of %d runs\n" % args.runs)
    print("%-28s %9s %8s" % ("command", "seconds", "ratio"))
    for method in ("shrink", "implode"):
        path = os.path.join(args.work, "%s60.zip" % method)
        if not os.path.exists(path):
            subprocess.run([maker, path + ".part", method, "60", "512"], check=True)
            os.rename(path + ".part", path)
        base, _ = median_run(["unzip", "-tq", path], env, args.runs)
        print("%-28s %9.2f %8s" % ("unzip -tq (%s)" % method, base, "1.00"))
        for threads in (1, 2):
            seconds, _ = median_run([bench, "-t", path, str(threads)], env, args.runs)
            print("%-28s %9.2f %8.2f" % ("PKUNZIP -t, %d thread%s" %
                  (threads, "s" if threads > 1 else ""), seconds, seconds / base))


if __name__ == "__main__":
    main()
