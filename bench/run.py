#!/usr/bin/env python3
"""The launcher's benchmark: builds its programs, makes the application
trees, packs each with veldor-pack and with the NSIS peer, runs everything
under Wine through the benchmark's own harness, and writes the results.

Run through `make bench`, which installs what is needed and starts a
persistent wineserver. See bench/README.md for what each figure means.
"""
import argparse
import datetime
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
WIN = os.path.join(BUILD, "win")
HOST = os.path.join(BUILD, "host")
PACKER = os.path.join(ROOT, "build", "veldor-pack")
LAUNCHER_ARCHIVE = os.path.join(ROOT, "build", "win", "src", "libveldor_launcher.a")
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
# The packer's default level, except for the large tree, where level 19
# takes about four minutes on two cores (level 12: about 30 s, and within
# 1% of the size).
LEVELS = {"small": None, "medium": None, "large": 12}
PEERS = ["nsis_zlib", "nsis_lzma"]
PEER_TITLES = {"nsis_zlib": "NSIS zlib", "nsis_lzma": "NSIS LZMA solid"}

# Calls in the launcher's objects that the instrumented copy sends through
# bench/win/phase_probe.cc: object -> {symbol: replacement}.
IMPORTS = {
    "main.cc.obj": ["SetDefaultDllDirectories", "SetDllDirectoryW", "OpenProcess",
                    "K32GetModuleFileNameExW",
                    "GetFullPathNameW", "SetConsoleCtrlHandler"],
    # The unpacker's file system; it has no other user yet.
    "file_system_win32.cc.obj": ["CreateFileW", "WriteFile", "CloseHandle", "CreateDirectoryW"],
    "launch.cc.obj": ["CreateProcessW", "WaitForSingleObject", "GetModuleFileNameW",
                      "CreateJobObjectW", "SetInformationJobObject", "AssignProcessToJobObject",
                      "ResumeThread"],
    "cleanup.cc.obj": ["GetFileAttributesW", "WaitForSingleObject", "Sleep"],
    "library_entry.cc.obj": ["AddDllDirectory", "LoadLibraryExW"],
    "own_path.cc.obj": ["CreateFileW", "GetShortPathNameW", "GetModuleFileNameW"],
    "expand_spec.cc.obj": ["GetTempPathW"],
    "shell.cc.obj": ["LoadLibraryExW"],
    "attached_data.cc.obj": ["CreateFileW", "ReadFile"],
    "private_dir.cc.obj": ["ConvertStringSecurityDescriptorToSecurityDescriptorW",
                           "CreateDirectoryW"],
}
PREFIX = {"main.cc.obj": "main", "unpack.cc.obj": "unpack",
          "file_system_win32.cc.obj": "unpack", "launch.cc.obj": "launch",
          "cleanup.cc.obj": "cleanup", "library_entry.cc.obj": "entry",
          "own_path.cc.obj": "own_path", "expand_spec.cc.obj": "spec",
          "private_dir.cc.obj": "private", "stream.cc.obj": "stream", "shell.cc.obj": "shell",
          "attached_data.cc.obj": "attached"}
