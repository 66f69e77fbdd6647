#!/usr/bin/python3
"""Checks what the loader does for a launcher image before wmain runs:
every import is a vetted (DLL, function) pair of launcher_imports.txt, none
is by ordinal or delayed, and the load configuration tells the loader to
take every library it brings in for the image from System32 alone.
Prints each breach; exit 1 if any.

  check_launcher_imports.py VETTED_LIST IMAGE...
"""
import sys

import pefile

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800


def vetted_pairs(path):
    pairs = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                dll, function = line.split()
                pairs.add((dll.lower(), function))
    return pairs


def breaches(image, vetted):
    pe = pefile.PE(image)
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode()
        for imported in entry.imports:
            if imported.name is None:
                yield f"{dll} ordinal {imported.ordinal} is imported by ordinal"
            elif (dll.lower(), imported.name.decode()) not in vetted:
                yield f"{dll} {imported.name.decode()} is not a vetted import"
    for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        yield f"{entry.dll.decode()} is delay-loaded, by the folder search of its first call"
    config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if config is None:
        yield "no load configuration: the loader searches the program's folder"
        return
    # Older pefile names the field by its former name.
    fields = config.struct
    flags = getattr(fields, "DependentLoadFlags", getattr(fields, "Reserved1", None))
    if flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
        yield f"DependentLoadFlags is {flags!r}, not LOAD_LIBRARY_SEARCH_SYSTEM32"


def main(vetted_path, images):
    vetted = vetted_pairs(vetted_path)
    status = 0
    for image in images:
        for breach in breaches(image, vetted):
            print(f"{image}: {breach}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
