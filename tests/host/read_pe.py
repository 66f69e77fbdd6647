#!/usr/bin/python3
"""Reads a packed executable with pefile, a PE reader that shares no code
with the packer, and prints what the tests check, one fact per line:

  header <name> <value>                 e.g. header checksum 0x1c2f3
  computed_checksum <value>
  section <name> <characteristics> <rva> <virtual size> <raw offset> <raw size>
  resource <type> <id> <language> <size> <data as hex>
  place <rva> <length> <file offset of the rva> <launcher flags>
  version_fixed <file MS> <file LS> <product MS> <product LS> <file type> <file OS>
  version_string <table> <key> <value as UTF-8 hex>
  version_translation <language> <code page>
"""
import re
import sys

import pefile


def joined_surrogates(text):
    """pefile spells a character beyond U+FFFF in a version string as its two
    UTF-16 halves, escaped ("\\ud83d\\ude00"); this joins them again."""
    def join(m):
        high, low = int(m.group(1), 16), int(m.group(2), 16)
        return chr(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00))
    return re.sub(r"\\u(d[89ab][0-9a-f]{2})\\u(d[c-f][0-9a-f]{2})", join, text)


def main(path):
    # The checksum from a parse of the headers alone: parsing a version
    # resource with such characters changes pefile's copy of the bytes.
    print("computed_checksum", hex(pefile.PE(path, fast_load=True).generate_checksum()))
    pe = pefile.PE(path)
    opt = pe.OPTIONAL_HEADER
    print("header checksum", hex(opt.CheckSum))
    print("header machine", hex(pe.FILE_HEADER.Machine))
    print("header timestamp", pe.FILE_HEADER.TimeDateStamp)
    print("header subsystem", opt.Subsystem)
    print("header dll_characteristics", hex(opt.DllCharacteristics))
    print("header file_alignment", hex(opt.FileAlignment))
    print("header stack_reserve", hex(opt.SizeOfStackReserve))
    print("header size_of_image", hex(opt.SizeOfImage))
    print("header symbols", pe.FILE_HEADER.PointerToSymbolTable)
    end = max(s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData) for s in pe.sections)
    print("sections_end", hex(end))
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode("ascii", "replace")
        print("section", name, hex(s.Characteristics), hex(s.VirtualAddress),
              s.Misc_VirtualSize, s.PointerToRawData, s.SizeOfRawData)
        if name == ".payinfo":
            record = s.get_data()[:24]
            rva = int.from_bytes(record[8:12], "little")
            flags = int.from_bytes(record[12:16], "little")
            length = int.from_bytes(record[16:24], "little")
            offset = pe.get_offset_from_rva(rva) if rva else 0
            print("place", rva, length, offset, flags)
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    entry = language.data.struct
                    data = pe.get_data(entry.OffsetToData, entry.Size)
                    print("resource", kind.id, name.id, language.id, entry.Size, data.hex())
    for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
        print("version_fixed", fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
              fixed.ProductVersionLS, fixed.FileType, hex(fixed.FileOS))
    for group in getattr(pe, "FileInfo", []):
        for info in group:
            for table in getattr(info, "StringTable", []):
                for key, value in table.entries.items():
                    text = joined_surrogates(value.decode("utf-8"))
                    print("version_string", table.LangID.decode(), key.decode(),
                          text.encode("utf-8").hex() or "-")
            for var in getattr(info, "Var", []):
                for key, value in var.entry.items():
                    if key == b"Translation":
                        language, code_page = value.split()
                        print("version_translation", language, code_page)


if __name__ == "__main__":
    main(sys.argv[1])
