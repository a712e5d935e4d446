#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What a command line costs the door apart from its work: the door's side of
the command server's protocol, played from here against the built
tarnove-cmd --command-server, one "REM" line after another.

  bench/whole_run/handoff_bench.py [--build DIR] [--lines N] [--gap-ms MS]

For each line, from the door's send of the line (with its four
descriptors): the wait for "started" (the line's process has taken it and
leads its group; an upper bound of the hand-off, since the reply's own way
back is in it) and the wait for "ended" (the whole fixed cost of a command
through the server). --gap-ms is the door's own time between one "ended"
and the next line (default 0.3 ms, about what the door spends between
commands in the whole run; 0 sends at once). For comparison: the same line
through a tarnove-cmd /C started for it, as without the server.
"""
import argparse
import os
import socket
import statistics
import struct
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
REPLY = struct.Struct("iii")
STARTED, ENDED = 1, 2


def spin(seconds):
    # A sleep would let the processor idle and wake later than asked.
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass


def through_server(cmd, lines, gap):
    door, server = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    pid = os.posix_spawn(cmd, [cmd, "--command-server"], {"PATH": "/usr/bin:/bin"},
                         file_actions=[(os.POSIX_SPAWN_DUP2, server.fileno(), 3)])
    server.close()
    null = os.open("/dev/null", os.O_RDWR)
    cwd = os.open(".", os.O_PATH | os.O_DIRECTORY)
    started, ended = [], []
    try:
        for i in range(lines + 20):
            t0 = time.perf_counter_ns()
            socket.send_fds(door, [b"REM"], [cwd, null, null, null])
            kind, child, _ = REPLY.unpack(door.recv(REPLY.size))
            t1 = time.perf_counter_ns()
            while True:
                kind, who, status = REPLY.unpack(door.recv(REPLY.size))
                if kind == ENDED and who == child:
                    break
            t2 = time.perf_counter_ns()
            if i >= 20:  # the first ones fault the server's pages in
                started.append((t1 - t0) / 1e6)
                ended.append((t2 - t0) / 1e6)
            spin(gap)
    finally:
        door.close()
        os.waitpid(pid, 0)
        os.close(null)
        os.close(cwd)
    return started, ended


def spawned(cmd, lines):
    times = []
    for _ in range(lines):
        t0 = time.perf_counter_ns()
        subprocess.run([cmd, "/C", "REM"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter_ns() - t0) / 1e6)
    return times


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return "median %.3f ms (quartiles %.3f to %.3f)" % (q[1], q[0], q[2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--lines", type=int, default=2000)
    parser.add_argument("--gap-ms", type=float, default=0.3)
    args = parser.parse_args()
    cmd = os.path.join(os.path.abspath(args.build), "tarnove-cmd")
    print("load average %.1f" % os.getloadavg()[0])
    started, ended = through_server(cmd, args.lines, args.gap_ms / 1000)
    print("%d REM lines through the command server, %.1f ms apart:" % (args.lines, args.gap_ms))
    print("  line sent to \"started\":  " + quartiles(started))
    print("  line sent to \"ended\":    " + quartiles(ended))
    alone = spawned(cmd, min(args.lines, 300))
    print("tarnove-cmd /C REM started for the line: " + quartiles(alone))
    print("load average %.1f" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
