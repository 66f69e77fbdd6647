#!/usr/bin/env python3
"""The launcher's benchmark: builds its programs, makes the application
trees, packs each with veldor-pack (timed against the packing floor) and with
the NSIS peer, runs everything under Wine through the benchmark's own
harness, and writes the results.

Run through `make bench`, which installs what is needed and starts a
persistent wineserver. See bench/README.md for what each figure means.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
WIN = os.path.join(BUILD, "win")
HOST = os.path.join(BUILD, "host")
PACKER = os.path.join(ROOT, "build", "veldor-pack")
# The Windows packer, which reads veldor.exe back (--verify, --extract) under
# the harness like the floors it is compared with.
WIN_PACKER = os.path.join(ROOT, "build", "win", "veldor-pack.exe")
# The benchmark's tools built with the packer's own code (packer/CMakeLists.txt).
PACKER_TOOLS = os.path.join(ROOT, "build", "host", "packer")
# The launcher image veldor-pack carries, and the same objects as an archive,
# from which the instrumented copy is linked.
STUB = os.path.join(ROOT, "build", "win", "src", "veldor_stub.exe")
LAUNCHER_ARCHIVE = os.path.join(ROOT, "build", "win", "src", "libveldor_launcher.a")
# veldor_stub's link options (src/CMakeLists.txt); link_probe_stub checks
# that the headers they decide come out as the stub's.
STUB_LINK_OPTIONS = ["-municode", "-static", "-s", "-Wl,--subsystem,console",
                     "-Wl,--file-alignment,4096", "-Wl,--dynamicbase", "-Wl,--high-entropy-va",
                     "-Wl,--nxcompat", "-Wl,--stack,0x200000", "-Wl,--no-insert-timestamp"]
CROSS_CXX = "x86_64-w64-mingw32-g++-posix"
CROSS_TOOL = "x86_64-w64-mingw32-"
WINE = "/usr/lib/wine/wine64"

TREES = ["small", "medium", "large"]
# Measured rounds and warm-up rounds per tree: the small tree's runs are
# short and noisy, the large tree's long.
ROUNDS = {"small": 21, "medium": 9, "large": 5}
WARMUP = {"small": 2, "medium": 1, "large": 1}
# The instrumented launcher runs in at most this many measured rounds.
PROBE_ROUNDS = 5
# floor_parent's modes, each one thing the launcher's parent does to start
# its child that the trivial pair does not (bench/win/floor_parent.cc).
CHILD_START_MODES = ["job", "env", "busy"]
# The packer's default level, except for the large tree, where level 19
# takes about four minutes on two cores (level 12: about 30 s, and within
# 1% of the size).
LEVELS = {"small": None, "medium": None, "large": 12}
# veldor-pack and the packing floor, run alternately this many times each:
# one pack of the large tree takes tens of seconds.
PACK_ROUNDS = {"small": 5, "medium": 3, "large": 3}
# The packer's peak memory is set against the zstd command line's at these
# levels, on this tree, one run each: level 22 takes minutes here.
MEMORY_TREE = "medium"
MEMORY_LEVELS = [19, 22]
PEERS = ["nsis_zlib", "nsis_lzma"]
PEER_TITLES = {"nsis_zlib": "NSIS zlib", "nsis_lzma": "NSIS LZMA solid"}
# The executable packed with --cache keeps its folder in a base of its own
# per tree under the user's local application data, where the harness's
# cleaning of TEMP never reaches: the base as the packer is given it, and as
# the harness and cmd.exe expand it.
KEPT_SPEC = "{CACHE_DIR}\\veldor-bench-"
KEPT_BASE = "%LOCALAPPDATA%\\veldor-bench-"

# System calls in the launcher's objects that the instrumented copy sends
# through bench/win/phase_probe.cc: object -> imported functions. An import
# the object no longer has stops the benchmark (probe_archive).
IMPORTS = {
    "main.cc.obj": ["SetDefaultDllDirectories", "SetDllDirectoryW", "OpenProcess",
                    "GetFullPathNameW", "SetConsoleCtrlHandler"],
    # The file system every part of the launcher goes through: the unpacker
    # and its writers most of all.
    "file_system_win32.cc.obj": ["WriteFile", "CloseHandle"],
    "launch.cc.obj": ["CreateProcessW", "WaitForSingleObject", "CreateJobObjectW",
                      "SetInformationJobObject", "AssignProcessToJobObject", "ResumeThread"],
    "cleanup.cc.obj": ["WaitForSingleObject"],
    "library_entry.cc.obj": ["AddDllDirectory", "LoadLibraryExW"],
    "own_path.cc.obj": ["CreateFileW", "GetShortPathNameW"],
    "expand_spec.cc.obj": ["GetTempPathW"],
    "system_library.cc.obj": ["LoadLibraryExW"],
    "own_image.cc.obj": ["QueryFullProcessImageNameW", "ReadProcessMemory"],
    "attached_data.cc.obj": ["ReadFile"],
}
PREFIX = {"main.cc.obj": "main", "unpack.cc.obj": "unpack",
          "file_system_win32.cc.obj": "unpack", "launch.cc.obj": "launch",
          "cleanup.cc.obj": "cleanup", "library_entry.cc.obj": "entry",
          "own_path.cc.obj": "own_path", "expand_spec.cc.obj": "spec",
          "stream.cc.obj": "stream", "system_library.cc.obj": "library",
          "own_image.cc.obj": "own_image",
          "attached_data.cc.obj": "attached", "unpack_dir.cc.obj": "unpack_dir"}
# The launcher's own functions each object's calls are pointed at probes,
# by name: probe_archive finds each one's symbol in the object, and a name
# the object no longer uses stops the benchmark.
CALLS = {
    "main.cc.obj": ["K32GetModuleFileNameExW", "env_get", "expand_spec", "own_exe_path",
                    "hold_own_image", "resolve_final_path",
                    ("open_attached_payload", "open_payload"), "unpack_files",
                    "read_main_library_name", "finish_payload", "close_payload", "start_child",
                    "sweep_leftovers", "wait_for_child", "cleanup", "run_library"],
    "unpack.cc.obj": ["read_exact", "read_file_name", "make_target_dir", "next_write_buffer",
                      "finish_file_writers", ("fs_create_file_relative", "create_file"),
                      ("fs_make_dir_relative", "make_dir")],
    "unpack_dir.cc.obj": [("fs_create_private_dir", "create_private_dir")],
    "library_entry.cc.obj": ["hold_checked_target_dir"],
    "stream.cc.obj": ["ZSTD_decompressStream", "ZSTD_createDCtx", "malloc"],
    "launch.cc.obj": ["own_exe_path"],
    "cleanup.cc.obj": ["remove_dir_of_identity"],
    "expand_spec.cc.obj": ["shell_folder_path"],
}


def log(message):
    print(message, flush=True)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def file_digest(*paths):
    h = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


def build_programs():
    log("== building the benchmark's programs")
    toolchain = os.path.join(ROOT, "cmake", "mingw-w64-x86_64.cmake")
    run(["cmake", "-S", os.path.join(ROOT, "bench"), "-B", WIN,
         "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DCMAKE_BUILD_TYPE=Release"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", WIN, "-j", str(os.cpu_count() or 2)], stdout=subprocess.DEVNULL)
    run(["cmake", "-S", os.path.join(ROOT, "bench", "host"), "-B", HOST,
         "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", HOST, "-j", str(os.cpu_count() or 2)], stdout=subprocess.DEVNULL)


def make_app(tree):
    """The application folder: the generated tree, the benchmark library (the
    main file) and the runner the peers start. Made again only when the
    generator or those programs change."""
    app = os.path.join(BUILD, "apps", tree)
    stamp_path = app + ".stamp.json"
    parts = [os.path.join(HOST, "make_tree"), os.path.join(WIN, "bench_app.dll"),
             os.path.join(WIN, "runner.exe")]
    digest = file_digest(*parts)
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            stamp = json.load(f)
        if stamp.get("digest") == digest and os.path.isdir(app):
            return app, stamp["summary"]
    log(f"== making the {tree} tree")
    os.makedirs(os.path.dirname(app), exist_ok=True)
    out = run([parts[0], tree, app], stdout=subprocess.PIPE, text=True).stdout
    summary = json.loads(out)
    shutil.copy(parts[1], app)
    shutil.copy(parts[2], app)
    summary["files"] += 2
    summary["bytes"] += os.path.getsize(parts[1]) + os.path.getsize(parts[2])
    names = tree_files(app)
    # Record stream: per file the UTF-16 name with its terminator, the size
    # field and the content; then the end record.
    summary["record_stream_bytes"] = summary["bytes"] + sum(
        2 * (len(n) + 1) + 8 for n in names) + 2
    with open(stamp_path, "w") as f:
        json.dump({"digest": digest, "summary": summary}, f)
    return app, summary


def tree_files(app):
    """Every file of the application folder, as a path below it."""
    names = []
    for dirpath, _, filenames in os.walk(app):
        for name in filenames:
            names.append(os.path.relpath(os.path.join(dirpath, name), app))
    return names


def write_sizes(app, out_dir):
    """The list floor (e) compares the kept folder with: per line a file's
    path below the folder (backslashes), a tab and its size."""
    path = os.path.join(out_dir, "app.sizes")
    lines = [name.replace("/", "\\") + "\t" + str(os.path.getsize(os.path.join(app, name)))
             for name in sorted(tree_files(app))]
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return path


def tar_zst_bytes(tree, app, digest):
    """zstd -19 --long=27 of a tar of the tree: a reference for the
    executable's size. Kept with the tree, as it depends on nothing else."""
    cache = os.path.join(BUILD, "apps", tree + ".tarzst.json")
    zstd_version = subprocess.run(["zstd", "--version"], capture_output=True,
                                  text=True).stdout.strip()
    key = digest + " " + zstd_version
    if os.path.exists(cache):
        with open(cache) as f:
            cached = json.load(f)
        if cached.get("key") == key:
            return cached["bytes"]
    log(f"== zstd -19 --long=27 of a tar of the {tree} tree (kept for later runs)")
    tar = subprocess.Popen(["tar", "--sort=name", "--format=gnu", "--owner=0", "--group=0",
                            "--numeric-owner", "--mtime=@0", "-C", app, "-cf", "-", "."],
                           stdout=subprocess.PIPE)
    zst = subprocess.Popen(["zstd", "-19", "--long=27", "-T0", "-q", "-c"], stdin=tar.stdout,
                           stdout=subprocess.PIPE)
    tar.stdout.close()
    total = 0
    while True:
        chunk = zst.stdout.read(1 << 20)
        if not chunk:
            break
        total += len(chunk)
    if zst.wait() != 0 or tar.wait() != 0:
        raise RuntimeError("tar | zstd failed")
    with open(cache, "w") as f:
        json.dump({"key": key, "bytes": total}, f)
    return total


