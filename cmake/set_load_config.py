#!/usr/bin/python3
"""Points an image's load configuration entry at its `_load_config_used`.

GNU ld for mingw-w64 links the structure but leaves the header's entry
empty, so the loader would never read it. The symbol's address comes from
the link map (the image itself is stripped); the entry's size is the
structure's own first field. The image has no checksum to keep: the packer
writes each packed executable's.

  set_load_config.py IMAGE MAP
"""
import re
import struct
import sys

LOAD_CONFIG_ENTRY = 10


def symbol_address(map_path):
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"\s+0x([0-9a-fA-F]+)\s+_load_config_used\s*$", line)
            if m:
                return int(m.group(1), 16)
    sys.exit(f"set_load_config: no _load_config_used in {map_path}")


def checksum(image, field):
    """The PE checksum: 16-bit words summed with their carries folded in,
    the checksum field itself left out, plus the file's length."""
    data = bytes(image[:field]) + b"\0\0\0\0" + bytes(image[field + 4:])
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main(image_path, map_path):
    address = symbol_address(map_path)
    with open(image_path, "r+b") as f:
        image = bytearray(f.read())
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        optional = pe + 24
        if struct.unpack_from("<H", image, optional)[0] != 0x20B:
            sys.exit("set_load_config: not a PE32+ image")
        image_base = struct.unpack_from("<Q", image, optional + 24)[0]
        if struct.unpack_from("<I", image, optional + 108)[0] <= LOAD_CONFIG_ENTRY:
            sys.exit("set_load_config: the image has no load configuration entry")
        rva = address - image_base
        sections = optional + struct.unpack_from("<H", image, pe + 20)[0]
        for i in range(struct.unpack_from("<H", image, pe + 6)[0]):
            header = sections + 40 * i
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", image, header + 8)
            if virtual_address <= rva < virtual_address + min(virtual_size, raw_size):
                size = struct.unpack_from("<I", image, raw_offset + rva - virtual_address)[0]
                break
        else:
            sys.exit("set_load_config: _load_config_used lies in no section's file data")
        directory = optional + 112 + 8 * LOAD_CONFIG_ENTRY
        struct.pack_into("<II", image, directory, rva, size)
        struct.pack_into("<I", image, optional + 64, checksum(image, optional + 64))
        f.seek(0)
        f.write(image)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
