#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A whole door run over many small uploads, against the sysop's shell script
(baseline.sh: Info-ZIP and ClamAV), side by side, with a database of
1,000,000 MD5 signatures; then how the door's time and own peak memory grow
with the number of uploads; and, with --profile or when a time goal is
missed, where the door's time goes, command by command.

  bench/whole_run/run_bench.py [--build DIR] [--archives N] [--sizes N,N,...]
                               [--in-process-sizes N,...] [--signatures N]
                               [--runs N] [--profile] [--keep]

Each archive holds 10 small members, text and binary; one in ten fails a
check (damaged data, the EICAR test string in a nested archive, or every
member older than the cut-off year) and one in twenty carries advertisement
files. Every run starts on a fresh copy of the upload directory, clamd is
restarted before every run that uses it (so that no run is answered from
the cache of an earlier one), and every run's outcome (quarantine, log,
advertisements, comments) is checked against what was built.

Peak memory is the door's own: the door runs under ptrace, stopped just
before it exits (PTRACE_O_TRACEEXIT), and VmHWM is read from its
/proc/PID/status. /usr/bin/time and wait4() report the largest of the
process and its children, which with the in-process engine is the
signature loader. The clamd runs are timed untraced.

Exit status 0 when every goal is met.
"""
import argparse
import ctypes
import io
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

CUTOFF = 1992
ADS = ["BBSAD.TXT", "ADVERT.NFO"]
COMMENT = b"*** Checked by the Tarnove benchmark board ***\r\n"
EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR" + b"-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
WORDS = ("the game board caller upload file door modem night sysop message "
         "area doors files new old fast slow high score level map").split()


# ---------------------------------------------------------------- uploads

def text_member(rng, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 12))) + "\r\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def member_info(name, date):
    info = zipfile.ZipInfo(name, date_time=date)
    info.external_attr = 0o644 << 16
    return info


def add(archive, name, data, date, stored=False):
    info = member_info(name, date)
    info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


def damage_stored_member(path, name):
    """Flips one data byte of a stored member: its CRC no longer matches."""
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo(name)
    with open(path, "r+b") as f:
        f.seek(info.header_offset + 26)
        name_length = int.from_bytes(f.read(2), "little")
        extra_length = int.from_bytes(f.read(2), "little")
        where = info.header_offset + 30 + name_length + extra_length + info.compress_size // 2
        f.seek(where)
        byte = f.read(1)[0]
        f.seek(where)
        f.write(bytes([byte ^ 0x55]))


def make_upload(path, index, rng, board_comment=False):
    """One archive of 10 members; returns its expected outcome. A passing
    one with `board_comment` carries the board's comment already."""
    kind = "good"
    if index % 10 == 9:
        kind = ("crc", "virus", "old")[(index // 10) % 3]
    with_ads = kind == "good" and index % 20 == 4

    def date():
        if kind == "old":
            return (rng.randint(1985, CUTOFF - 1), rng.randint(1, 12), rng.randint(1, 28), 12, 0, 0)
        return (rng.randint(2015, 2025), rng.randint(1, 12), rng.randint(1, 28), 12, 0, 0)

    names = []
    with zipfile.ZipFile(path, "w") as archive:
        add(archive, "FILE_ID.DIZ", text_member(rng, rng.randint(100, 400)), date())
        for m in range(5):
            add(archive, "TEXT%d.DOC" % m, text_member(rng, rng.randint(300, 6000)), date())
        for m in range(2):
            add(archive, "DATA%d.BIN" % m, rng.randbytes(rng.randint(200, 4000)), date(),
                stored=True)
            names.append("DATA%d.BIN" % m)
        last = []
        if kind == "virus":
            inner = io.BytesIO()
            with zipfile.ZipFile(inner, "w") as nested:
                add(nested, "README.TXT", text_member(rng, 500), date())
                add(nested, "TOOL.COM", EICAR, date(), stored=True)
            last.append(("INNER.ZIP", inner.getvalue(), True))
        elif with_ads:
            last.append(("BBSAD.TXT", b"Call The Other BBS! 555-0199, 24 hours\r\n", False))
        if with_ads and index % 40 == 4:
            last.append(("ADVERT.NFO", b"Advertise here.\r\n", False))
        while len(last) < 2:
            n = len(last)
            last.append(("PROG%d.EXE" % n, rng.randbytes(rng.randint(500, 3000)), True))
        for name, data, stored in last:
            add(archive, name, data, date(), stored=stored)
        if board_comment and kind == "good":
            archive.comment = COMMENT
    if kind == "crc":
        damage_stored_member(path, names[0])
    return {"kind": kind, "ads": [n for n, _, _ in last if n in ADS]}


def make_uploads(directory, count, seed, board_comment_share=0.0):
    os.makedirs(directory)
    rng = random.Random(seed)
    expected = {}
    for i in range(count):
        name = "UP%05d.ZIP" % (i + 1)
        # Spread evenly: the i-th upload has it when the running share
        # reaches a whole number there.
        with_comment = int((i + 1) * board_comment_share) > int(i * board_comment_share)
        expected[name] = make_upload(os.path.join(directory, name), i, rng, with_comment)
    return expected


def write_database(path, count):
    """`count` random MD5 signatures and one for the EICAR test string."""
    rng = random.Random(20240601)
    with open(path, "w") as out:
        for i in range(count):
            out.write("%032x:%d:Bench.Signature.%d\n" % (rng.getrandbits(128),
                                                          rng.randint(1, 1000000), i))
        out.write("44d88612fea8a8f36de82e1278abb02f:68:Bench.EICAR\n")


# ---------------------------------------------------------------- clamd

class Clamd:
    """A clamd of its own, on a Unix socket, holding the benchmark database."""

    def __init__(self, root, database):
        self.socket = os.path.join(root, "clamd.sock")
        self.config = os.path.join(root, "clamd.conf")
        os.makedirs(os.path.join(root, "clamd-tmp"), exist_ok=True)
        with open(self.config, "w") as f:
            f.write("Foreground yes\nLocalSocket %s\nDatabaseDirectory %s\n"
                    "TemporaryDirectory %s\n" % (self.socket, database,
                                                 os.path.join(root, "clamd-tmp")))
        self.log = os.path.join(root, "clamd.log")
        self.process = None

    def start(self):
        log = open(self.log, "w")
        self.process = subprocess.Popen(["/usr/sbin/clamd", "-c", self.config],
                                        stdout=log, stderr=subprocess.STDOUT)
        log.close()
        while not self.ping():
            if self.process.poll() is not None:
                sys.exit("clamd ended:\n" + open(self.log).read())
            time.sleep(0.01)
        self.loaded_cpu = self.cpu()

    def cpu(self):
        """clamd's CPU seconds so far, user and system."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def ping(self):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(self.socket)
                s.sendall(b"zPING\0")
                return s.recv(8).startswith(b"PONG")
        except OSError:
            return False

    def stop(self):
        """Stops clamd; the CPU it spent since its load is in scan_cpu."""
        if self.process:
            self.scan_cpu = self.cpu() - self.loaded_cpu
            self.process.send_signal(signal.SIGTERM)
            self.process.wait()
            self.process = None


# ---------------------------------------------------------------- runs

class Board:
    """The board's directories: configuration, quarantine, comment."""

    def __init__(self, root):
        self.root = root
        self.bbs = os.path.join(root, "bbs")
        self.hold = os.path.join(root, "hold")
        self.upload = os.path.join(root, "upload")
        self.tmp = os.path.join(root, "tmp")
        os.makedirs(self.bbs)
        os.makedirs(self.tmp)
        self.comment = os.path.join(self.bbs, "comment.txt")
        with open(self.comment, "wb") as f:
            f.write(COMMENT)
        lines = ["Tarnove benchmark board", "", "", "", "", self.hold, str(CUTOFF % 100),
                 self.comment] + ADS
        with open(os.path.join(self.bbs, "TARNOVE.CFG"), "w") as f:
            f.write("".join(line + "\r\n" for line in lines))

    def fresh(self, uploads):
        """A fresh copy of the upload directory and an empty quarantine and log."""
        for d in (self.upload, self.hold):
            shutil.rmtree(d, ignore_errors=True)
        shutil.copytree(uploads, self.upload)
        os.makedirs(self.hold)
        for log in ("LOCAL.RUN", "SCRIPT.LOG"):
            if os.path.exists(os.path.join(self.bbs, log)):
                os.remove(os.path.join(self.bbs, log))


def door_command(build, board, engine, clamd, database, comspec=None):
    # TMPDIR: the run's engine has its directory there, where the benchmark
    # can find it and check that nothing is left.
    env = {"PATH": "/usr/bin:/bin", "HOME": board.root, "TERM": "dumb",
           "PATHTARNOVE": board.bbs + ";", "TMPDIR": board.tmp,
           "COMSPEC": comspec or os.path.join(build, "tarnove-cmd")}
    if engine == "clamd":
        env["TARNOVE_CLAMD"] = clamd.socket
    else:
        env["TARNOVE_CLAMAV_DB"] = database
    return [os.path.join(build, "tarnove")], env, os.path.join(board.bbs, "LOCAL.RUN")


def script_command(board, scanner, clamd, database):
    env = {"PATH": "/usr/bin:/bin", "HOME": board.root, "QUARANTINE": board.hold,
           "COMMENT": board.comment, "CUTOFF": str(CUTOFF), "ADS": " ".join(ADS),
           "LOG": os.path.join(board.bbs, "SCRIPT.LOG")}
    arg = clamd.config if scanner == "clamdscan" else database
    return ["/bin/bash", os.path.join(HERE, "baseline.sh"), scanner, arg], env, env["LOG"]


def timed_run(argv, env, cwd, transcript):
    with open(transcript, "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(argv, env=env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL).returncode
        seconds = time.perf_counter() - start
    if status != 0:
        sys.exit("%s ended with status %d; its output is in %s (kept with --keep)"
                 % (argv[0], status, transcript))
    return seconds


libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_TRACEME, PTRACE_CONT, PTRACE_SETOPTIONS = 0, 7, 0x4200
PTRACE_O_TRACEEXIT, PTRACE_O_EXITKILL, PTRACE_EVENT_EXIT = 0x40, 0x100000, 6


def traced_run(argv, env, cwd, transcript):
    """Runs argv under ptrace: its wall seconds, its own VmHWM (KiB) and CPU
    seconds just before it exits, and the max RSS wait4() reports for it
    and its children (KiB). The tracer stops the door only for the signals it gets
    (one SIGCHLD per command) and its exit."""
    out = os.open(transcript, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            null = os.open("/dev/null", os.O_RDONLY)
            os.dup2(null, 0)
            os.dup2(out, 1)
            os.dup2(out, 2)
            if libc.ptrace(PTRACE_TRACEME, 0, None, None) != 0:
                os._exit(125)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    os.close(out)
    _, status = os.waitpid(pid, 0)  # stopped at exec
    if not os.WIFSTOPPED(status):
        sys.exit("cannot trace %s" % argv[0])
    if libc.ptrace(PTRACE_SETOPTIONS, pid, None,
                   ctypes.c_void_p(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) != 0:
        sys.exit("ptrace: %s" % os.strerror(ctypes.get_errno()))
    hwm = cpu = None
    deliver = 0
    while True:
        libc.ptrace(PTRACE_CONT, pid, None, ctypes.c_void_p(deliver))
        _, status, usage = os.wait4(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            break
        deliver = 0
        if status >> 16 == PTRACE_EVENT_EXIT:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        hwm = int(line.split()[1])
            with open("/proc/%d/schedstat" % pid) as f:
                cpu = int(f.read().split()[0]) / 1e9
        else:
            deliver = os.WSTOPSIG(status)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0 or hwm is None:
        sys.exit("%s failed (status %#x); its output is in %s (kept with --keep)"
                 % (argv[0], status, transcript))
    return time.perf_counter() - start, hwm, cpu, usage.ru_maxrss


def check_outcome(board, expected, log_path, who):
    """The quarantine, the log, the advertisements and the comments are what
    the uploads call for."""
    failed = sorted(n for n, e in expected.items() if e["kind"] != "good")
    # The door keeps a record NAME.ZIP.txt beside each copy; the script none.
    held_all = os.listdir(board.hold)
    held = sorted(n for n in held_all if not n.endswith(".txt"))
    records = sorted(n[:-4] for n in held_all if n.endswith(".txt"))
    if records and records != held:
        problems_records = ["records %s for copies %s" % (records, held)]
    else:
        problems_records = []
    left = sorted(n for n in os.listdir(board.upload) if n.upper().endswith(".ZIP"))
    problems = problems_records
    if held != failed:
        problems.append("quarantine holds %s, expected %s" % (held, failed))
    if left != sorted(set(expected) - set(failed)):
        problems.append("upload directory holds %d archives" % len(left))
    log = open(log_path, "rb").read().decode("latin-1") if os.path.exists(log_path) else ""
    wanted = {"crc": " Failed CRC Check!", "virus": " Virus Detected!!!",
              "old": " Failed DATE check!"}
    for name, e in expected.items():
        if e["kind"] != "good" and name + wanted[e["kind"]] not in log:
            problems.append("no log line for %s (%s)" % (name, e["kind"]))
        for ad in e["ads"]:
            if "%s Removed From %s" % (ad, name) not in log:
                problems.append("no log line for %s in %s" % (ad, name))
    for name in left:
        with zipfile.ZipFile(os.path.join(board.upload, name)) as archive:
            # zip -z drops the final line feed; compare the text alone.
            if archive.comment.replace(b"\r", b"").strip() != COMMENT.replace(b"\r", b"").strip():
                problems.append("%s has comment %r" % (name, archive.comment[:40]))
            stray = [n for n in archive.namelist() if n in ADS]
            if stray:
                problems.append("%s still holds %s" % (name, stray))
    leftovers = [n for n in os.listdir(board.upload) if n.upper() == "TARNOVE"]
    if leftovers:
        problems.append("work directory left behind")
    if problems:
        sys.exit("%s: wrong outcome:\n  %s" % (who, "\n  ".join(problems[:10])))


# ---------------------------------------------------------------- profile

def command_kind(line):
    """The door's command line reduced to what it does."""
    words = line.split()
    word = words[0].upper() if words else ""
    if word == "DIR":
        return "DIR TARNOVE" if words[1] == "TARNOVE" else "DIR (upload directory)"
    if word == "PKUNZIP" and words[1] == "-o":
        return "PKUNZIP -o TARNOVE\\*.zip" if words[2].upper().startswith("TARNOVE") \
            else "PKUNZIP -o"
    if word in ("PKUNZIP", "PKZIP"):
        return word + " " + words[1]
    if word == "COPY":
        return "COPY (quarantine)"
    return word


def perf_events(perf_data):
    """(seconds, event, fields) of the sched tracepoints that perf recorded."""
    text = subprocess.run(["perf", "script", "-i", perf_data, "-F", "tid,time,event,trace"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          check=True).stdout
    events = []
    for line in text.splitlines():
        head, _, trace = line.partition(": sched:")
        if not trace:
            continue
        seconds = float(head.split()[-1].rstrip(":"))
        event, _, rest = trace.partition(": ")
        event = event.replace("sched_process_", "")
        fields = dict(f.split("=", 1) for f in rest.split() if "=" in f)
        fields["tid"] = head.split()[0]
        events.append((seconds, event, fields))
    return events


def handoff_profile(build, board, clamd, database, upload_set, root, transcript):
    """The hand-off of each line under the command server, from one run
    under perf's syscall tracepoints: from the door's sendmsg of the line
    to the return of the waiting process's recvmsg (it has the line) and
    to its send of "started" (it runs the line next)."""
    directory, expected = upload_set
    board.fresh(directory)
    perf_data = os.path.join(root, "perf-handoff.data")
    events = ["syscalls:sys_enter_sendmsg", "syscalls:sys_exit_recvmsg",
              "syscalls:sys_enter_sendto", "syscalls:sys_exit_recvfrom"]
    clamd.start()
    try:
        argv, env, log = door_command(build, board, "clamd", clamd, database)
        timed_run(["perf", "record", "-q", "-o", perf_data, "-e", ",".join(events), "--"] + argv,
                  env, board.upload, transcript)
    finally:
        clamd.stop()
    check_outcome(board, expected, log, "door under the hand-off profile")
    text = subprocess.run(["perf", "script", "-i", perf_data, "-F", "comm,pid,time,event"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          check=True).stdout
    trace = []
    for line in text.splitlines():
        words = line.split()
        if len(words) < 4 or not words[-1].startswith("syscalls:"):
            continue
        comm, pid, seconds, event = words[0], int(words[1]), float(words[2].rstrip(":")), words[3]
        trace.append((seconds, comm, pid, event.rstrip(":").split(":")[1]))
    door = next(pid for _, comm, pid, _ in trace if comm == "tarnove")
    taken, started = [], []
    pending = None  # time of the door's send, until a process takes the line
    waiting_start = {}
    sends, replies = [], []  # the door's: each line sent, each reply taken
    for seconds, comm, pid, event in trace:
        if pid == door:
            if event == "sys_enter_sendmsg":
                pending = seconds
                sends.append(seconds)
            elif event == "sys_exit_recvfrom":
                replies.append(seconds)
            continue
        if event == "sys_exit_recvmsg" and pending is not None:
            taken.append(seconds - pending)
            waiting_start[pid] = pending
            pending = None
        elif event == "sys_enter_sendto" and pid in waiting_start:
            started.append(seconds - waiting_start.pop(pid))
    # Each line's span, from its send to the last reply before the next
    # send (its "ended"), and the door's own time after it; named by the
    # lines of the profile's logging run, which come in the same order.
    spans, gaps = [], []
    for i, sent in enumerate(sends):
        following = sends[i + 1] if i + 1 < len(sends) else float("inf")
        ended = [r for r in replies if sent < r < following]
        if ended:
            spans.append(ended[-1] - sent)
            if following != float("inf"):
                gaps.append(following - ended[-1])
    commands = os.path.join(root, "commands")
    lines = open(commands).read().splitlines() if os.path.exists(commands) else []
    if len(lines) == len(spans):
        kinds = {}
        for line, span in zip(lines, spans):
            k = kinds.setdefault(command_kind(line), [])
            k.append(span)
        print()
        print("Each line under the command server, from the door's send to its \"ended\" "
              "(one run of %d archives, perf syscall tracepoints):" % len(expected))
        print()
        print("%-26s %6s %9s %9s %9s" % ("command", "count", "total s", "mean ms", "median ms"))
        for kind, values in sorted(kinds.items(), key=lambda kv: -sum(kv[1])):
            print("%-26s %6d %9.3f %9.2f %9.2f" % (kind, len(values), sum(values),
                                                   1000 * sum(values) / len(values),
                                                   1000 * statistics.median(values)))
        print("%-26s %6d %9.3f %9.2f %9.2f" % ("the door between lines", len(gaps), sum(gaps),
                                               1000 * sum(gaps) / len(gaps),
                                               1000 * statistics.median(gaps)))
    print()
    print("The hand-off under the command server (%d lines; perf syscall tracepoints, one run "
          "of %d archives):" % (len(taken), len(expected)))
    for what, values in (("line sent to its process's recvmsg return", taken),
                         ("line sent to its process's \"started\"", started)):
        q = statistics.quantiles(values, n=4)
        print("  %-44s median %.3f ms (quartiles %.3f to %.3f)" % (what, 1000 * q[1],
                                                                 1000 * q[0], 1000 * q[2]))


def profile(build, board, clamd, database, upload_set, root, transcript, untraced,
            door_cpu):
    """Where the door's time goes, command by command, from one run under
    perf's sched tracepoints (fork, exec, exit: no stop, no sampling); the
    command lines come from an earlier identical run through a logging
    COMSPEC, matched in order. Both runs start tarnove-cmd for every
    command (TARNOVE_COMMAND_SERVER=0), so that each command is a child of
    the door with a span of its own."""
    directory, expected = upload_set
    commands = os.path.join(root, "commands")
    wrapper = os.path.join(root, "comspec")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$2\" >> %s\nexec %s \"$@\"\n"
                % (commands, os.path.join(build, "tarnove-cmd")))
    os.chmod(wrapper, 0o755)
    if os.path.exists(commands):
        os.remove(commands)

    def door_run(argv_prefix, comspec=None):
        board.fresh(directory)
        clamd.start()
        try:
            argv, env, log = door_command(build, board, "clamd", clamd, database, comspec)
            env["TARNOVE_COMMAND_SERVER"] = "0"
            seconds = timed_run(argv_prefix + argv, env, board.upload, transcript)
        finally:
            clamd.stop()
        check_outcome(board, expected, log, "door under profile")
        return seconds

    door_run([], comspec=wrapper)
    lines = open(commands).read().splitlines()
    perf_data = os.path.join(root, "perf.data")
    door_run(["perf", "record", "-q", "-o", perf_data,
                     "-e", ",".join("sched:sched_process_" + e for e in ("fork", "exec", "exit")),
                     "--"])
    trace = perf_events(perf_data)
    door = next(f["pid"] for _, e, f in trace
                if e == "exec" and f["filename"].endswith("/tarnove"))
    door_start = next(t for t, e, f in trace if e == "exec" and f["pid"] == door)
    door_end = max(t for t, e, f in trace if e == "exit" and f["pid"] == door)
    spans = {}  # child pid -> [fork, exit]
    order = []
    for t, e, f in trace:
        if e == "fork" and f["pid"] == door:
            spans[f["child_pid"]] = [t, None]
            order.append(f["child_pid"])
        elif e == "exit" and f["pid"] in spans:
            spans[f["pid"]][1] = t
    if len(order) != len(lines):
        sys.exit("profile: %d commands logged, %d traced" % (len(lines), len(order)))
    kinds = {}
    for line, pid in zip(lines, order):
        fork, end = spans[pid]
        k = kinds.setdefault(command_kind(line), [0, 0.0])
        k[0] += 1
        k[1] += end - fork
    traced_total = door_end - door_start
    in_commands = sum(k[1] for k in kinds.values())
    # A command's span ends at its exit event, before the kernel has torn
    # the process down and woken the door; that, and perf's following of
    # every fork, fall between the spans. So the door's own part is its CPU
    # time (from the traced run for memory), and the rest is the hand-over.
    rest = max(traced_total - in_commands - door_cpu, 0.0)

    def median_seconds(argv, runs=50):
        samples = []
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            samples.append(time.perf_counter() - start)
        return statistics.median(samples)

    floor = median_seconds(["/bin/true"])
    cmd_start = median_seconds([os.path.join(build, "tarnove-cmd"), "/C", "REM"])
    cmd_count = len(lines)
    startup = cmd_count * cmd_start

    n = len(expected)
    print()
    print("Where the door's time goes: door with clamd, %d archives, one tarnove-cmd started "
          "per command (TARNOVE_COMMAND_SERVER=0); command spans (fork to exit) from one run "
          "under perf sched tracepoints; door %.2f s there, %.2f s untraced (with the "
          "command server)" % (n, traced_total, untraced))
    print()
    print("%-26s %6s %9s %7s %9s" % ("command", "count", "total s", "share", "mean ms"))
    for kind, (count, seconds) in sorted(kinds.items(), key=lambda kv: -kv[1][1]):
        print("%-26s %6d %9.3f %6.1f%% %9.2f" % (
            kind, count, seconds, 100 * seconds / traced_total, 1000 * seconds / count))
    print("%-26s %6s %9.3f %6.1f%%" % ("the door itself (CPU)", "", door_cpu,
                                       100 * door_cpu / traced_total))
    print("%-26s %6s %9.3f %6.1f%%" % ("exits and wake-ups", "", rest,
                                       100 * rest / traced_total))
    print()
    print("start-up alone (median of 50 runs): /bin/true %.2f ms, tarnove-cmd %.2f ms"
          % (1000 * floor, 1000 * cmd_start))
    print("so starting %d tarnove-cmd costs about %.2f s, %.0f%% of the untraced run"
          % (cmd_count, startup, 100 * startup / untraced))


# ---------------------------------------------------------------- per-run engine

class EngineWatch:
    """Follows the run's engine (tarnove-clamav --serve with its socket under
    `tmp`) while the door runs, keeping the largest VmHWM it shows. The
    engine is stopped by the door with SIGKILL, so its peak is read while
    it lives: VmHWM only grows, and the load, its largest part, comes first."""

    def __init__(self, tmp):
        import threading
        self.tmp = tmp
        self.peak = 0
        self.engines = set()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        command = f.read().split(b"\0")
                    if b"--serve" not in command or not any(
                            a.startswith(self.tmp.encode()) for a in command):
                        continue
                    self.engines.add(pid)
                    with open("/proc/%s/status" % pid) as f:
                        for line in f:
                            if line.startswith("VmHWM:"):
                                self.peak = max(self.peak, int(line.split()[1]))
                except OSError:
                    pass
            self.stop.wait(0.02)

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self.peak


def per_run_comparison(args, build, root, database):
    """The door with the run's engine against the script with clamscan, side
    by side for each size; also the door with an engine per SCAN (the run's
    directory taken out of each command's environment) up to 20 archives."""
    sizes = [int(s) for s in args.per_run_sizes.split(",") if s]
    board = Board(os.path.join(root, "pr"))  # short: the engine's socket is under it
    transcript = os.path.join(root, "per-run-transcript")
    per_scan = os.path.join(root, "per-scan-comspec")
    with open(per_scan, "w") as f:
        f.write("#!/bin/sh\nexec env -u TARNOVE_SCAN_ENGINE_DIR -u TARNOVE_SCAN_ENGINE_OWNER "
                "%s \"$@\"\n" % os.path.join(build, "tarnove-cmd"))
    os.chmod(per_scan, 0o755)
    rows = []
    for index, n in enumerate(sizes):
        directory = os.path.join(root, "per-run-uploads-%d-%d" % (index, n))
        expected = make_uploads(directory, n, seed=1000 + n)
        # Small runs are short and noisy: the median of three.
        repeats = 3 if n <= 5 else 1
        door_runs, per_scan_runs, script_runs = [], [], []
        hwm = engine_peak = clamscan_peak = 0
        loads = engines = 0
        for _ in range(repeats):
            board.fresh(directory)
            print("door, run's engine: %d archives..." % n, flush=True)
            argv, env, log = door_command(build, board, "in-process", None, database)
            watch = EngineWatch(board.tmp)
            seconds, door_hwm, _, _ = traced_run(argv, env, board.upload, transcript)
            engine_peak = max(engine_peak, watch.finish())
            hwm = max(hwm, door_hwm)
            door_runs.append(seconds)
            loads = max(loads, open(transcript, "rb").read().count(b"tarnove-clamav: loaded "))
            engines = max(engines, len(watch.engines))
            check_outcome(board, expected, log, "door with the run's engine, %d archives" % n)
            left = os.listdir(board.tmp)
            if left:
                sys.exit("the run's engine left %s in %s" % (left, board.tmp))

            if n <= 20:
                board.fresh(directory)
                print("door, engine per SCAN: %d archives..." % n, flush=True)
                argv, env, log = door_command(build, board, "in-process", None, database,
                                              comspec=per_scan)
                per_scan_runs.append(timed_run(argv, env, board.upload, transcript))
                check_outcome(board, expected, log,
                              "door with an engine per SCAN, %d archives" % n)

            board.fresh(directory)
            print("script, clamscan: %d archives..." % n, flush=True)
            argv, env, log = script_command(board, "clamscan", None, database)
            start = time.perf_counter()
            with open(transcript, "wb") as out:
                process = subprocess.Popen(argv, env=env, cwd=board.upload, stdout=out,
                                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
                _, status, usage = os.wait4(process.pid, 0)
            script_runs.append(time.perf_counter() - start)
            if status != 0:
                sys.exit("baseline.sh ended with status %#x; see %s" % (status, transcript))
            check_outcome(board, expected, log, "script with clamscan, %d archives" % n)
            clamscan_peak = max(clamscan_peak, usage.ru_maxrss)
        rows.append((n, statistics.median(door_runs),
                     statistics.median(per_scan_runs) if per_scan_runs else None,
                     statistics.median(script_runs), hwm, engine_peak, clamscan_peak, loads,
                     engines))

    print()
    print("The door with the run's engine against the script with clamscan, side by side, "
          "%d MD5 signatures (+1 EICAR)" % args.signatures)
    print()
    print("%8s %10s %10s %10s %8s %10s %11s %13s %6s" % (
        "archives", "door s", "per-SCAN s", "script s", "speed-up", "door peak",
        "engine peak", "clamscan peak", "loads"))
    for n, door, per_scan_s, script, hwm, engine, clamscan, loads, _ in rows:
        print("%8d %10.2f %10s %10.2f %7.1fx %7.1f MB %8.1f MB %10.1f MB %6d" % (
            n, door, "%.2f" % per_scan_s if per_scan_s is not None else "-", script,
            script / door, hwm / 1024, engine / 1024, clamscan / 1024, loads))
    print()
    print("(speed-up: the script's time over the door's with the run's engine; per-SCAN: the "
          "door with an engine loaded for every SCAN)")
    goals_by_size = {1: 1.0, 5: 4.0, 20: 10.0, 100: 25.0}
    goals = []
    for n, door, _, script, hwm, engine, clamscan, loads, _ in rows:
        if n in goals_by_size:
            goals.append(("%d archives: at least %gx the script's speed" % (n, goals_by_size[n]),
                          script / door >= goals_by_size[n], "%.1fx" % (script / door)))
        goals.append(("%d archives: one load of the signatures" % n, loads == 1, str(loads)))
    door_peak = max(r[4] for r in rows) / 1024
    engine_peak = max(r[5] for r in rows)
    clamscan_peak = min(r[6] for r in rows)
    goals.append(("door's own peak memory under 8 MB", door_peak < 8, "%.1f MB" % door_peak))
    goals.append(("engine's peak no more than clamscan's", engine_peak <= clamscan_peak,
                  "%.1f MB against %.1f MB" % (engine_peak / 1024, clamscan_peak / 1024)))
    print()
    for text, met, figure in goals:
        print("%-4s %s: %s" % ("ok" if met else "MISS", text, figure))
    return all(met for _, met, _ in goals)


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--archives", default="100",
                        help="sizes of the side-by-side runs, say 100,1000")
    parser.add_argument("--sizes", default="10,100,1000")
    parser.add_argument("--in-process-sizes", default="10,100")
    parser.add_argument("--signatures", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=5,
                        help="timed runs of the clamd variants; the median is shown")
    parser.add_argument("--profile", action="store_true",
                        help="also show where the door's time goes, command by command "
                             "(needs perf); shown anyway when a time goal is missed")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    parser.add_argument("--per-run", action="store_true",
                        help="only the door with the run's engine against the script with "
                             "clamscan, for each of --per-run-sizes")
    parser.add_argument("--per-run-sizes", default="1,5,20,100")
    parser.add_argument("--also", metavar="BUILD",
                        help="a second build of the door (say, of an older commit), timed "
                             "with clamd in the same run, taking turns with the door and the "
                             "script")
    parser.add_argument("--no-clamscan", action="store_true",
                        help="leave out the script with clamscan (a second per archive)")
    parser.add_argument("--board-comment-share", type=float, default=0.0,
                        help="the share of the uploads made with the board's comment already, "
                             "as a file from an earlier run has it (default 0)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    args.also = os.path.abspath(args.also) if args.also else None
    for b in [build] + ([args.also] if args.also else []):
        for program in ("tarnove", "tarnove-cmd", "tarnove-zip.so", "tarnove-clamav"):
            if not os.access(os.path.join(b, program), os.R_OK):
                sys.exit("no %s in %s: build first" % (program, b))
    sizes = [int(s) for s in args.sizes.split(",") if s]
    in_process_sizes = [int(s) for s in args.in_process_sizes.split(",") if s]

    root = tempfile.mkdtemp(prefix="tarnove-whole-run-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        if args.per_run:
            database = os.path.join(root, "db")
            os.makedirs(database)
            print("writing %d MD5 signatures..." % args.signatures, flush=True)
            write_database(os.path.join(database, "bench.hdb"), args.signatures)
            met = per_run_comparison(args, build, root, database)
        else:
            met = run(args, build, root, sizes, in_process_sizes)
    finally:
        if args.keep:
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    sys.exit(0 if met else 1)


def run(args, build, root, sizes, in_process_sizes):
    database = os.path.join(root, "db")
    os.makedirs(database)
    print("writing %d MD5 signatures..." % args.signatures, flush=True)
    write_database(os.path.join(database, "bench.hdb"), args.signatures)
    side_sizes = [int(a) for a in str(args.archives).split(",") if a]
    upload_sets = {}
    for n in sorted(set(sizes) | set(in_process_sizes) | set(side_sizes)):
        print("making %d uploads..." % n, flush=True)
        directory = os.path.join(root, "uploads-%d" % n)
        upload_sets[n] = (directory, make_uploads(directory, n, seed=n,
                                                  board_comment_share=args.board_comment_share))
    board = Board(os.path.join(root, "board"))
    clamd = Clamd(root, database)
    transcript = os.path.join(root, "transcript")
    # The door's builds: this one, and the one --also names.
    builds = {"door, clamd": build, "door, in-process": build}
    if args.also:
        builds["before, clamd"] = args.also

    def one_run(n, who, engine, traced=False):
        """Seconds, or (seconds, door's VmHWM, door's CPU, largest process)
        when traced."""
        directory, expected = upload_sets[n]
        board.fresh(directory)
        uses_clamd = engine in ("clamd", "clamdscan")
        if uses_clamd:
            clamd.start()
        try:
            if engine in ("clamd", "in-process"):
                argv, env, log = door_command(builds[who], board, engine, clamd, database)
            else:
                argv, env, log = script_command(board, engine, clamd, database)
            if traced:
                result = traced_run(argv, env, board.upload, transcript)
            else:
                result = timed_run(argv, env, board.upload, transcript)
        finally:
            if uses_clamd:
                clamd.stop()
        check_outcome(board, expected, log, "%s, %d archives" % (who, n))
        return result

    # The clamd runs take turns run by run (the door, the build before, the
    # script), so that a passing load on the machine weighs on all alike;
    # each figure is the median of its runs. The in-process runs take a
    # second per archive: one traced run gives both time and memory (the
    # tracer costs well under 1 ms per archive).
    clamd_sides = [("door, clamd", "clamd")]
    if args.also:
        clamd_sides.append(("before, clamd", "clamd"))
    times = {}  # (who, n) -> median seconds
    spread = {}  # (who, n) -> (min, max)
    clamd_cpu = {}  # (who, n) -> median CPU seconds clamd spent after its load

    def alternate(n, sides):
        samples = {who: [] for who, _ in sides}
        cpu = {who: [] for who, _ in sides}
        for r in range(args.runs):
            for who, engine in sides:
                print("%s: %d archives, run %d of %d... (load %.1f)"
                      % (who, n, r + 1, args.runs, os.getloadavg()[0]), flush=True)
                samples[who].append(one_run(n, who, engine))
                cpu[who].append(clamd.scan_cpu)
        for who, got in samples.items():
            times[(who, n)] = statistics.median(got)
            spread[(who, n)] = (min(got), max(got))
            clamd_cpu[(who, n)] = statistics.median(cpu[who])

    load = {}
    for n in side_sizes:
        before = os.getloadavg()[0]
        alternate(n, clamd_sides + [("script, clamdscan", "clamdscan")])
        load[n] = (before, os.getloadavg()[0])
    for n in sizes:
        if ("door, clamd", n) not in times:
            alternate(n, clamd_sides)
    n = side_sizes[0]
    if args.no_clamscan:
        times[("script, clamscan", n)] = None
    else:
        print("script, clamscan: %d archives..." % n, flush=True)
        times[("script, clamscan", n)] = one_run(n, "script, clamscan", "clamscan")
    memory = {}  # (who, n) -> (seconds, hwm, cpu, tree)
    for who, _ in clamd_sides:
        for size in sizes:
            print("%s: %d archives, memory..." % (who, size), flush=True)
            memory[(who, size)] = one_run(size, who, "clamd", traced=True)
    for size in sorted(set(in_process_sizes) | ({n} if in_process_sizes else set())):
        print("door, in-process: %d archives..." % size, flush=True)
        memory[("door, in-process", size)] = one_run(size, "door, in-process", "in-process",
                                                     traced=True)
        times[("door, in-process", size)] = memory[("door, in-process", size)][0]

    for n in side_sizes:
        directory, expected = upload_sets[n]
        failing = sum(1 for e in expected.values() if e["kind"] != "good")
        with_ads = sum(1 for e in expected.values() if e["ads"])
        print()
        print("Whole run over %d uploads (10 members each; %d failing, %d with ads), "
              "%d MD5 signatures (+1 EICAR); load average %.1f at the start, %.1f at the end"
              % (n, failing, with_ads, args.signatures, load[n][0], load[n][1]))
        if args.board_comment_share:
            print("(%.0f%% of the uploads are made with the board's comment, as a file from an "
                  "earlier run has it)" % (100 * args.board_comment_share))
        print()
        print("%-22s %10s %12s %14s %14s %20s %12s" % ("run", "seconds", "per archive",
                                                       "vs clamdscan", "vs clamscan",
                                                       "runs' range (s)", "clamd CPU"))
        script = times[("script, clamdscan", n)]
        clamscan = times.get(("script, clamscan", n))
        for who in [w for w, _ in clamd_sides] + ["door, in-process", "script, clamdscan",
                                                  "script, clamscan"]:
            t = times.get((who, n))
            if t is None:
                continue
            low, high = spread.get((who, n), (t, t))
            cpu = clamd_cpu.get((who, n))
            print("%-22s %10.2f %9.1f ms %13.2fx %14s %9.2f to %.2f %12s" % (
                who, t, t / n * 1000, t / script,
                "%.3fx" % (t / clamscan) if clamscan else "-", low, high,
                "%.1f ms/arch" % (1000 * cpu / n) if cpu is not None else "-"))
    print()
    print("(each ratio is this run's time over the peer's, both the median of runs taken")
    print("in turn; below 1 is faster)")
    print()
    print("Growth (seconds: the median of the untraced runs; door peak and door CPU: the")
    print("door process alone, read at its exit; largest process: the largest of the door")
    print("and the commands it ran, from wait4)")
    print()
    print("%-18s %8s %9s %12s %10s %10s %11s" % ("run", "archives", "seconds", "per archive",
                                                "door peak", "door CPU", "largest"))
    growth = []
    for (who, size), (traced_seconds, hwm, cpu, tree) in sorted(memory.items()):
        seconds = times.get((who, size), traced_seconds)
        growth.append((who, size, seconds, hwm, cpu, tree))
        print("%-18s %8d %9.2f %9.1f ms %7.1f MB %8.2f s %8.1f MB" % (
            who, size, seconds, seconds / size * 1000, hwm / 1024, cpu, tree / 1024))

    clamd_growth = [(size, seconds) for who, size, seconds, _, _, _ in growth
                    if who == "door, clamd"]
    door_peak = max(hwm for who, _, _, hwm, _, _ in growth if not who.startswith("before")) / 1024
    goals = []
    for size in side_sizes:
        ratio = times[("door, clamd", size)] / times[("script, clamdscan", size)]
        goals.append(("%d archives: door with clamd at most a quarter of the time of the script "
                      "with clamdscan" % size, ratio <= 0.25, "%.2fx" % ratio))
    clamscan = times.get(("script, clamscan", side_sizes[0]))
    if clamscan:
        door = times[("door, clamd", side_sizes[0])]
        goals.append(("door with clamd ~50x faster than the script with clamscan",
                      clamscan / door >= 50, "%.0fx" % (clamscan / door)))
        in_process = times.get(("door, in-process", side_sizes[0]))
        if in_process:
            goals.append(("door in-process no slower than the script with clamscan",
                          in_process <= clamscan, "%.2fx" % (in_process / clamscan)))
    if len(clamd_growth) >= 2:
        per = [s / size for size, s in clamd_growth]
        goals.append(("time flat in the number of archives (per-archive time within 1.25x)",
                      max(per) / min(per) <= 1.25, "per-archive time from %.1f to %.1f ms" % (
                          1000 * min(per), 1000 * max(per))))
    goals.append(("door's own peak memory under 8 MB at every size", door_peak < 8,
                  "at most %.1f MB" % door_peak))
    print()
    for text, met, figure in goals:
        print("%-4s %s: %s" % ("ok" if met else "MISS", text, figure))
    time_missed = not all(met for _, met, _ in goals[:-1])
    if args.profile or time_missed:
        if shutil.which("perf"):
            n = side_sizes[0]
            if ("door, clamd", n) not in memory:
                memory[("door, clamd", n)] = one_run(n, "door, clamd", "clamd", traced=True)
            door_cpu = memory[("door, clamd", n)][2]
            profile(build, board, clamd, database, upload_sets[n], root, transcript,
                    times[("door, clamd", n)], door_cpu)
            handoff_profile(build, board, clamd, database, upload_sets[n], root, transcript)
        else:
            print("\n(no perf: no profile)")
    return all(met for _, met, _ in goals)


if __name__ == "__main__":
    main()
