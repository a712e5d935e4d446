#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Each archive reader against its format's Debian tester, side by side.

Makes one large archive of every kind in a scratch directory (by the
Debian tool where one writes the kind, by make_bench_archives where none
does, RAR from the corpus), then, for every kind, runs in rounds:

  the tester;  for every build: `tarnove-cmd /C "UNPACK -t FILE"` and
  `bench/formats_bench FILE`

each round in a rotated order, so that the machine's load falls on every
side alike. Each of ours is divided by the tester of its own round, wall
time and CPU time (user and system) alike; the figure is the median of
those ratios. Peaks are each process's resident
peak (wait4), the largest of its rounds.

  bench/formats/run_bench.py [--build before=../x/build-rel] --build after=build-rel
      [--rounds 7] [--kinds arc,lha] [--corpus /work/corpus] [--keep DIR]

The last build's make_bench_archives packs the kinds no Debian tool
writes (LHA, ZOO, PAK); RAR comes from the corpus (no Debian tool writes
it).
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

PART = 5 * 1000 * 1000
NOISE = 400 * 1000
PARTS = 8


def make_data(directory):
    """Eight parts of words with a stretch of noise in each (40 MB)."""
    rng = random.Random(28)
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1]
    vocabulary = ["".join(rng.choices(letters, weights, k=rng.randint(1, 10))) for _ in range(20000)]
    ranks = [1.0 / (i + 1) for i in range(len(vocabulary))]
    names = []
    for i in range(PARTS):
        words = []
        size = 0
        while size < PART - NOISE:
            chunk = rng.choices(vocabulary, ranks, k=20000)
            line = " ".join(chunk)
            words.append(line)
            size += len(line) + 1
        text = "\n".join(words).encode()[: PART - NOISE]
        half = len(text) // 2
        body = text[:half] + rng.randbytes(NOISE) + text[half:]
        name = f"PART{i}.DAT"
        with open(os.path.join(directory, name), "wb") as f:
            f.write(body)
        names.append(name)
    with open(os.path.join(directory, "BIG.DAT"), "wb") as out:
        for name in names:
            with open(os.path.join(directory, name), "rb") as f:
                out.write(f.read())
    return names


def sh(args, cwd, **kw):
    subprocess.run(args, cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, **kw)


# kind: (file, the tester's command with {} for the file, how it is made)
KINDS = {
    "arc": ("BIG.ARC", ["nomarch", "-t", "{}"], "arc a (crunched, method 8)"),
    # nomarch knows no distilled member.
    "pak": ("BIG.PAK", ["lsar", "-t", "{}"], "make_bench_archives (distilled, method 11)"),
    "zoo": ("BIG.ZOO", ["lsar", "-t", "{}"], "make_bench_archives (LZW)"),
    "arj-m1": ("BIG1.ARJ", ["arj", "t", "{}"], "arj a -m1"),
    "arj-m4": ("BIG4.ARJ", ["arj", "t", "{}"], "arj a -m4"),
    "lha": ("BIG.LZH", ["lha", "t", "{}"], "make_bench_archives (-lh5-)"),
    # lsar cannot parse it (and exits 0), 7zz has no RAR; bsdtar reads
    # every member and fails only the directories.
    "rar5": ("BIG5.RAR", ["bsdtar", "-xOf", "{}"], "corpus: sharpcompress Rar.issue1050.rar"),
    "rar29": ("BIG29.RAR", ["lsar", "-t", "{}"],
              "corpus: libarchive test_read_format_rar_binary_data.rar"),
    "7z": ("BIG.7Z", ["7zz", "t", "{}"], "7zz a -mx5"),
    "cab": ("BIG.CAB", ["cabextract", "-q", "-t", "{}"], "gcab -c -z (MSZIP)"),
    "tar": ("BIG.TAR", ["tar", "xOf", "{}"], "tar cf"),
    "gzip": ("BIG.GZ", ["gzip", "-t", "{}"], "gzip"),
    "bzip2": ("BIG.BZ2", ["bzip2", "-t", "{}"], "bzip2"),
    "xz": ("BIG.XZ", ["xz", "-t", "{}"], "xz -6"),
    "zstd": ("BIG.ZST", ["zstd", "-q", "-t", "{}"], "zstd -19"),
    "lzma": ("BIG.LZM", ["xz", "-t", "--format=lzma", "{}"], "xz --format=lzma -6"),
    # The tar of the parts in each stream, as uploads come.
    "tar.gz": ("BIG.TGZ", ["gzip", "-t", "{}"], "tar czf"),
    "tar.bz2": ("BIG.TBZ", ["bzip2", "-t", "{}"], "tar cjf"),
    "tar.xz": ("BIG.TXZ", ["xz", "-t", "{}"], "tar cJf (xz -6)"),
    "tar.zst": ("BIG.TZS", ["zstd", "-q", "-t", "{}"], "tar cf, zstd -19"),
}

