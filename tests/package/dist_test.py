#!/usr/bin/env python3
"""`make dist` twice: the same bytes both times, exactly the installed tree
in each archive (packer, CMake package, README, licence texts), every entry
with the fixed time, owner 0 and its mode, and a packer from the tarball
that runs.

    dist_test.py SOURCE_DIR WINDOWS_BUILD_DIR
"""
import calendar
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile

EPOCH = 1700000000  # 2023-11-14 22:13:20 UTC
PACKAGE = ["lib/", "lib/cmake/", "lib/cmake/VeldorOnefile/",
           "lib/cmake/VeldorOnefile/VeldorOnefile.cmake",
           "lib/cmake/VeldorOnefile/VeldorOnefileConfig.cmake",
           "lib/cmake/VeldorOnefile/VeldorOnefileConfigVersion.cmake",
           "share/", "share/doc/", "share/doc/veldor-onefile/",
           "share/doc/veldor-onefile/README.md",
           "share/doc/veldor-onefile/licenses/",
           "share/doc/veldor-onefile/licenses/GPL-3.txt",
           "share/doc/veldor-onefile/licenses/README.txt",
           "share/doc/veldor-onefile/licenses/gcc-mingw-w64-runtime.txt",
           "share/doc/veldor-onefile/licenses/mingw-w64.txt",
           "share/doc/veldor-onefile/licenses/veldor-onefile.txt",
           "share/doc/veldor-onefile/licenses/zstd.txt"]
# A phrase each licence text must hold: the right file, not just a file.
LICENSE_PHRASES = {"zstd.txt": "BSD License", "GPL-3.txt": "GNU GENERAL PUBLIC LICENSE",
                   "gcc-mingw-w64-runtime.txt": "GCC RUNTIME LIBRARY EXCEPTION",
                   "gcc-runtime.txt": "GCC RUNTIME LIBRARY EXCEPTION",
                   "mingw-w64.txt": "winpthreads",
                   "veldor-onefile.txt": "must not be misrepresented"}
EXECUTABLES = {"bin/veldor-pack", "bin/veldor-pack.exe"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def windows_build_makes_packer(win_build):
    targets = subprocess.run(["cmake", "--build", win_build, "--target", "help"],
                             capture_output=True, text=True, check=True).stdout
    return any(line.split()[-1:] == ["veldor-pack"] for line in targets.splitlines())


def check_entries(archive, top, entries, expected):
    """entries: (name, is folder, mode, mtime, owner) per member, in order."""
    names = [name + ("/" if is_folder else "") for name, is_folder, *_ in entries]
    check(names == sorted(names), f"{archive}: entries are not in sorted order")
    wanted = sorted([top + "/"] + [top + "/" + name for name in expected])
    check(sorted(names) == wanted,
          f"{archive}: entries differ from the installed tree:\n"
          f"  extra {sorted(set(names) - set(wanted))}\n"
          f"  missing {sorted(set(wanted) - set(names))}")
    for name, is_folder, mode, mtime, owner in entries:
        relative = name[len(top) + 1:]
        want_mode = 0o755 if is_folder or relative in EXECUTABLES else 0o644
        check(mode == want_mode, f"{archive}: {name} has mode {mode:o}, not {want_mode:o}")
        check(mtime == EPOCH, f"{archive}: {name} has time {mtime}, not {EPOCH}")
        check(owner in (None, (0, 0, "", "")), f"{archive}: {name} is owned by {owner}")


def tar_entries(path):
    with tarfile.open(path, "r:gz") as tar:
        return [(m.name, m.isdir(), m.mode, m.mtime, (m.uid, m.gid, m.uname, m.gname))
                for m in tar.getmembers()]


def zip_entries(path):
    with zipfile.ZipFile(path) as archive:
        return [(i.filename.rstrip("/"), i.is_dir(), (i.external_attr >> 16) & 0o7777,
                 calendar.timegm(i.date_time + (0, 0, -1)), None)
                for i in archive.infolist()]


def check_licenses(read, archive, top, names):
    for name in names:
        text = read(f"{top}/share/doc/veldor-onefile/licenses/{name}")
        check(LICENSE_PHRASES[name] in text,
              f"{archive}: licenses/{name} does not hold '{LICENSE_PHRASES[name]}'")


def main():
    source, win_build = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH))
        runs = []
        for run in ("first", "second"):
            out = os.path.join(work, run)
            written = subprocess.run(["bash", os.path.join(source, "scripts/dist.sh"), out],
                                     env=env, capture_output=True, text=True)
            if written.returncode != 0:
                print(written.stdout, written.stderr)
                raise SystemExit(f"dist.sh failed with status {written.returncode}")
            runs.append(sorted(os.listdir(out)))
        check(runs[0] == runs[1], f"the two runs wrote different files: {runs}")
        tarballs = [n for n in runs[0] if n.endswith("-linux-x86_64.tar.gz")]
        zips = [n for n in runs[0] if n.endswith("-windows-x86_64.zip")]
        check(len(tarballs) == 1 and len(zips) == 1 and len(runs[0]) == 2,
              f"expected one tarball and one zip, got {runs[0]}")
        if failures:
            return report()
        for name in runs[0]:
            with open(os.path.join(work, "first", name), "rb") as a, \
                 open(os.path.join(work, "second", name), "rb") as b:
                check(a.read() == b.read(), f"{name} differs between two runs")

        tarball = os.path.join(work, "first", tarballs[0])
        top = tarballs[0][:-len(".tar.gz")]
        version = top.split("-")[2]
        check_entries(tarballs[0], top, tar_entries(tarball),
                      ["bin/", "bin/veldor-pack",
                       "lib/cmake/VeldorOnefile/mingw-w64-x86_64.cmake",
                       "share/doc/veldor-onefile/licenses/gcc-runtime.txt"] + PACKAGE)
        with tarfile.open(tarball, "r:gz") as tar:
            read = lambda name: tar.extractfile(name).read().decode("utf-8", "replace")
            check_licenses(read, tarballs[0], top, LICENSE_PHRASES)
            check(f'set(PACKAGE_VERSION "{version}")' in
                  read(f"{top}/lib/cmake/VeldorOnefile/VeldorOnefileConfigVersion.cmake"),
                  f"{tarballs[0]}: the package version is not {version}")
            packer = os.path.join(work, "veldor-pack")
            with open(packer, "wb") as file:
                file.write(tar.extractfile(f"{top}/bin/veldor-pack").read())
            os.chmod(packer, 0o755)
        ran = subprocess.run([packer, "--version"], capture_output=True, text=True)
        check(ran.returncode == 0 and ran.stdout.strip() == f"veldor-pack {version}",
              f"the packed veldor-pack says {ran.stdout!r} {ran.stderr!r}")

        archive = os.path.join(work, "first", zips[0])
        top = zips[0][:-len(".zip")]
        expected = list(PACKAGE)
        if windows_build_makes_packer(win_build):
            expected += ["bin/", "bin/veldor-pack.exe"]
        check_entries(zips[0], top, zip_entries(archive), expected)
        with zipfile.ZipFile(archive) as zipped:
            read = lambda name: zipped.read(name).decode("utf-8", "replace")
            check_licenses(read, zips[0], top,
                           [n for n in LICENSE_PHRASES if n != "gcc-runtime.txt"])
    return report()


def report():
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("dist archives: reproducible, complete, fixed times and owners")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