def timed(argv, **kwargs):
    start = time.monotonic()
    run(argv, **kwargs)
    return time.monotonic() - start


NSIS_SCRIPT = """Unicode true
Target amd64-unicode
SetCompressor {compressor}
Name "veldor-bench"
OutFile "{out}"
SilentInstall silent
RequestExecutionLevel user
Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\\app"
  File /r "{app}/*.*"
  ExecWait '"$PLUGINSDIR\\app\\runner.exe"' $0
  SetOutPath "$TEMP"
  RMDir /r "$PLUGINSDIR\\app"
  SetErrorLevel $0
SectionEnd
"""


def build_peer(peer, app, out_dir):
    compressor = {"nsis_zlib": "zlib", "nsis_lzma": "/SOLID lzma"}[peer]
    script = os.path.join(out_dir, peer + ".nsi")
    exe = os.path.join(out_dir, peer + ".exe")
    with open(script, "w") as f:
        f.write(NSIS_SCRIPT.format(compressor=compressor, out=exe, app=app))
    if os.path.exists(exe):
        os.remove(exe)
    seconds = timed(["makensis", "-V1", "-INPUTCHARSET", "UTF8", script],
                    stdout=subprocess.DEVNULL)
    return exe, seconds


def pe_layout(data):
    """The header fields and section table of a PE32+ image."""
    if data[:2] != b"MZ":
        raise ValueError("not a Windows image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a Windows image")
    sections, timestamp, symbols = struct.unpack_from("<HII", data, pe + 6)
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    layout = {
        "timestamp": timestamp,
        "symbols": symbols,
        "section_alignment": struct.unpack_from("<I", data, opt + 32)[0],
        "file_alignment": struct.unpack_from("<I", data, opt + 36)[0],
        "headers_size": struct.unpack_from("<I", data, opt + 60)[0],
        "subsystem": struct.unpack_from("<H", data, opt + 68)[0],
        "dll_characteristics": struct.unpack_from("<H", data, opt + 70)[0],
        "stack_reserve": struct.unpack_from("<Q", data, opt + 72)[0],
        "sections": {},
    }
    table = opt + optional_size
    for i in range(sections):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
        vsize, rva, raw_size, raw_ptr = struct.unpack_from("<IIII", data, at + 8)
        layout["sections"][name] = {"virtual_size": vsize, "rva": rva, "raw_size": raw_size,
                                    "raw_offset": raw_ptr}
    return layout


