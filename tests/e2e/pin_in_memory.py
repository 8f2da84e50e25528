#!/usr/bin/env python3
"""Counts where given secrets stand in a running process's memory.

    pin_in_memory.py PID SECRET...

Reads every readable mapping of the process through /proc/PID/mem (as its
parent or as root) and prints, for each secret, "SECRET-INDEX COUNT": the
number of places that hold it as UTF-8 or as UTF-32 (wxWidgets' wide text on
Linux). The secrets themselves are never printed."""
import re
import sys

# Read a mapping this much at a time, so that a large one never has to fit
# in memory at once.
CHUNK = 16 << 20
# Mappings larger than this are address space reserved by a sanitizer (its
# shadow memory), not what the program allocated.
LARGEST = 4 << 30


def regions(pid):
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            path = fields[5] if len(fields) > 5 else ""
            # The kernel's own pages cannot be read through mem.
            if "r" in fields[1] and path not in ("[vvar]", "[vsyscall]"):
                yield start, end


def main():
    pid = int(sys.argv[1])
    secrets = sys.argv[2:]
    patterns = [[re.escape(s.encode()), re.escape(s.encode("utf-32-le"))] for s in secrets]
    counts = [0] * len(secrets)
    overlap = max(len(form) for forms in patterns for form in forms) - 1 if secrets else 0
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for start, end in regions(pid):
            if end - start > LARGEST:
                continue
            # Each chunk starts a little before the last one ended, so that a
            # secret across their border is still found (and found once: a
            # match must end beyond that border).
            offset = start
            while offset < end:
                begin = max(start, offset - overlap)
                try:
                    mem.seek(begin)
                    data = mem.read(min(CHUNK, end - offset) + (offset - begin))
                except (OSError, ValueError, OverflowError):
                    break
                for i, forms in enumerate(patterns):
                    counts[i] += sum(1 for form in forms for m in re.finditer(form, data)
                                     if begin + m.end() > offset)
                offset += CHUNK
    for i, count in enumerate(counts):
        print(f"secret-{i} {count}")


if __name__ == "__main__":
    main()
