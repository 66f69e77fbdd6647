#!/usr/bin/env python3
"""Writes a folder as a reproducible .tar.gz or .zip.

    make_archive.py FOLDER TOP_NAME OUTPUT --mtime EPOCH

The entries are FOLDER's contents under TOP_NAME/, in sorted order, with
the time EPOCH, owner and group 0 and the modes 755 (folders and
executable files) or 644: the same folder gives the same bytes on every
run and machine.
"""
import argparse
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def entries(folder):
    """(archive path, file system path, is folder), parents first, sorted."""
    found = []
    for current, dirs, files in os.walk(folder):
        dirs.sort()
        relative = os.path.relpath(current, folder)
        for name in dirs:
            found.append((os.path.normpath(os.path.join(relative, name)),
                          os.path.join(current, name), True))
        for name in files:
            path = os.path.join(current, name)
            if os.path.islink(path) or not os.path.isfile(path):
                raise SystemExit(f"make_archive: {path} is not a plain file")
            found.append((os.path.normpath(os.path.join(relative, name)), path, False))
    return sorted(found)


def mode_of(path, is_folder):
    if is_folder or os.stat(path).st_mode & stat.S_IXUSR:
        return 0o755
    return 0o644


def write_tar_gz(items, output, mtime):
    with open(output, "wb") as raw:
        # No name and a fixed time in the gzip header either.
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=mtime,
                           compresslevel=9) as zipped:
            with tarfile.open(fileobj=zipped, mode="w", format=tarfile.PAX_FORMAT) as tar:
                for name, path, is_folder in items:
                    info = tarfile.TarInfo(name)
                    info.mtime = mtime
                    info.mode = mode_of(path, is_folder)
                    info.uid = info.gid = 0
                    info.uname = info.gname = ""
                    if is_folder:
                        info.type = tarfile.DIRTYPE
                        tar.addfile(info)
                    else:
                        info.size = os.path.getsize(path)
                        with open(path, "rb") as data:
                            tar.addfile(info, data)


def write_zip(items, output, mtime):
    stamp = time.gmtime(max(mtime, 315532800))[:6]  # zip times start in 1980
    with zipfile.ZipFile(output, "w") as archive:
        for name, path, is_folder in items:
            info = zipfile.ZipInfo(name + ("/" if is_folder else ""), date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below count
            mode = mode_of(path, is_folder)
            if is_folder:
                info.external_attr = ((stat.S_IFDIR | mode) << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = (stat.S_IFREG | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as data:
                    archive.writestr(info, data.read(), compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("top_name")
    parser.add_argument("output")
    parser.add_argument("--mtime", type=int, required=True)
    args = parser.parse_args()
    items = [(args.top_name, args.folder, True)] + [
        (args.top_name + "/" + name, path, is_folder)
        for name, path, is_folder in entries(args.folder)]
    temporary = args.output + ".part"
    try:
        if args.output.endswith(".tar.gz"):
            write_tar_gz(items, temporary, args.mtime)
        elif args.output.endswith(".zip"):
            write_zip(items, temporary, args.mtime)
        else:
            raise SystemExit(f"make_archive: {args.output}: neither .tar.gz nor .zip")
        os.replace(temporary, args.output)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


if __name__ == "__main__":
    sys.exit(main())
