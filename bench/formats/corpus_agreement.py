#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""UNPACK -t against the Debian testers over a corpus of public archives.

The corpus is a directory with files/, MANIFEST.tsv (file, format, flags,
...) and VERDICTS.tsv (the exit status of every Debian tester that reads
the file's format, "-" where none applies), as the corpus's own
run_verdicts.sh writes them. Each file is copied alone into a scratch
directory and tested with `tarnove-cmd /C UNPACK -t F` (kind by content,
so the name does not matter); then, for every file that the format's own
tester accepts, a copy with one byte turned over (half-way; for tar the
header's mode field, tar keeping no CRC of its data) is tested by UNPACK
and by that tester.

  bench/formats/corpus_agreement.py --build build --corpus /path/to/corpus

prints, per format, how often UNPACK and each tester agree, and writes
every verdict to --out (TSV) for a closer look.
"""
import argparse
import collections
import concurrent.futures
import csv
import os
import shutil
import subprocess
import sys
import tempfile

# The tester whose word counts for a format, as a sysop would run it.
MAIN_TESTER = {
    "arj": "arj", "lha": "lsar", "arc": "nomarch", "pak": "nomarch", "zoo": "lsar",
    "cab": "cabextract", "gzip": "gzip", "bzip2": "bzip2", "xz": "xz", "zstd": "zstd",
    "7z": "7zz", "rar": "lsar", "tar": "bsdtar_list", "ace": "lsar", "zip": "unzip",
}

TESTER_COMMAND = {
    "arj": ["arj", "t"], "lsar": ["lsar", "-t"], "nomarch": ["nomarch", "-t"],
    "cabextract": ["cabextract", "-t"], "gzip": ["gzip", "-t"], "bzip2": ["bzip2", "-t"],
    "xz": ["xz", "-t"], "zstd": ["zstd", "-q", "-t"], "7zz": ["7zz", "t"],
    "bsdtar_list": ["bsdtar", "-tf"], "unzip": ["unzip", "-tqq"], "lha": ["lha", "t"],
}


def run_unpack(cmd, data, scratch):
    os.makedirs(scratch, exist_ok=True)
    path = os.path.join(scratch, "F")
    with open(path, "wb") as f:
        f.write(data)
    try:
        p = subprocess.run([cmd, "/C", "UNPACK -t F"], cwd=scratch, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120,
                           env={"PATH": "/usr/bin:/bin", "HOME": scratch})
        out = p.stdout.decode("latin-1")
        reason = ""
        for line in out.splitlines():
            if "Warning!" in line:
                reason = line.split("Warning!", 1)[1].strip()
                break
        return p.returncode, reason
    except subprocess.TimeoutExpired:
        return 124, "timed out"
    finally:
        os.unlink(path)


def run_tester(tester, data, scratch):
    os.makedirs(scratch, exist_ok=True)
    path = os.path.join(scratch, "x." + {"nomarch": "arc"}.get(tester, "bin"))
    with open(path, "wb") as f:
        f.write(data)
    try:
        p = subprocess.run(TESTER_COMMAND[tester] + [path], cwd=scratch,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                           env={"PATH": "/usr/bin:/bin", "HOME": scratch}, start_new_session=True)
        return p.returncode
    except subprocess.TimeoutExpired:
        return 124
    finally:
        os.unlink(path)
        for name in os.listdir(scratch):  # anything a tester left
            shutil.rmtree(os.path.join(scratch, name), ignore_errors=True)


def flipped(data, fmt):
    if not data:
        return data
    b = bytearray(data)
    at = 100 if fmt == "tar" and len(b) > 100 else len(b) // 2
    b[at] ^= 0xFF
    return bytes(b)


def job(cmd, corpus, row, verdicts, work):
    rel, fmt = row["file"], row["format"]
    scratch = tempfile.mkdtemp(dir=work)
    try:
        with open(os.path.join(corpus, "files", rel), "rb") as f:
            data = f.read()
        ours, reason = run_unpack(cmd, data, scratch)
        result = {"file": rel, "format": fmt, "flags": row["flags"], "ours": ours,
                  "reason": reason}
        tester = MAIN_TESTER.get(fmt)
        theirs = verdicts.get(tester, "-") if tester else "-"
        result["tester"] = tester or "-"
        result["theirs"] = theirs
        result["flip_ours"] = result["flip_theirs"] = "-"
        if tester and theirs == "0" and len(data) > 0:
            bad = flipped(data, fmt)
            result["flip_ours"], result["flip_reason"] = run_unpack(cmd, bad, scratch)
            result["flip_theirs"] = run_tester(tester, bad, scratch)
        return result
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--out", default="corpus_agreement.tsv")
    ap.add_argument("--formats", default="", help="comma-separated; default every one but zip")
    args = ap.parse_args()
    cmd = os.path.abspath(os.path.join(args.build, "tarnove-cmd"))
    with open(os.path.join(args.corpus, "MANIFEST.tsv")) as f:
        manifest = list(csv.DictReader(f, delimiter="\t"))
    with open(os.path.join(args.corpus, "VERDICTS.tsv")) as f:
        verdicts = {r["file"]: r for r in csv.DictReader(f, delimiter="\t")}
    verdicts_of = verdicts
    wanted = set(args.formats.split(",")) if args.formats else None
    rows = [r for r in manifest if (r["format"] in wanted if wanted else r["format"] != "zip")]
    work = tempfile.mkdtemp(prefix="agreement-")
    results = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(job, cmd, args.corpus, r, verdicts[r["file"]], work) for r in rows]
        for fut in concurrent.futures.as_completed(futures):
            results.append(fut.result())
    shutil.rmtree(work, ignore_errors=True)
    results.sort(key=lambda r: (r["format"], r["file"]))
    keys = ["file", "format", "flags", "ours", "reason", "tester", "theirs", "flip_ours",
            "flip_reason", "flip_theirs"]
    with open(args.out, "w", newline="") as f:
        w = csv.DictWriter(f, keys, delimiter="\t", extrasaction="ignore", restval="")
        w.writeheader()
        w.writerows(results)

    # Per format: against the main tester and against "every tester accepts".
    by = collections.defaultdict(list)
    for r in results:
        by[r["format"]].append(r)
    print("| format | files | tester | tester accepts | UNPACK agrees | UNPACK alone refuses | "
          "UNPACK alone accepts | every tester accepts: UNPACK too | byte turned over: both "
          "refuse | UNPACK alone refuses it | UNPACK alone accepts it |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for fmt in sorted(by):
        rs = by[fmt]
        tested = [r for r in rs if r["theirs"] not in ("-", "")]
        theirs_ok = sum(1 for r in tested if r["theirs"] == "0")
        agree = sum(1 for r in tested if (r["ours"] == 0) == (r["theirs"] == "0"))
        only_we_refuse = sum(1 for r in tested if r["ours"] != 0 and r["theirs"] == "0")
        only_we_accept = sum(1 for r in tested if r["ours"] == 0 and r["theirs"] != "0")
        all_ok = [r for r in rs if all(v in ("-", "0") for k, v in verdicts_of[r["file"]].items()
                                       if k not in ("file", "format", "lsar_members", "wrote"))]
        all_ok_ours = sum(1 for r in all_ok if r["ours"] == 0)
        fl = [r for r in rs if r["flip_ours"] != "-"]
        both = sum(1 for r in fl if r["flip_ours"] != 0 and r["flip_theirs"] != 0)
        we_refuse = sum(1 for r in fl if r["flip_ours"] != 0 and r["flip_theirs"] == 0)
        we_accept = sum(1 for r in fl if r["flip_ours"] == 0 and r["flip_theirs"] != 0)
        print(f"| {fmt} | {len(rs)} | {rs[0]['tester']} | {theirs_ok}/{len(tested)} | "
              f"{agree}/{len(tested)} | {only_we_refuse} | {only_we_accept} | "
              f"{all_ok_ours}/{len(all_ok)} | {both}/{len(fl)} | {we_refuse} | {we_accept} |")


if __name__ == "__main__":
    sys.exit(main())
