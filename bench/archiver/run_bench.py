#!/usr/bin/env python3
"""PKUNZIP -t and -o against Info-ZIP unzip -tq and -oq on a 200 MB archive
of 2,000 mixed members, side by side, and peak memory on 20 MB and 2 GB
archives.

  bench/archiver/run_bench.py [--build BUILD_DIR] [--work WORK_DIR] [--runs N]

The archives are made once in WORK_DIR (default /tmp/tarnove-bench) and
kept for later runs. Goals: at most half of Info-ZIP's time, and peak
memory under 32 MB.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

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


if __name__ == "__main__":
    main()