def file_offset(layout, rva):
    for section in layout["sections"].values():
        if section["rva"] <= rva < section["rva"] + section["raw_size"]:
            return section["raw_offset"] + rva - section["rva"]
    raise ValueError(f"RVA {rva:#x} lies in no section's file bytes")


# The launcher's place record (src/payload/format.h): tag, u32 RVA, u32
# launcher flags, u64 length.
PLACE_TAG = b"VLDRPLC1"


def payload_place(data, layout):
    """The payload's RVA and length, as the .payinfo place record gives them."""
    info = layout["sections"].get(".payinfo")
    if info is None:
        raise ValueError("no .payinfo section")
    record = data[info["raw_offset"]:info["raw_offset"] + 24]
    if record[:8] != PLACE_TAG:
        raise ValueError(".payinfo holds no place record")
    rva, _, length = struct.unpack_from("<IIQ", record, 8)
    return rva, length


def extract_payload(exe, out):
    """The payload where the executable's place record says it lies, which
    must be the whole .payload section."""
    with open(exe, "rb") as f:
        data = f.read()
    layout = pe_layout(data)
    rva, length = payload_place(data, layout)
    section = layout["sections"].get(".payload")
    if section is None or (section["rva"], section["virtual_size"]) != (rva, length):
        raise ValueError(f"{exe}: the place record and the .payload section disagree")
    start = file_offset(layout, rva)
    payload = data[start:start + length]
    if payload[:3] != b"JXQ" or len(payload) != length:
        raise ValueError(f"{exe}: no payload where the place record points")
    with open(out, "wb") as f:
        f.write(payload)


def size_parts(exe, stub):
    """The executable's size as its parts: the stub, the resource and
    payload sections (their virtual sizes) and the zeros that pad each to
    the file alignment. `other` is what the parts leave unexplained; the
    checks say whether each part is where and what it should be."""
    with open(exe, "rb") as f:
        data = f.read()
    with open(stub, "rb") as f:
        stub_data = f.read()
    layout = pe_layout(data)
    rsrc, payload = layout["sections"][".rsrc"], layout["sections"][".payload"]
    padding = [(rsrc["raw_offset"] + rsrc["virtual_size"], rsrc["raw_size"] - rsrc["virtual_size"]),
               (payload["raw_offset"] + payload["virtual_size"],
                payload["raw_size"] - payload["virtual_size"])]
    parts = {"stub": len(stub_data), "resources": rsrc["virtual_size"],
             "payload": payload["virtual_size"], "alignment": sum(n for _, n in padding)}
    parts["sum"] = sum(parts.values())
    parts["file"] = len(data)
    parts["other"] = parts["file"] - parts["sum"]
    # The stub's bytes behind its headers, unchanged but for the place record
    # and the launcher settings behind it, which fill the .payinfo section.
    place_at = layout["sections"][".payinfo"]["raw_offset"]
    place_end = place_at + layout["sections"][".payinfo"]["virtual_size"]
    headers = layout["headers_size"]
    stub_kept = (data[headers:place_at] == stub_data[headers:place_at]
                 and data[place_end:len(stub_data)] == stub_data[place_end:])
    parts["checks"] = {
        "resources follow the stub": rsrc["raw_offset"] == len(stub_data),
        "payload follows the resources":
            payload["raw_offset"] == rsrc["raw_offset"] + rsrc["raw_size"],
        "payload ends the file": payload["raw_offset"] + payload["raw_size"] == len(data),
        "padding is zeros": all(data[at:at + n] == bytes(n) for at, n in padding),
        "stub bytes kept (but headers and place record)": stub_kept,
    }
    return parts


