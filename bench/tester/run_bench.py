#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""One tarnove-test of one small archive with clamd, against two scripts a
sysop would hook in instead, all side by side in alternation in one run:

  hook    the bare hook (bare_hook.sh): unzip -tq, then clamdscan --fdpass
  script  the whole-run benchmark's script for one archive (baseline.sh:
          Info-ZIP and clamdscan), which also removes the advertisements,
          checks the dates and sets the comment, as the tester does

Each timed run gets an archive of its own (every one different, so clamd's
clean-file cache answers no side), in an upload directory of its own. Each
round runs every side once, in an order that turns from round to round; a
first round warms the caches up and is not counted. The ratio of a side to
a peer is the median of the round-by-round ratios. After every run of the
tester and the script the outcome is checked: the archive passed and is
still there, its advertisement is gone and its comment replaced, nothing
is in the quarantine. --also DIR adds the tarnove-test of another build
(the one before a change) as one more side.

Exit status 0 when the tester is no slower than the bare hook and takes at
most 0.4x the script's time.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "whole_run"))
import run_bench as whole  # noqa: E402  (the uploads, the database, clamd)

HOOK_GOAL = 1.0
SCRIPT_GOAL = 0.4


def one_archive(path, seed):
    """A clean archive of 10 small members with one advertisement file."""
    rng = random.Random(seed)
    # Index 4 of the whole-run set: a good archive that carries BBSAD.TXT.
    expected = whole.make_upload(path, 4, rng)
    assert expected["kind"] == "good" and expected["ads"], expected


def check(path, board, who):
    if not os.path.exists(path):
        sys.exit("%s: the archive is gone" % who)
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        comment = archive.comment
    if any(n in whole.ADS for n in names):
        sys.exit("%s: the advertisement is still there: %s" % (who, names))
    # zip -z drops the final line feed; compare the text alone.
    if comment.replace(b"\r", b"").strip() != whole.COMMENT.replace(b"\r", b"").strip():
        sys.exit("%s: the comment was not replaced: %r" % (who, comment[:40]))
    if os.listdir(board.hold):
        sys.exit("%s: the quarantine holds %s" % (who, os.listdir(board.hold)))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--also", action="append", default=[],
                        help="the build directory of another tarnove-test to time beside")
    parser.add_argument("--runs", type=int, default=21, help="timed rounds")
    parser.add_argument("--signatures", type=int, default=1000000)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="tarnove-tester-bench-")
    try:
        return run(args, root)
    finally:
        if args.keep:
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)


def run(args, root):
    database = os.path.join(root, "db")
    os.makedirs(database)
    whole.write_database(os.path.join(database, "bench.hdb"), args.signatures)
    board = whole.Board(root)
    os.makedirs(board.hold)
    config = os.path.join(board.bbs, "TARNOVE.CFG")
    clamd = whole.Clamd(root, database)

    testers = [("tarnove-test", os.path.abspath(args.build))]
    testers += [("tarnove-test (%s)" % d, os.path.abspath(d)) for d in args.also]
    sides = [name for name, _ in testers] + ["hook", "script"]
    builds = dict(testers)

    def command(who, path):
        if who in builds:
            return ([os.path.join(builds[who], "tarnove-test"), "--config", config, path],
                    {"TARNOVE_CLAMD": clamd.socket})
        if who == "hook":
            return (["/bin/sh", os.path.join(HERE, "bare_hook.sh"), path, clamd.config],
                    {"PATH": "/usr/bin:/bin"})
        argv, env, _ = whole.script_command(board, "clamdscan", clamd, database)
        return argv, env

    loads = [load()]
    clamd.start()
    try:
        times = {who: [] for who in sides}
        seed = 1
        for n in range(args.runs + 1):  # the first round warms the caches up
            turn = n % len(sides)
            order = sides[turn:] + sides[:turn]
            if n % 2:
                order.reverse()
            for who in order:
                seed += 1
                upload = os.path.join(root, "up-%d" % seed)
                os.makedirs(upload)
                path = os.path.join(upload, "UPLOAD.ZIP")
                one_archive(path, seed)
                argv, env = command(who, path)
                out = os.path.join(root, "out-%d" % seed)
                with open(out, "wb") as transcript:
                    start = time.perf_counter()
                    status = subprocess.run(argv, env=env, cwd=upload, stdout=transcript,
                                            stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL).returncode
                    seconds = time.perf_counter() - start
                if status != 0:
                    sys.exit("%s ended with status %d; see %s (--keep)" % (who, status, out))
                if who != "hook":
                    check(path, board, who)
                if n > 0:
                    times[who].append(seconds)
                shutil.rmtree(upload)
                os.remove(out)
    finally:
        clamd.stop()
    loads.append(load())

    def ratio(who, peer):
        return statistics.median(a / b for a, b in zip(times[who], times[peer]))

    print("One clean archive (10 members, two advertisements, comment replaced), clamd with "
          "%d MD5 signatures (+1 EICAR), %d rounds in alternation, medians" %
          (args.signatures, args.runs))
    print("load average before: %s, after: %s" % tuple(loads))
    print()
    width = max(len(who) for who in sides)
    print("%-*s %8s %12s %12s" % (width, "run", "ms", "vs hook", "vs script"))
    for who in sides:
        print("%-*s %8.1f %11.2fx %11.2fx" % (width, who, statistics.median(times[who]) * 1000,
                                              ratio(who, "hook"), ratio(who, "script")))
    hook, script = ratio("tarnove-test", "hook"), ratio("tarnove-test", "script")
    goal = hook <= HOOK_GOAL and script <= SCRIPT_GOAL
    print()
    print("goal (tarnove-test <= %.1fx the hook and <= %.1fx the script): %s" %
          (HOOK_GOAL, SCRIPT_GOAL, "met" if goal else "MISSED"))
    return 0 if goal else 1


if __name__ == "__main__":
    sys.exit(main())