CALLS = {
    "main.cc.obj": {"_Z7env_getPKc": "env_get", "_Z11expand_specPwPKwy": "expand_spec",
                    "_Z12own_exe_pathb": "own_exe_path", "_Z14hold_own_imagev": "hold_own_image",
                    "_Z18resolve_final_pathPwy": "resolve_final_path",
                    "_Z21open_attached_payload4Role": "open_payload",
                    "_Z14unpack_records4Role": "unpack_records",
                    "_Z14finish_payloadv": "finish_payload", "_Z13close_payloadv": "close_payload",
                    "_Z12launch_childiPPw": "launch_child", "_Z11run_libraryiPPw": "run_library"},
    "unpack.cc.obj": {"_Z10read_exactPvy": "read_exact", "_Z14read_file_namev": "read_file_name",
                      "_Z21fs_create_private_dirPKw": "create_private_dir",
                      "_Z11expand_specPwPKwy": "expand_spec",
                      "_Z23hold_checked_target_dirv": "hold_checked_target_dir"},
    "library_entry.cc.obj": {"_Z23hold_checked_target_dirv": "hold_checked_target_dir"},
    "stream.cc.obj": {"ZSTD_decompressStream": "ZSTD_decompressStream",
                      "ZSTD_createDCtx": "ZSTD_createDCtx", "malloc": "malloc"},
    "launch.cc.obj": {"_Z7cleanupv": "cleanup", "_Z12own_exe_pathb": "own_exe_path",
                      "_Z15sweep_leftoversPv": "sweep_leftovers"},
    "cleanup.cc.obj": {"_Z11remove_treePKw": "remove_tree"},
    "expand_spec.cc.obj": {"_Z17shell_folder_pathiPw": "shell_folder_path"},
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
    names = []
    for dirpath, _, filenames in os.walk(app):
        for name in filenames:
            names.append(os.path.relpath(os.path.join(dirpath, name), app))
    # Record stream: per file the UTF-16 name with its terminator, the size
    # field and the content; then the end record.
    summary["record_stream_bytes"] = summary["bytes"] + sum(
        2 * (len(n) + 1) + 8 for n in names) + 2
    with open(stamp_path, "w") as f:
        json.dump({"digest": digest, "summary": summary}, f)
    return app, summary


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


def pe_file_offset(data, va):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    image_base = struct.unpack_from("<Q", data, pe + 24 + 24)[0]
    rva = va - image_base
    table = pe + 24 + optional_size
    for i in range(sections):
        vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if vaddr <= rva < vaddr + max(vsize, raw_size):
            return raw_ptr + rva - vaddr
    raise ValueError("address outside every section")


def find_payload(data):
    """Without symbols: the payload starts with "JXQ" and the zstd magic, ends
    with its trailer (its length less 8), and the linker puts its length right
    behind it; such a pair of numbers is found where their high bytes are zero."""
    start = data.find(b"JXQ\x28\xb5\x2f\xfd")
    if start < 0:
        return None
    at = start
    while True:
        at = data.find(b"\x00\x00\x00", at + 1)
        if at < 0:
            return None
        p = at - 5
        if p <= start or (p - start) % 8:
            continue
        before, length = struct.unpack_from("<QQ", data, p)
        if before == p - start and length == p - start + 8:
            return data[start:start + length]


def extract_payload(exe, out):
    """The payload as linked into the executable: through its symbols, or by
    its shape when the executable has none."""
    symbols = {}
    listing = subprocess.run([CROSS_TOOL + "nm", exe], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] in ("attached_data", "attached_data_length"):
            symbols[parts[2]] = int(parts[0], 16)
    with open(exe, "rb") as f:
        data = f.read()
    if len(symbols) == 2:
        length = struct.unpack_from("<Q", data,
                                    pe_file_offset(data, symbols["attached_data_length"]))[0]
        start = pe_file_offset(data, symbols["attached_data"])
        payload = data[start:start + length]
    else:
        payload = find_payload(data)
    if payload is None or payload[:3] != b"JXQ":
        return False
    with open(out, "wb") as f:
        f.write(payload)
    return True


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


def probe_archive():
    """The launcher's archive with its calls renamed to go through the
    probes, plus the probes. Rebuilt each run (it is quick)."""
    work = os.path.join(BUILD, "probe")
    objs = os.path.join(work, "objs")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(objs)
    run([CROSS_TOOL + "ar", "x", LAUNCHER_ARCHIVE], cwd=objs)
    for obj in sorted(set(IMPORTS) | set(CALLS)):
        args = []
        for name in IMPORTS.get(obj, []):
            args += ["--redefine-sym", f"__imp_{name}=__imp_probe_{PREFIX[obj]}_{name}"]
        for symbol, tag in CALLS.get(obj, {}).items():
            args += ["--redefine-sym", f"{symbol}=probe_{PREFIX[obj]}_{tag}"]
        path = os.path.join(objs, obj)
        if not os.path.exists(path):
            raise RuntimeError(f"{obj} is no longer in the launcher archive; update bench/run.py")
        run([CROSS_TOOL + "objcopy"] + args + [path])
    probe_obj = os.path.join(WIN, "CMakeFiles", "phase_probe.dir", "win", "phase_probe.cc.obj")
    shutil.copy(probe_obj, os.path.join(objs, "zz_phase_probe.obj"))
    archive = os.path.join(work, "libveldor_launcher_probe.a")
    members = sorted(os.listdir(objs))
    run([CROSS_TOOL + "ar", "rcs", archive] + members, cwd=objs)
    return archive


def link_probe(archive, payload, out_dir):
    """The same payload linked with the instrumented archive, the way
    veldor-pack links it (less the manifest, which Wine does not act on)."""
    work = os.path.join(out_dir, "probe_link")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.symlink(payload, os.path.join(work, "payload.bin"))
    length = os.path.getsize(payload)
    with open(os.path.join(work, "payload.S"), "w") as f:
        f.write("\t.section .rdata,\"dr\"\n\t.globl attached_data\n\t.balign 16\n"
                "attached_data:\n\t.incbin \"payload.bin\"\n\t.globl attached_data_length\n"
                f"\t.balign 8\nattached_data_length:\n\t.quad {length}\n")
    exe = os.path.join(out_dir, "veldor_probe.exe")
    run([CROSS_CXX, "-municode", "-static", "-o", exe, "payload.S", archive, "-lpsapi",
         "-Wl,--subsystem,console", "-Wl,--file-alignment,4096", "-Wl,--dynamicbase",
         "-Wl,--high-entropy-va", "-Wl,--nxcompat", "-Wl,--stack,0x200000"], cwd=work)
    shutil.rmtree(work)
    return exe


def write_plan(tree, paths, plan_path, run_dir):
    win = lambda name: wine_path(os.path.join(WIN, name))
    app = paths["app"]
    runner = wine_path(os.path.join(app, "runner.exe"))
    payload = wine_path(paths["payload"])
    lines = [
        "tmp\t%TEMP%\\veldor_bench",
        "stamps\t" + wine_path(os.path.join(run_dir, "stamps")),
        "log\t" + wine_path(os.path.join(run_dir, "log.txt")),
        f"rounds\t{ROUNDS[tree]}",
        f"warmup\t{WARMUP[tree]}",
    ]

    def slot(*runs, rounds=None):
        lines.append("slot" if rounds is None else f"slot\t{rounds}")
        for name, exe, args, clean in runs:
            command = '"' + exe + '"' + ("" if not args else " " + args)
            lines.append("\t".join(["run", name, exe, command] + (["clean"] if clean else [])))

    slot(("veldor", wine_path(paths["veldor"]), "", True))
    for peer in PEERS:
        slot((peer, wine_path(paths[peer]), "", True))
    slot(("floor_c", win("floor_parent.exe"), '"' + runner + '"', True))
    slot(("floor_a", win("floor_decode.exe"), '"' + payload + '"', True))
    slot(("floor_b", win("floor_write.exe"), f'"{payload}" "%TEMP%\\floor_tree"', False),
         ("floor_d", win("floor_delete.exe"), 'walk "%TEMP%\\floor_tree"', True))
    slot(("floor_b", win("floor_write.exe"), f'"{payload}" "%TEMP%\\floor_tree"', False),
         ("floor_d_shell", win("floor_delete.exe"), 'shell "%TEMP%\\floor_tree"', True))
    slot(("probe", wine_path(paths["probe"]), "", True), rounds=PROBE_ROUNDS)
    slot(("trivial", win("trivial.exe"), "", True),
         ("trivial_shell32", win("trivial_shell32.exe"), "", True))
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
    return samples, probes, {"seconds": seconds, "load_before": load_before,
                             "load_after": load_average(), "io_stalled_share": io_stalled}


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


def pack_all(tree, app, out_dir, level):
    """Packs the tree with veldor-pack and builds each peer, timing each."""
    paths = {}
    info = {"build_s": {}, "bytes": {}, "level": level}
    veldor = os.path.join(out_dir, "veldor.exe")
    log(f"== packing the {tree} tree: veldor-pack"
        + (f" --level {level}" if level else " (default level)"))
    command = [PACKER, app, "--main", "bench_app.dll", "-o", veldor, "-q"]
    if level:
        command += ["--level", str(level)]
    info["build_s"]["veldor"] = timed(command)
    paths["veldor"] = veldor
    info["bytes"]["veldor"] = os.path.getsize(veldor)

    payload = os.path.join(out_dir, "payload.bin")
    if not extract_payload(veldor, payload):
        log("   (payload not found in the executable: packing it again on its own)")
        run([PACKER, "--payload-only", app, "--main", "bench_app.dll", "-o", payload, "-q"]
            + (["--level", str(level)] if level else []))
    paths["payload"] = payload
    info["bytes"]["payload"] = os.path.getsize(payload)
    info["window_bytes"] = frame_window(payload)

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
    parser.add_argument("--reuse", action="store_true",
                        help="keep executables packed by an earlier run from the same inputs "
                             "(and their packing times); for working on the benchmark")
    parser.add_argument("--results", default=os.path.join(ROOT, "bench", "results"),
                        help="where the Markdown and JSON results go")
    args = parser.parse_args()
    trees = [t for t in args.trees.split(",") if t]
    for t in trees:
        if t not in TREES:
            parser.error(f"unknown tree {t}")
    if args.rounds:
        for t in TREES:
            ROUNDS[t] = args.rounds
    for tool in (PACKER, LAUNCHER_ARCHIVE):
        if not os.path.exists(tool):
            sys.exit(f"bench: {tool} is missing; run `make build` first")

    build_programs()
    archive = probe_archive()
    started = datetime.datetime.now()
    stamp = started.strftime("%Y-%m-%dT%H%M%S")
    run_dir = os.path.join(BUILD, "runs", stamp)
    facts = {"trees": {}, "cpu": cpu_model(), "started": started.isoformat(timespec="seconds"),
             "cores": os.cpu_count(), "levels": {}, "rounds": {}, "warmup": {}}
    facts["wine"] = subprocess.run([WINE, "--version"], capture_output=True,
                                   text=True).stdout.strip()
    facts["makensis"] = subprocess.run(["makensis", "-VERSION"], capture_output=True,
                                       text=True).stdout.strip()
    facts["zstd"] = subprocess.run(["zstd", "--version"], capture_output=True,
                                   text=True).stdout.strip()
    for tree in trees:
        app, summary = make_app(tree)
        out_dir = os.path.join(BUILD, "out", tree)
        os.makedirs(out_dir, exist_ok=True)
        level = LEVELS[tree]
        key = {"app": json.load(open(app + ".stamp.json"))["digest"], "level": level,
               "packer": file_digest(PACKER, LAUNCHER_ARCHIVE)}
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
            with open(reuse_path, "w") as f:
                json.dump({"key": key, "paths": paths, "info": info}, f)
        paths["app"] = app
        paths["probe"] = link_probe(archive, paths["payload"], out_dir)
        info["bytes"]["tar_zst"] = tar_zst_bytes(tree, app, key["app"])
        info["samples"], info["probes"], info["measuring"] = measure(tree, paths, run_dir)
        facts["trees"][tree] = info
        facts["levels"][tree] = level
        facts["rounds"][tree] = ROUNDS[tree]
        facts["warmup"][tree] = WARMUP[tree]

    facts["finished"] = datetime.datetime.now().isoformat(timespec="seconds")
    with open(os.path.join(run_dir, "facts.json"), "w") as f:
        json.dump(facts, f, indent=1)
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import report
    report.write_results(run_dir, args.results)


if __name__ == "__main__":
    main()