def frame_window(payload_path):
    """The window size that the frame header asks the decoder for."""
    with open(payload_path, "rb") as f:
        head = f.read(32)
    frame = head[3:]
    if frame[:4] != b"\x28\xb5\x2f\xfd":
        return None
    descriptor = frame[4]
    if descriptor & 0x20:  # single segment: the window is the content size
        return None
    w = frame[5]
    base = 1 << (10 + (w >> 3))
    return base + (base >> 3) * (w & 7)


def object_symbols(obj_path):
    """Every symbol the object defines or refers to, with its readable name
    (a C++ function's demangled signature)."""
    listed = subprocess.run([CROSS_TOOL + "nm", obj_path], capture_output=True, text=True,
                            check=True).stdout
    symbols = sorted({line.split()[-1] for line in listed.splitlines() if line.strip()})
    readable = subprocess.run([CROSS_TOOL + "c++filt"], input="\n".join(symbols),
                              capture_output=True, text=True, check=True).stdout.splitlines()
    return dict(zip(symbols, readable))


def symbol_of(symbols, obj, name):
    """The symbol by which the object `obj` (its object_symbols) refers to
    the function `name`, whatever its parameters. A name the object does not
    use, or uses for more than one function, stops the benchmark: a probe
    would otherwise be silently left out."""
    found = [symbol for symbol, text in symbols.items()
             if text == name or text.startswith(name + "(")]
    if len(found) != 1:
        raise RuntimeError(f"{obj} refers to {name} as {found or 'nothing'}; update CALLS in "
                           f"bench/run.py")
    return found[0]


def probe_archive():
    """The launcher's archive with its calls renamed to go through the
    probes, plus the probes. Rebuilt each run (it is quick)."""
    work = os.path.join(BUILD, "probe")
    objs = os.path.join(work, "objs")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(objs)
    run([CROSS_TOOL + "ar", "x", LAUNCHER_ARCHIVE], cwd=objs)
    for obj in sorted(set(IMPORTS) | set(CALLS)):
        path = os.path.join(objs, obj)
        if not os.path.exists(path):
            raise RuntimeError(f"{obj} is no longer in the launcher archive; update bench/run.py")
        args = []
        symbols = object_symbols(path)
        for name in IMPORTS.get(obj, []):
            if f"__imp_{name}" not in symbols:
                raise RuntimeError(f"{obj} no longer imports {name}; update IMPORTS in "
                                   f"bench/run.py")
            args += ["--redefine-sym", f"__imp_{name}=__imp_probe_{PREFIX[obj]}_{name}"]
        for call in CALLS.get(obj, []):
            name, tag = call if isinstance(call, tuple) else (call, call)
            symbol = symbol_of(symbols, obj, name)
            args += ["--redefine-sym", f"{symbol}=probe_{PREFIX[obj]}_{tag}"]
        run([CROSS_TOOL + "objcopy"] + args + [path])
    probe_obj = os.path.join(WIN, "CMakeFiles", "phase_probe.dir", "win", "phase_probe.cc.obj")
    shutil.copy(probe_obj, os.path.join(objs, "zz_phase_probe.obj"))
    archive = os.path.join(work, "libveldor_launcher_probe.a")
    members = sorted(os.listdir(objs))
    run([CROSS_TOOL + "ar", "rcs", archive] + members, cwd=objs)
    return archive


def writers_on_one_thread_archive():
    """The launcher's archive with main.cc's start of the file writer
    threads pointed at one that starts none: every file is written and
    closed on the unpacking thread."""
    work = os.path.join(BUILD, "one_thread")
    objs = os.path.join(work, "objs")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(objs)
    run([CROSS_TOOL + "ar", "x", LAUNCHER_ARCHIVE], cwd=objs)
    main_obj = os.path.join(objs, "main.cc.obj")
    run([CROSS_TOOL + "objcopy", "--redefine-sym",
         f"{symbol_of(object_symbols(main_obj), 'main.cc.obj', 'start_file_writers')}"
         "=bench_start_no_file_writers", main_obj])
    shutil.copy(os.path.join(WIN, "CMakeFiles", "writers_on_one_thread.dir", "win",
                             "writers_on_one_thread.cc.obj"),
                os.path.join(objs, "zz_writers_on_one_thread.obj"))
    archive = os.path.join(work, "libveldor_launcher_one_thread.a")
    run([CROSS_TOOL + "ar", "rcs", archive] + sorted(os.listdir(objs)), cwd=objs)
    return archive


def link_probe_stub(archive, name="veldor_probe_stub.exe"):
    """The instrumented launcher linked as veldor_stub is: a stub without a
    payload, its headers checked against the stub's."""
    exe = os.path.join(os.path.dirname(archive), name)
    # Every object, as CMake links the stub's.
    run([CROSS_CXX, "-o", exe, "-Wl,--whole-archive", archive, "-Wl,--no-whole-archive",
         "-lpsapi", "-lntdll"] + STUB_LINK_OPTIONS)
    with open(exe, "rb") as f:
        probe = pe_layout(f.read())
    with open(STUB, "rb") as f:
        stub = pe_layout(f.read())
    for field in ("timestamp", "symbols", "section_alignment", "file_alignment", "subsystem",
                  "dll_characteristics", "stack_reserve"):
        if probe[field] != stub[field]:
            raise RuntimeError(f"the instrumented stub's {field} is {probe[field]:#x}, the "
                               f"stub's {stub[field]:#x}: update STUB_LINK_OPTIONS")
    return exe