# bsdtar -xOf exits 1 on the sample's directories, having read every file.
TESTER_FAILS_DIRECTORIES = {"rar5"}

RAR_SAMPLES = {
    "rar5": "adamhathcock+sharpcompress/tests/TestArchives/Archives/Rar.issue1050.rar",
    "rar29": "libarchive+libarchive/libarchive/test/test_read_format_rar_binary_data.rar",
}


def make_archives(d, kinds, maker, corpus):
    made = {k: KINDS[k][0] for k in kinds if os.path.exists(os.path.join(d, KINDS[k][0]))}
    kinds = [k for k in kinds if k not in made]
    if not kinds:
        return made  # --keep: made by an earlier run
    parts = make_data(d)
    big = os.path.join(d, "BIG.DAT")

    def stream(kind, args, out):
        with open(big, "rb") as src, open(os.path.join(d, out), "wb") as dst:
            subprocess.run(args, stdin=src, stdout=dst, check=True)

    for kind in kinds:
        name = KINDS[kind][0]
        if kind == "arc":
            sh(["arc", "a", name] + parts, d)
        elif kind in ("pak", "zoo", "lha"):
            if not os.path.exists(os.path.join(d, name)):
                sh([maker, big, d], d)
        elif kind == "arj-m1":
            sh(["arj", "a", "-m1", "-y", name] + parts, d)
        elif kind == "arj-m4":
            sh(["arj", "a", "-m4", "-y", name] + parts, d)
        elif kind in RAR_SAMPLES:
            src = os.path.join(corpus, "files", RAR_SAMPLES[kind])
            if not os.path.exists(src):
                print(f"{kind}: no sample at {src}, left out", file=sys.stderr)
                continue
            shutil.copy(src, os.path.join(d, name))
        elif kind == "7z":
            sh(["7zz", "a", "-mx5", name] + parts, d)
        elif kind == "cab":
            sh(["gcab", "-c", "-z", name] + parts, d)
        elif kind == "tar":
            sh(["tar", "cf", name] + parts, d)
        elif kind == "gzip":
            stream(kind, ["gzip", "-c"], name)
        elif kind == "bzip2":
            stream(kind, ["bzip2", "-c"], name)
        elif kind == "xz":
            stream(kind, ["xz", "-6", "-c"], name)
        elif kind == "zstd":
            stream(kind, ["zstd", "-19", "-T4", "-q", "-c"], name)
        elif kind == "lzma":
            stream(kind, ["xz", "--format=lzma", "-6", "-c"], name)
        elif kind in ("tar.gz", "tar.bz2", "tar.xz"):
            flag = {"tar.gz": "z", "tar.bz2": "j", "tar.xz": "J"}[kind]
            sh(["tar", "c" + flag + "f", name] + parts, d)
        elif kind == "tar.zst":
            with open(os.path.join(d, name), "wb") as dst:
                tar = subprocess.Popen(["tar", "cf", "-"] + parts, cwd=d, stdout=subprocess.PIPE)
                subprocess.run(["zstd", "-19", "-T4", "-q", "-c"], stdin=tar.stdout, stdout=dst,
                               check=True)
                tar.stdout.close()
                if tar.wait() != 0:
                    raise RuntimeError("tar failed")
        made[kind] = name
    for name in parts + ["BIG.DAT"]:
        os.unlink(os.path.join(d, name))
    return dict(sorted(made.items(), key=lambda item: list(KINDS).index(item[0])))


