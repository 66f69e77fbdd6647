#!/usr/bin/env python3
"""Prints the hash of a folder as tests/tree_hash.h computes it (the hash the
probe application reports for its unpacked folder): 64-bit FNV-1a over each
file's relative path (backslashes, UTF-16LE), a zero unit, its size (u64 LE)
and its content, files in order of their paths' UTF-16 code units."""
import os
import sys

MASK = (1 << 64) - 1
PRIME = 1099511628211


def fnv(value, data):
    for byte in data:
        value = ((value ^ byte) * PRIME) & MASK
    return value


def main(root):
    files = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            units = os.path.relpath(path, root).replace("/", "\\").encode("utf-16-le")
            key = [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]
            files.append((key, units, path))
    files.sort()
    value = 14695981039346656037
    for _, units, path in files:
        with open(path, "rb") as f:
            content = f.read()
        value = fnv(value, units + b"\0\0" + len(content).to_bytes(8, "little"))
        value = fnv(value, content)
    print("%016x" % value)


if __name__ == "__main__":
    main(sys.argv[1])