def attach_probe(probe_stub, payload, out_dir, name="veldor_probe.exe"):
    """The same payload attached to the instrumented stub by the packer's own
    writer, with the manifest veldor.exe carries."""
    exe = os.path.join(out_dir, name)
    run([os.path.join(PACKER_TOOLS, "attach_payload"), probe_stub, payload, exe, "--name", "veldor"])
    return exe


def zstd_source_version():
    """The zstd release that veldor-pack and the packing floor both link
    statically (cmake/zstd_library.cmake), from its header."""
    with open(os.path.join(ROOT, "build", "deps", "zstd", "lib", "zstd.h")) as f:
        header = f.read()
    parts = [re.search(rf"#define ZSTD_VERSION_{p}\s+(\d+)", header).group(1)
             for p in ("MAJOR", "MINOR", "RELEASE")]
    return "zstd " + ".".join(parts) + " (build/deps, linked statically into both)"


def write_plan(tree, paths, plan_path, run_dir, place=wine_path):
    """The harness's plan; `place` gives a path as the harness sees it."""
    win = lambda name: place(os.path.join(WIN, name))
    app = paths["app"]
    runner = place(os.path.join(app, "runner.exe"))
    payload = place(paths["payload"])
    cached = place(paths["veldor_cached"])
    kept_base = KEPT_BASE + tree
    # The kept folder is named <label>[~admin]~<payload's hash>, the label
    # being the executable's name.
    kept = kept_base + "\\" + os.path.splitext(os.path.basename(paths["veldor_cached"]))[0] + "~*"
    lines = [
        "tmp\t%TEMP%\\veldor_bench",
        "stamps\t" + place(os.path.join(run_dir, "stamps")),
        "log\t" + place(os.path.join(run_dir, "log.txt")),
        f"rounds\t{ROUNDS[tree]}",
        f"warmup\t{WARMUP[tree]}",
    ]

    def slot(*runs, rounds=None):
        lines.append("slot" if rounds is None else f"slot\t{rounds}")
        for name, exe, args, clean in runs:
            command = '"' + exe + '"' + ("" if not args else " " + args)
            lines.append("\t".join(["run", name, exe, command] + (["clean"] if clean else [])))

    slot(("veldor", place(paths["veldor"]), "", True))
    slot(("one_thread", place(paths["one_thread"]), "", True))
    for peer in PEERS:
        slot((peer, place(paths[peer]), "", True))
    slot(("floor_c", win("floor_parent.exe"), '"' + runner + '"', True))
    # Floor (c) with one of the launcher's differences at a time, for its
    # child's start: the parent's ways (floor_parent's modes), and the
    # instrumented launcher's image as the child, its entry from its probes.
    for mode in CHILD_START_MODES:
        slot(("floor_c_" + mode, win("floor_parent.exe"), f'{mode} "{runner}"', True))
    slot(("floor_c_image", win("floor_parent.exe"), '"' + place(paths["probe"]) + '"', True))
    slot(("windowed", place(paths["veldor_windowed"]), "", True))
    slot(("windowed_progress", place(paths["veldor_windowed_progress"]), "", True))
    slot(("floor_a", win("floor_decode.exe"), '"' + payload + '"', True))
    veldor = place(paths["veldor"])
    packer = place(WIN_PACKER)
    slot(("verify", packer, f'--verify "{veldor}"', True))
    slot(("extract", packer, f'--extract "{veldor}" -o "%TEMP%\\extract_tree" -q', False),
         ("extract_clean", win("floor_delete.exe"), 'walk "%TEMP%\\extract_tree"', True))
    slot(("floor_b", win("floor_write.exe"), f'"{payload}" "%TEMP%\\floor_tree"', False),
         ("floor_d", win("floor_delete.exe"), 'walk "%TEMP%\\floor_tree"', True))
    slot(("floor_b", win("floor_write.exe"), f'"{payload}" "%TEMP%\\floor_tree"', False),
         ("floor_d_shell", win("floor_delete.exe"), 'shell "%TEMP%\\floor_tree"', True))
    slot(("probe", place(paths["probe"]), "", True), rounds=PROBE_ROUNDS)
    slot(("trivial", win("trivial.exe"), "", True),
         ("trivial_shell32", win("trivial_shell32.exe"), "", True))
    # The kept folder: `kept_ready` makes sure it is in place and whole (the
    # slot before may have left it otherwise), unmeasured; the base is
    # removed before a first start, and a file taken out before a repair.
    slot(("kept_ready", cached, "", True), ("kept_warm", cached, "", True),
         ("floor_e", win("floor_list.exe"), f'"{kept}" "{place(paths["sizes"])}"', False))
    slot(("kept_clear", win("floor_delete.exe"), f'walk "{kept_base}"', False),
         ("kept_first", cached, "", True))
    slot(("kept_ready", cached, "", True),
         ("kept_break", win("remove_from_kept.exe"), f'"{kept}" runner.exe', False),
         ("kept_repair", cached, "", True))
    with open(plan_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def measure(tree, paths, run_dir):
    os.makedirs(run_dir, exist_ok=True)
    plan = os.path.join(run_dir, tree + ".plan")
    samples = os.path.join(run_dir, tree + ".jsonl")
    probes = os.path.join(run_dir, tree + ".probe.txt")
    for path in (samples, probes):
        if os.path.exists(path):
            os.remove(path)
    write_plan(tree, paths, plan, run_dir)
    env = dict(os.environ, BENCH_PROBE_FILE=wine_path(probes))
    log(f"== measuring the {tree} tree: {ROUNDS[tree]} rounds (+{WARMUP[tree]} warm-up)")
    start = time.monotonic()
    load_before, stalled_before = load_average(), io_stalled_us()
    run([WINE, os.path.join(WIN, "harness.exe"), wine_path(plan), wine_path(samples)], env=env)
    seconds = time.monotonic() - start
    io_stalled = (io_stalled_us() - stalled_before) / 1e6 / seconds
    log(f"   {seconds:.0f} s")
    # Nothing removes a kept folder; the next measurement makes its own.
    subprocess.run([WINE, "cmd", "/c", "rmdir", "/s", "/q", KEPT_BASE + tree],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return samples, probes, {"seconds": seconds, "load_before": load_before,
                             "load_after": load_average(), "io_stalled_share": io_stalled}


# The benchmark's Windows programs a plan runs (bench/CMakeLists.txt).
PLAN_PROGRAMS = ["harness.exe", "floor_parent.exe", "floor_decode.exe", "floor_write.exe",
                 "floor_delete.exe", "floor_list.exe", "remove_from_kept.exe", "trivial.exe",
                 "trivial_shell32.exe"]


def write_bundle(tree, paths, bundle):
    """Instead of measuring here: everything the tree's measurement needs,
    in `bundle`, with the plan's paths relative to it, for a Windows machine
    (bench/win/run-bundle.cmd there, then `report.py --bundle`)."""
    log(f"== writing the {tree} tree's measurement to {bundle}")
    placed = {}

    def take(source, name):
        target = os.path.join(bundle, name)
        if os.path.isdir(source):
            shutil.copytree(source, target, dirs_exist_ok=True)
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(source, target)
        placed[os.path.abspath(source)] = target

    for name in PLAN_PROGRAMS:
        take(os.path.join(WIN, name), os.path.join("bin", name))
    take(WIN_PACKER, os.path.join("bin", "veldor-pack.exe"))
    take(paths["app"], os.path.join(tree, "app"))
    for key in ["veldor", "veldor_cached", "veldor_windowed", "veldor_windowed_progress", "payload",
                "probe", "one_thread", "sizes"] + PEERS:
        take(paths[key], os.path.join(tree, os.path.basename(paths[key])))
    # With the CRLF line ends cmd.exe reads.
    with open(os.path.join(ROOT, "bench", "win", "run-bundle.cmd")) as f:
        script = f.read()
    with open(os.path.join(bundle, "run-bundle.cmd"), "w", newline="\r\n") as f:
        f.write(script)

    def place(path):
        # What was copied, where it went; the run's own files in the bundle.
        path = os.path.abspath(path)
        for source, target in placed.items():
            if path == source or path.startswith(source + os.sep):
                path = target + path[len(source):]
                break
        return "%BENCH_BUNDLE%\\" + os.path.relpath(path, bundle).replace("/", "\\")

    write_plan(tree, paths, os.path.join(bundle, tree + ".plan"), bundle, place)
    # Where run-bundle.cmd writes the samples, relative to the bundle.
    return tree + ".jsonl", tree + ".probe.txt"


def load_average():
    """The one-minute load average: others' work on a shared machine shows here."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def io_stalled_us():
    """Microseconds some task waited for I/O, since boot (0 where the kernel
    does not report it): a noisy disk shows here."""
    try:
        with open("/proc/pressure/io") as f:
            return int(f.readline().split("total=")[1])
    except (OSError, IndexError, ValueError):
        return 0


def pack_floor(payload, level):
    """One run of the packing floor: the payload's record stream compressed
    in memory with veldor-pack's zstd parameters, the compression alone timed."""
    out = run([os.path.join(PACKER_TOOLS, "pack_floor"), payload]
              + (["--level", str(level)] if level else []),
              stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)


def frame_length(data, start):
    """The length of the zstd frame at data[start:]: its header, its blocks
    (each with a 3-byte header; an RLE block holds one byte), its checksum."""
    if data[start:start + 4] != b"\x28\xb5\x2f\xfd":
        raise ValueError("no zstd frame")
    descriptor = data[start + 4]
    single_segment = descriptor >> 5 & 1
    pos = (start + 5 + (1 - single_segment) + (0, 1, 2, 4)[descriptor & 3]
           + (single_segment, 2, 4, 8)[descriptor >> 6])
    last = False
    while not last:
        header = int.from_bytes(data[pos:pos + 3], "little")
        last = header & 1
        pos += 3 + (1 if header >> 1 & 3 == 1 else header >> 3)
    return pos + (4 if descriptor & 4 else 0) - start


def peak_memory(argv, stdout=subprocess.DEVNULL):
    """Runs argv to its end: its peak resident set in bytes and its wall
    time in seconds."""
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=stdout)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, argv)
    return usage.ru_maxrss * 1024, seconds  # Linux counts it in KiB


