#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes a benchmark archive: MEMBERS members, about half text that packs
well and half random bytes that does not, totalling about SIZE_MB of packed
data.   make_archive.py OUT.ZIP SIZE_MB MEMBERS"""
import os
import random
import sys
import zipfile

WORDS = (b"upload door caller archive node sysop board file modem baud "
         b"message conference bulletin download ratio points QWK echomail").split()


def text_pool(size, rng):
    # Words with numbers sprinkled in pack about 3:1, like real text files.
    parts = []
    total = 0
    while total < size:
        word = rng.choice(WORDS)
        if rng.random() < 0.2:
            word += b"%d" % rng.randrange(100000)
        parts.append(word)
        total += len(word) + 1
    return b" ".join(parts)[:size]


def main():
    out, size_mb, members = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    level = int(sys.argv[4]) if len(sys.argv) > 4 else 6
    rng = random.Random(1994)
    pool = text_pool(8 << 20, rng)
    packed_each = size_mb * (1 << 20) // members
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=level,
                         allowZip64=True) as archive:
        for i in range(members):
            folder = "dir%02d/" % (i % 20)
            if i % 2 == 0:
                size = packed_each * 3 + rng.randrange(packed_each)
                start = rng.randrange(len(pool) - size) if size < len(pool) else 0
                data = (pool * (size // len(pool) + 2))[start:start + size]
                name = folder + "TEXT%04d.TXT" % i
            else:
                data = os.urandom(packed_each // 2 + rng.randrange(packed_each))
                name = folder + "DATA%04d.BIN" % i
            archive.writestr(name, data)


if __name__ == "__main__":
    main()