def peak(args, cwd, env):
    """Exit status, resident peak in KiB, output of one process.

    Through /usr/bin/time: a child of this script inherits at exec the
    script's own high-water mark as its peak.
    """
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, cwd=cwd, env=env,
                       stdin=subprocess.DEVNULL, capture_output=True)
    err = p.stderr.decode("latin-1").strip().splitlines()
    return p.returncode, int(err[-1]) if err else 0, p.stdout.decode("latin-1") + "\n".join(err)


def timed(args, cwd, env):
    """Wall seconds and CPU seconds (user and system) of one process."""
    start = time.perf_counter()
    p = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    p.stdout.read()
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0  # reaped here; Popen must not wait for it again
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", action="append", required=True,
                    help="NAME=DIR, a build tree (repeat for before and after)")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--corpus", default="/work/corpus")
    ap.add_argument("--keep", help="make the archives here and keep them")
    ap.add_argument("--maker", help="make_bench_archives (default: the last build's)")
    ap.add_argument("--cpu", type=int,
                    help="run every timed process on this one CPU (taskset), so that the "
                    "sides share its load")
    args = ap.parse_args()
    builds = []
    for given in args.build:
        name, _, path = given.partition("=")
        builds.append((name, os.path.abspath(path)))
    kinds = [k for k in args.kinds.split(",") if k]
    for k in kinds:
        if k not in KINDS:
            ap.error(f"no kind {k}")
    d = args.keep or tempfile.mkdtemp(prefix="formats-bench-")
    os.makedirs(d, exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "HOME": d, "LC_ALL": "C"}
    try:
        maker = args.maker or os.path.join(builds[-1][1], "bench", "make_bench_archives")
        made = make_archives(d, kinds, os.path.abspath(maker), args.corpus)
        with open("/proc/loadavg") as f:
            print(f"load before: {f.read().split()[0:3]}", flush=True)
        sides = []  # (label, command)
        header = ["kind", "size MB", "tester s"]
        for name, path in builds:
            sides.append((f"{name} UNPACK", lambda f, p=path: [os.path.join(p, "tarnove-cmd"), "/C",
                                                                f"UNPACK -t {f}"]))
            sides.append((f"{name} bench", lambda f, p=path: [os.path.join(p, "bench",
                                                                            "formats_bench"), f]))
        for label, _ in sides:
            header.append(f"{label} wall ratio (s)")
            header.append(f"{label} CPU ratio")
        header += ["tester peak MiB"] + [f"{label} peak MiB" for label, _ in sides]
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for kind, name in made.items():
            tester = [a.replace("{}", name) for a in KINDS[kind][1]]
            commands = [("tester", tester)] + [(label, make(name)) for label, make in sides]
            if args.cpu is not None:
                commands = [(label, ["taskset", "-c", str(args.cpu)] + cmd)
                            for label, cmd in commands]
            # Every side once first: that it passes, its peak, a warm cache.
            peaks = {}
            for label, cmd in commands:
                rc, peaks[label], out = peak(cmd, d, env)
                if label == "tester" and kind in TESTER_FAILS_DIRECTORIES:
                    continue
                if rc != 0 or (label.endswith("UNPACK") and "Warning!" in out):
                    print(f"{kind}: {label} fails: {out.strip()[-300:]}", file=sys.stderr)
            walls = {label: [] for label, _ in commands}
            cpus = {label: [] for label, _ in commands}
            for r in range(args.rounds):
                shift = r % len(commands)
                for label, cmd in commands[shift:] + commands[:shift]:
                    wall, cpu = timed(cmd, d, env)
                    walls[label].append(wall)
                    cpus[label].append(cpu)
            size = os.path.getsize(os.path.join(d, name)) / 1e6
            row = [kind, f"{size:.1f}", f"{statistics.median(walls['tester']):.3f}"]
            for label, _ in sides:
                ratios = [o / t for o, t in zip(walls[label], walls["tester"])]
                cpu_ratios = [o / t for o, t in zip(cpus[label], cpus["tester"]) if t > 0]
                row.append(f"{statistics.median(ratios):.2f}x ({statistics.median(walls[label]):.3f} s)")
                row.append(f"{statistics.median(cpu_ratios):.2f}x" if cpu_ratios else "-")
            row += [f"{peaks[label] / 1024:.1f}" for label, _ in commands]
            print("| " + " | ".join(row) + " |", flush=True)
        with open("/proc/loadavg") as f:
            print(f"load after: {f.read().split()[0:3]}")
    finally:
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