def pack_memory(app, payload, out_dir):
    """veldor-pack's peak resident memory and time at each of MEMORY_LEVELS,
    one run each, against `zstd --ultra -N --long=27 -T0` on the record
    stream the payload holds (the packing floor's), written to a file so
    that the command line knows its size, as it would for a tar."""
    stream = os.path.join(out_dir, "stream.bin")
    with open(payload, "rb") as f:
        data = f.read()
    with open(stream, "wb") as f:
        run(["zstd", "-d", "-q", "--long=27", "-c"],
            input=data[3:3 + frame_length(data, 3)], stdout=f)
    levels = []
    for level in MEMORY_LEVELS:
        log(f"== packing memory at level {level}: veldor-pack, then the zstd command line")
        exe = os.path.join(out_dir, "memory", "veldor.exe")
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        pack_bytes, pack_s = peak_memory([PACKER, app, "--main", "bench_app.dll", "-o", exe,
                                          "-q", "--level", str(level)])
        zst = os.path.join(out_dir, "memory", "stream.zst")
        with open(zst, "wb") as f:
            zstd_bytes, zstd_s = peak_memory(["zstd", "-q", "--ultra", f"-{level}",
                                              "--long=27", "-T0", "-c", stream], stdout=f)
        level_payload = os.path.join(out_dir, "memory", "payload.bin")
        extract_payload(exe, level_payload)
        levels.append({"level": level, "veldor_peak_bytes": pack_bytes, "veldor_s": pack_s,
                       "veldor_payload_bytes": os.path.getsize(level_payload),
                       "zstd_peak_bytes": zstd_bytes, "zstd_s": zstd_s,
                       "zstd_frame_bytes": os.path.getsize(zst)})
        log(f"   veldor-pack {pack_bytes / 2**20:.0f} MiB in {pack_s:.1f} s, zstd "
            f"{zstd_bytes / 2**20:.0f} MiB in {zstd_s:.1f} s")
        for path in (exe, level_payload, zst):
            os.remove(path)
    os.remove(stream)
    return levels


def pack_all(tree, app, out_dir, level):
    """Packs the tree with veldor-pack, alternately with the packing floor,
    attaches the payload again for --cache, and builds each peer, timing
    the packing and the peers."""
    paths = {}
    info = {"build_s": {}, "bytes": {}, "level": level}
    veldor = os.path.join(out_dir, "veldor.exe")
    payload = os.path.join(out_dir, "payload.bin")
    rounds = PACK_ROUNDS[tree]
    log(f"== packing the {tree} tree: veldor-pack"
        + (f" --level {level}" if level else " (default level)")
        + f" and the packing floor, {rounds} times each")

    def pack(out):
        command = [PACKER, app, "--main", "bench_app.dll", "-o", out, "-q"]
        return timed(command + (["--level", str(level)] if level else []))

    # Alternately, the packer first in even rounds: a slower spell of the
    # machine then falls on both. The first pack makes the executable (and
    # the payload the floor needs); later ones must give the same bytes.
    pack_s, floors, repeats_same = [], [], True
    for r in range(rounds):
        if r == 0:
            pack_s.append(pack(veldor))
            extract_payload(veldor, payload)
            floors.append(pack_floor(payload, level))
            continue
        # The same name: the manifest carries it.
        again = os.path.join(out_dir, "again", "veldor.exe")
        os.makedirs(os.path.dirname(again), exist_ok=True)
        if r % 2 == 1:
            floors.append(pack_floor(payload, level))
            pack_s.append(pack(again))
        else:
            pack_s.append(pack(again))
            floors.append(pack_floor(payload, level))
        repeats_same = repeats_same and file_digest(again) == file_digest(veldor)
        os.remove(again)
    info["packing"] = {
        "pack_s": pack_s, "floor_s": [f["seconds"] for f in floors],
        "same_frame": all(f["same_frame"] for f in floors), "repeats_same": repeats_same,
        "stream_bytes": floors[0]["stream_bytes"], "workers": floors[0]["workers"],
        "zstd": floors[0]["zstd"], "level": floors[0]["level"]}
    log(f"   veldor-pack {statistics.median(pack_s):.2f} s, floor "
        f"{statistics.median(info['packing']['floor_s']):.2f} s (medians)")
    info["build_s"]["veldor"] = statistics.median(pack_s)
    paths["veldor"] = veldor
    paths["payload"] = payload
    info["bytes"]["veldor"] = os.path.getsize(veldor)
    info["bytes"]["payload"] = os.path.getsize(payload)
    info["window_bytes"] = frame_window(payload)
    info["size_parts"] = size_parts(veldor, STUB)

    # The same payload attached again with --cache: its runs differ from
    # veldor.exe's in the kept folder alone.
    cached = os.path.join(out_dir, "veldor_cached.exe")
    info["kept_unpack_dir"] = KEPT_SPEC + tree
    run([PACKER, "--from-payload", payload, "-o", cached, "-q", "--cache",
         "--unpack-dir", info["kept_unpack_dir"]])
    paths["veldor_cached"] = cached
    info["bytes"]["veldor_cached"] = os.path.getsize(cached)

    # And as a program with windows, with and without --progress: a start
    # that needs no window must not pay for the one a slow start shows.
    for key, extra in (("veldor_windowed", []), ("veldor_windowed_progress", ["--progress"])):
        exe = os.path.join(out_dir, key + ".exe")
        run([PACKER, "--from-payload", payload, "-o", exe, "-q", "--windowed"] + extra)
        paths[key] = exe

    for peer in PEERS:
        log(f"== building the {tree} tree's {PEER_TITLES[peer]} peer")
        exe, seconds = build_peer(peer, app, out_dir)
        paths[peer] = exe
        info["build_s"][peer] = seconds
        info["bytes"][peer] = os.path.getsize(exe)
    return paths, info


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--trees", default=",".join(TREES),
                        help="comma-separated subset of small,medium,large")
    parser.add_argument("--rounds", type=int, help="measured rounds for every tree")
    parser.add_argument("--pack-rounds", type=int,
                        help="runs of veldor-pack and of the packing floor for every tree")
    parser.add_argument("--reuse", action="store_true",
                        help="keep executables packed by an earlier run from the same inputs "
                             "(and their packing times); for working on the benchmark")
    parser.add_argument("--results", default=os.path.join(ROOT, "bench", "results"),
                        help="where the Markdown and JSON results go")
    parser.add_argument("--windows-bundle", metavar="DIR",
                        help="measure nothing here: write into DIR what the measurement of "
                             "the trees needs, for a Windows machine (bench/README.md)")
    args = parser.parse_args()
    trees = [t for t in args.trees.split(",") if t]
    for t in trees:
        if t not in TREES:
            parser.error(f"unknown tree {t}")
    if args.rounds:
        for t in TREES:
            ROUNDS[t] = args.rounds
    if args.pack_rounds:
        for t in TREES:
            PACK_ROUNDS[t] = args.pack_rounds
    for tool in (PACKER, WIN_PACKER, STUB, LAUNCHER_ARCHIVE):
        if not os.path.exists(tool):
            sys.exit(f"bench: {tool} is missing; run `make build` first")

    build_programs()
    probe_stub = link_probe_stub(probe_archive())
    one_thread_stub = link_probe_stub(writers_on_one_thread_archive(),
                                      "veldor_one_thread_stub.exe")
    started = datetime.datetime.now()
    stamp = started.strftime("%Y-%m-%dT%H%M%S")
    run_dir = os.path.join(BUILD, "runs", stamp)
    facts = {"trees": {}, "cpu": cpu_model(), "started": started.isoformat(timespec="seconds"),
             "cores": os.cpu_count(), "levels": {}, "rounds": {}, "warmup": {}}
    if args.windows_bundle:
        # The machine that runs the bundle fills in what it is.
        facts.update(cpu=None, cores=None, wine="Windows")
        run_dir = os.path.abspath(args.windows_bundle)
        shutil.rmtree(run_dir, ignore_errors=True)
        os.makedirs(run_dir)
    else:
        facts["wine"] = subprocess.run([WINE, "--version"], capture_output=True,
                                       text=True).stdout.strip()
    facts["makensis"] = subprocess.run(["makensis", "-VERSION"], capture_output=True,
                                       text=True).stdout.strip()
    facts["zstd"] = subprocess.run(["zstd", "--version"], capture_output=True,
                                   text=True).stdout.strip()
    facts["zstd_library"] = zstd_source_version()
    for tree in trees:
        app, summary = make_app(tree)
        out_dir = os.path.join(BUILD, "out", tree)
        os.makedirs(out_dir, exist_ok=True)
        level = LEVELS[tree]
        # The packing floor's times are kept with the packer's, so its
        # program is part of the key too.
        key = {"app": json.load(open(app + ".stamp.json"))["digest"], "level": level,
               "packer": file_digest(PACKER, STUB),
               "floor": file_digest(os.path.join(PACKER_TOOLS, "pack_floor")),
               "pack_rounds": PACK_ROUNDS[tree], "kept_unpack_dir": KEPT_SPEC + tree}
        reuse_path = os.path.join(out_dir, "built.json")
        built = None
        if args.reuse and os.path.exists(reuse_path):
            with open(reuse_path) as f:
                built = json.load(f)
            if built["key"] != key or not all(os.path.exists(p) for p in built["paths"].values()):
                built = None
        if built:
            log(f"== reusing the {tree} tree's executables (--reuse: packing times from then)")
            paths, info = built["paths"], built["info"]
            info["reused"] = True
        else:
            paths, info = pack_all(tree, app, out_dir, level)
            info["summary"] = summary
            # Packing on this machine; a bundle's report is of the other one.
            if tree == MEMORY_TREE and not args.windows_bundle:
                info["pack_memory"] = pack_memory(app, paths["payload"], out_dir)
            with open(reuse_path, "w") as f:
                json.dump({"key": key, "paths": paths, "info": info}, f)
        paths["app"] = app
        paths["probe"] = attach_probe(probe_stub, paths["payload"], out_dir)
        paths["one_thread"] = attach_probe(one_thread_stub, paths["payload"], out_dir,
                                           "veldor_one_thread.exe")
        paths["sizes"] = write_sizes(app, out_dir)
        info["bytes"]["tar_zst"] = tar_zst_bytes(tree, app, key["app"])
        if args.windows_bundle:
            info["samples"], info["probes"] = write_bundle(tree, paths, run_dir)
        else:
            info["samples"], info["probes"], info["measuring"] = measure(tree, paths, run_dir)
        facts["trees"][tree] = info
        facts["levels"][tree] = level
        facts["rounds"][tree] = ROUNDS[tree]
        facts["warmup"][tree] = WARMUP[tree]

    facts["finished"] = datetime.datetime.now().isoformat(timespec="seconds")
    with open(os.path.join(run_dir, "facts.json"), "w") as f:
        json.dump(facts, f, indent=1)
    if args.windows_bundle:
        shutil.copy(os.path.join(ROOT, "bench", "report.py"), run_dir)
        log(f"bundle: {run_dir}")
        return
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import report
    report.write_results(run_dir, args.results)


if __name__ == "__main__":
    main()
