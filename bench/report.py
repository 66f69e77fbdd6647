#!/usr/bin/env python3
"""Turns one benchmark run (build/bench/runs/<time>/) into the results: a
Markdown report and a JSON summary in bench/results/, named by the run's date
and the CPU model. bench/run.py calls it at the end; it can also be run again
on a finished run:

    python3 bench/report.py build/bench/runs/<time> [RESULTS_DIR]

and on a Windows bundle (`run.py --windows-bundle`) that run-bundle.cmd has
measured, on the machine that measured it: `python report.py BUNDLE_DIR`.
"""
import json
import os
import platform
import re
import statistics
import sys

TICK = 1e-7  # the Windows clock counts 100 ns
MIB = 1 << 20
PEERS = ["nsis_zlib", "nsis_lzma"]
PEER_TITLES = {"nsis_zlib": "NSIS zlib", "nsis_lzma": "NSIS LZMA solid"}
# The --cache executable's measured runs (bench/run.py's plan).
KEPT_RUNS = ["kept_warm", "kept_first", "kept_repair"]
# The same payload as a program with windows, without and with --progress.
WINDOWED_RUNS = ["windowed", "windowed_progress"]
LEFT_OUT = ("The only peer is NSIS: no other single-file self-extracting packer or "
            "launcher was run, because the project's rules forbid fetching or running "
            "existing implementations of this kind of tool.")


# ---------------------------------------------------------------- figures

class Series:
    """Samples of one figure, by round."""

    def __init__(self):
        self.by_round = {}

    def add(self, round_, value):
        self.by_round.setdefault(round_, []).append(value)

    def values(self):
        return [v for vs in self.by_round.values() for v in vs]

    def per_round(self):
        """One value per round: the mean of that round's samples."""
        return {r: sum(vs) / len(vs) for r, vs in self.by_round.items()}

    def __bool__(self):
        return bool(self.by_round)

    def median(self):
        return statistics.median(self.values())

    def low(self):
        return min(self.values())

    def high(self):
        return max(self.values())


def combine(*series, op=sum):
    """Per round, `op` over the series' round values; rounds all have."""
    out = Series()
    rounds = set.intersection(*(set(s.by_round) for s in series))
    for r in sorted(rounds):
        out.add(r, op([s.per_round()[r] for s in series]))
    return out


def ratio(a, b):
    """Per-round ratios a/b of two series measured in the same rounds."""
    out = Series()
    pa, pb = a.per_round(), b.per_round()
    for r in sorted(set(pa) & set(pb)):
        if pb[r] > 0:
            out.add(r, pa[r] / pb[r])
    return out


def series_of(values):
    """A Series with one value per round, in the order given."""
    out = Series()
    for r, v in enumerate(values):
        out.add(r, v)
    return out


def load_samples(path):
    samples = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line:
                samples.append(json.loads(line))
    return [s for s in samples if s["round"] >= 0]


def figures(samples):
    """Every series the report uses, from the harness's samples."""
    f = {}

    def series(name):
        return f.setdefault(name, Series())

    problems = []
    for s in samples:
        name, r, st = s["name"], s["round"], s["stamps"]
        if s["exit"] != 0:
            problems.append(f"{name} (round {r}) exited with {s['exit']}")
            continue
        if s["left_in_tmp"]:
            problems.append(f"{name} (round {r}) left {s['left_in_tmp']} entries in TEMP")
        if name.startswith("kept_") and "\\onefile_" in st.get("dll_path", ""):
            problems.append(f"{name} (round {r}) ran the library from {st['dll_path']}, "
                            f"not from the kept folder")
        if name.startswith("floor_c") and "create_process" in st and "wmain" in st:
            # The trivial child's start, its parent's time before
            # CreateProcessW to runner's wmain, as the probe gives the
            # launcher's child's.
            series(name + ".child_start").add(r, (st["wmain"] - st["create_process"]) * TICK)
            if "created" in st:
                series(name + ".child_created").add(r, (st["created"] - st["create_process"]) * TICK)
        if name in ["veldor", "probe", "one_thread", "floor_c"] + PEERS + KEPT_RUNS + WINDOWED_RUNS:
            if "entry" not in st:
                problems.append(f"{name} (round {r}) wrote no stamps")
                continue
            series(name + ".start").add(r, (st["entry"] - s["t0"]) * TICK)
            series(name + ".cleanup").add(r, (s["t_exit"] - st["return"]) * TICK)
            series(name + ".full").add(r, (s["t_exit"] - s["t0"]) * TICK)
            if "parent_peak" in st:
                series(name + ".parent_peak").add(r, st["parent_peak"] / MIB)
            series(name + ".child_peak").add(r, st["child_peak"] / MIB)
            if name == "veldor" and "\\onefile_" not in st.get("dll_path", ""):
                problems.append(f"veldor (round {r}) ran the library from {st.get('dll_path')}")
        elif name in ("floor_a", "floor_b", "floor_d", "floor_d_shell", "floor_e"):
            series(name).add(r, (st["end"] - st["begin"]) * TICK)
            if name.startswith("floor_d"):
                series(name + ".to_exit").add(r, (s["t_exit"] - st["begin"]) * TICK)
                if not st.get("gone"):
                    problems.append(f"{name} (round {r}) did not remove the tree")
            if name == "floor_a":
                series("floor_a.peak").add(r, st["peak"] / MIB)
                series("floor_a.full").add(r, (s["t_exit"] - s["t0"]) * TICK)
        elif name in INSPECTION_RUNS:
            series(name + ".full").add(r, (s["t_exit"] - s["t0"]) * TICK)
            series(name + ".peak").add(r, s["peak_after_exit"] / MIB)
        elif name in ("trivial", "trivial_shell32"):
            series(name + ".start").add(r, (st["entry"] - s["t0"]) * TICK)
            series(name + ".full").add(r, (s["t_exit"] - s["t0"]) * TICK)
            series(name + ".peak").add(r, st["child_peak"] / MIB)
    f["floor.start"] = combine(f["floor_a"], f["floor_b"], f["floor_c.start"])
    # The launcher's cleanup interval holds the application's return, the
    # child's exit, the deletion and the parent's exit: the floor is the
    # deletion plus the trivial parent and child's own way from return to exit.
    # The launcher deletes with a walk of its own: floor (d).
    f["floor.cleanup"] = combine(f["floor_d"], f["floor_c.cleanup"])
    f["floor.cleanup_shell"] = combine(f["floor_d_shell"], f["floor_c.cleanup"])
    f["floor.full"] = combine(f["floor.start"], f["floor.cleanup"])
    # A start from the kept folder starts two processes and checks the
    # folder against its seal.
    f["floor.kept_warm"] = combine(f["floor_c.start"], f["floor_e"])
    # The packer's whole run against floor (a)'s whole run: both start a
    # process and read the payload from the file before decoding it.
    f["floor.extract"] = combine(f["floor_a.full"], f["floor_b"])
    return f, problems


# ---------------------------------------------------------------- probes

def read_probe_blocks(path):
    """Every process block of the instrumented launcher's probe file."""
    blocks = []
    current = None
    if not os.path.exists(path):
        return []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            fields = dict(p.split("=", 1) for p in parts[1:])
            if parts[0] == "process":
                current = {"process": {k: int(v) for k, v in fields.items()}, "probes": {}}
                blocks.append(current)
            elif parts[0] == "probe" and current is not None:
                current["probes"][fields["name"]] = {
                    "calls": int(fields["calls"]), "seconds": float(fields["seconds"]),
                    "first_begin": int(fields["first_begin"]),
                    "first_end": int(fields["first_end"])}
    return blocks


def load_probes(path, samples):
    """The instrumented runs: per harness sample named `probe`, its parent's
    and child's probe blocks, matched by time."""
    blocks = read_probe_blocks(path)
    runs = []
    for s in samples:
        if s["name"] != "probe" or s["exit"] != 0 or "entry" not in s["stamps"]:
            continue
        inside = [b for b in blocks if s["t0"] <= b["process"]["exiting"] <= s["t_exit"]]
        parent = [b for b in inside if "main_start_child" in b["probes"]]
        child = [b for b in inside if "main_run_library" in b["probes"]]
        if len(parent) == 1 and len(child) == 1:
            runs.append({"sample": s, "parent": parent[0], "child": child[0]})
    return runs


def probe_child_starts(path, samples, runs, f):
    """The child's process start from the probes: the launcher's own child
    (`probe`), and the launcher's image started by the trivial parent
    (`floor_c_image`), whose parent's time comes from its stamps."""
    for run in runs:
        s, p, c = run["sample"], run["parent"]["probes"], run["child"]
        begin = p["launch_CreateProcessW"]["first_begin"]
        f.setdefault("probe.child_start", Series()).add(
            s["round"], (c["probes"]["main_SetDllDirectoryW"]["first_begin"] - begin) * TICK)
        f.setdefault("probe.child_created", Series()).add(
            s["round"], (c["process"]["created"] - begin) * TICK)
    blocks = read_probe_blocks(path)
    for s in samples:
        if s["name"] != "floor_c_image" or s["exit"] != 0 or "create_process" not in s["stamps"]:
            continue
        inside = [b for b in blocks if s["t0"] <= b["process"]["exiting"] <= s["t_exit"]
                  and "main_start_child" in b["probes"]]
        if len(inside) != 1:
            continue
        begin = s["stamps"]["create_process"]
        f.setdefault("floor_c_image.child_start", Series()).add(
            s["round"], (inside[0]["probes"]["main_SetDllDirectoryW"]["first_begin"] - begin) * TICK)
        f.setdefault("floor_c_image.child_created", Series()).add(
            s["round"], (inside[0]["process"]["created"] - begin) * TICK)


# The child's process start, one difference from floor (c) at a time: series
# name, label.
CHILD_STARTS = [
    ("floor_c", "floor (c): the trivial parent starting runner.exe"),
    ("floor_c_job", "+ created suspended, put in a kill-on-close job, resumed"),
    ("floor_c_env", "+ the launcher's variables in the environment"),
    ("floor_c_busy", "+ the parent listing a folder and opening 32 entries meanwhile (the sweep's most)"),
    ("floor_c_image", "the launcher's image (instrumented) as the trivial parent's child"),
    ("probe", "the launcher's child (instrumented launcher)"),
]


def child_start_report(f):
    """The table of the child's process start against floor (c)'s child,
    its JSON record and its target."""
    base = f.get("floor_c.child_start", Series())
    lines = ["The child's process start: the parent's time just before CreateProcessW to the "
             "child's wmain (runner's first line; the instrumented launcher's first probe in "
             "wmain), and the part of it until the system had made the process (its creation "
             "time). Floor (c) with one of the launcher's differences at a time, in the same "
             "rounds; the launcher's own child from the instrumented runs.",
             "",
             "| Child | process start | × floor (c)'s child | until created |",
             "|---|---|---|---|"]
    record = {}
    for name, label in CHILD_STARTS:
        own = f.get(name + ".child_start", Series())
        created = f.get(name + ".child_created", Series())
        lines.append(f"| {label} | {cell(own)} | "
                     f"{'—' if name == 'floor_c' else cell_ratio(own, base)} | {cell(created)} |")
        if own and base:
            rounds = ratio(own, base)
            record[name] = {"s": own.median(), "min_s": own.low(), "max_s": own.high(),
                            "ratio_to_floor": own.median() / base.median(),
                            "ratio_range": [rounds.low(), rounds.high()] if rounds else None}
    lines.append("")
    targets = []
    if "probe" in record:
        value = record["probe"]["ratio_to_floor"]
        targets.append(("child's process start ≤ 1.3× floor (c)'s child's", fmt_x(value),
                        value <= 1.3))
    return lines, record, targets


def probe_phases(runs):
    """Consecutive phases of the start and the cleanup, in seconds, and the
    break-down of the unpacking, per instrumented run."""
    start_phases, unpack_parts, cleanup_phases, other = {}, {}, {}, {}

    def add(table, key, value):
        table.setdefault(key, []).append(value)

    for run in runs:
        s, p, c = run["sample"], run["parent"]["probes"], run["child"]["probes"]
        pp, cp = run["parent"]["process"], run["child"]["process"]
        t0 = s["t0"]
        fb = lambda probes, name: probes[name]["first_begin"]
        fe = lambda probes, name: probes[name]["first_end"]
        marks = [
            ("parent: process start (harness's CreateProcessW to wmain)", t0),
            ("parent: role check, environment, unpack path, console handler",
             fb(p, "main_SetDllDirectoryW")),
            ("parent: open the payload (decoder context, 128 KiB block)",
             fb(p, "main_open_payload")),
            ("parent: unpack every record", fb(p, "main_unpack_files")),
            ("parent: frame end and checksum, free, child command line",
             fe(p, "main_unpack_files")),
            ("child: process start (parent's CreateProcessW to child's wmain)",
             fb(p, "launch_CreateProcessW")),
            ("child: role check (parent's image path) and unpack path",
             fb(c, "main_SetDllDirectoryW")),
            ("child: open the payload and decode the first record", fb(c, "main_open_payload")),
            ("child: to the library load", fe(c, "main_read_main_library_name")),
            ("child: LoadLibraryExW of the application", fb(c, "entry_LoadLibraryExW")),
            ("child: GetProcAddress and the call", fe(c, "entry_LoadLibraryExW")),
            (None, s["stamps"]["entry"]),
        ]
        for (label, at), (_, after) in zip(marks, marks[1:]):
            add(start_phases, label, (after - at) * TICK)
        add(other, "start", (s["stamps"]["entry"] - t0) * TICK)

        sec = lambda probes, name: probes.get(name, {}).get("seconds", 0.0)
        calls = lambda probes, name: probes.get(name, {}).get("calls", 0)
        unpack = sec(p, "main_unpack_files")
        decode = sec(p, "stream_ZSTD_decompressStream")
        reads = sec(p, "unpack_read_exact") + sec(p, "unpack_read_file_name")
        create = sec(p, "unpack_create_file")
        write = sec(p, "unpack_WriteFile")
        close = sec(p, "unpack_CloseHandle")
        dirs = sec(p, "unpack_make_dir")
        buffer_waits = sec(p, "unpack_next_write_buffer")
        writers_end = sec(p, "unpack_finish_file_writers")
        parts = [
            ("decoding (ZSTD_decompressStream, on the decoding thread: overlaps the rows below)",
             decode, calls(p, "stream_ZSTD_decompressStream")),
            ("reading decoded bytes (read_exact, read_file_name; waits for the decoder included)",
             reads, calls(p, "unpack_read_exact") + calls(p, "unpack_read_file_name")),
            ("files made (NtCreateFile relative to their folder)", create,
             calls(p, "unpack_create_file")),
            ("WriteFile (on the writer threads, summed over them: overlaps the rows)", write,
             calls(p, "unpack_WriteFile")),
            ("CloseHandle (the same)", close, calls(p, "unpack_CloseHandle")),
            ("waiting for a free write buffer (next_write_buffer)", buffer_waits,
             calls(p, "unpack_next_write_buffer")),
            ("waiting for the last files to be written and closed (finish_file_writers)",
             writers_end, calls(p, "unpack_finish_file_writers")),
            ("folders (made or opened relative to the folder above)", dirs,
             calls(p, "unpack_make_dir")),
            ("the rest (paths, directory cache, loop)",
             unpack - reads - create - buffer_waits - writers_end - dirs, 0),
        ]
        for label, seconds, n in parts:
            add(unpack_parts, label, (seconds, n))
        add(unpack_parts, "total", (unpack, 0))

        ret = s["stamps"]["return"]
        delete_total = sec(p, "cleanup_remove_dir_of_identity")
        delete_begin = fb(p, "cleanup_remove_dir_of_identity")
        times = [s["stamps"]["return"], fe(p, "launch_WaitForSingleObject"), delete_begin,
                 delete_begin + int(delete_total / TICK), pp["exiting"], s["t_exit"]]
        labels = ["child's exit, until the parent's wait returns", "before the deletion",
                  "the delete walk (every call)", "after the deletion, to the parent's exit handlers",
                  "the parent's process exit, until the harness sees it"]
        for label, a, b in zip(labels, times, times[1:]):
            add(cleanup_phases, label, (b - a) * TICK)
        add(other, "cleanup", (s["t_exit"] - ret) * TICK)
        add(other, "delete_walk_calls", calls(p, "cleanup_remove_dir_of_identity"))
        add(other, "child_decode_s", sec(c, "stream_ZSTD_decompressStream"))
        add(other, "child_role_check_s", sec(c, "main_OpenProcess") + sec(c, "main_K32GetModuleFileNameExW")
            + sec(c, "main_resolve_final_path"))
        add(other, "child_resolve_final_path_s", sec(c, "main_resolve_final_path"))
        add(other, "parent_peak_at_exit_mib", pp["peak"] / MIB)
        add(other, "child_peak_at_exit_mib", cp["peak"] / MIB)
        add(other, "parent_cpu_s", (pp["kernel"] + pp["user"]) * TICK)
        add(other, "parent_created_after_t0_s", (pp["created"] - t0) * TICK)
        add(other, "parent_constructed_after_t0_s", (pp["constructed"] - t0) * TICK)
        add(other, "child_created_after_createprocess_s",
            (cp["created"] - fb(p, "launch_CreateProcessW")) * TICK)
        add(other, "child_constructed_to_wmain_s",
            (fb(c, "main_SetDllDirectoryW") - cp["constructed"]) * TICK)
        add(other, "createprocess_call_s", sec(p, "launch_CreateProcessW"))
        add(other, "loadlibrary_s", sec(c, "entry_LoadLibraryExW"))
        add(other, "writefile_calls", calls(p, "unpack_WriteFile"))
        add(other, "folder_calls", calls(p, "unpack_make_dir"))
        add(other, "spec_shell_folder_path_s", sec(p, "spec_shell_folder_path"))
        add(other, "parent_library_load_s", sec(p, "library_LoadLibraryExW"))
        add(other, "payload_file_reads_s", sec(p, "attached_ReadFile"))
        # What guards the elevated launcher: the library search, its own
        # executable held and checked, the unpack folder held and checked
        # (in the parent, its making less the creation itself), and (parent)
        # the child's image checked and the job that ties the child to it.
        guards = lambda probes, folder: (sec(probes, "main_SetDefaultDllDirectories")
                                         + sec(probes, "main_hold_own_image")
                                         + sec(probes, folder))
        add(other, "parent_guards_s", guards(p, "unpack_make_target_dir")
            - sec(p, "unpack_dir_create_private_dir")
            + sec(p, "launch_CreateJobObjectW") + sec(p, "launch_SetInformationJobObject")
            + sec(p, "launch_AssignProcessToJobObject") + sec(p, "launch_ResumeThread")
            + sec(p, "own_image_QueryFullProcessImageNameW")
            + sec(p, "own_image_ReadProcessMemory"))
        add(other, "child_guards_s", guards(c, "entry_hold_checked_target_dir"))
        add(other, "sweep_s", sec(p, "main_sweep_leftovers"))
    med = lambda table: {k: statistics.median(v) for k, v in table.items()}
    unpack_med = {k: (statistics.median(x[0] for x in v), statistics.median(x[1] for x in v))
                  for k, v in unpack_parts.items()}
    return med(start_phases), unpack_med, med(cleanup_phases), med(other), len(runs)


# ---------------------------------------------------------------- text

def fmt_s(x):
    if x >= 10:
        return f"{x:.1f}"
    if x >= 1:
        return f"{x:.2f}"
    if x >= 0.1:
        return f"{x:.3f}"
    return f"{x * 1000:.1f} ms" if x < 0.01 else f"{x:.4f}"


def fmt_x(x):
    return f"{x:.2f}×"


def cell(series, fmt=fmt_s):
    if not series:
        return "—"
    return f"{fmt(series.median())} [{fmt(series.low())}–{fmt(series.high())}]"


def cell_ratio(own, ref):
    """The ratio of the medians, with the lowest and highest per-round ratio."""
    if not own or not ref:
        return "—"
    rounds = ratio(own, ref)
    text = f"{own.median() / ref.median():.2f}×"
    if rounds:
        text += f" [{rounds.low():.2f}–{rounds.high():.2f}]"
    return text


def fmt_mib(x):
    return f"{x:.1f}"


def fmt_bytes(n):
    return f"{n:,}"


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-")


# The --cache executable's figures: JSON name, label, series; what it is
# compared with (JSON name, label, series); the target for the ratio of the
# medians, with its label, or None.
KEPT_FIGURES = [
    ("warm_start", "Warm start: kept folder in place (s)", "kept_warm.start",
     "floor", "floor (c)+(e): the trivial pair, and listing the kept folder", "floor.kept_warm",
     (1.3, "--cache: warm start ≤ 1.3× floor (c)+(e)")),
    ("warm_full_run", "Warm full run: start and cleanup (s)", "kept_warm.full",
     "uncached", "veldor.exe's full run, unpacking and removing its folder", "veldor.full",
     None),
    ("first_start", "First start: no kept folder (s)", "kept_first.start",
     "uncached", "veldor.exe's start", "veldor.start",
     (1.1, "--cache: first start ≤ 1.1× veldor.exe's start")),
    ("repair_start", "Repair start: runner.exe taken out of the kept folder (s)",
     "kept_repair.start", "first", "the first start with --cache", "kept_first.start",
     (1.0, "--cache: repair start ≤ 1.0× the first start")),
]


def kept_report(f, info):
    """The table of the --cache executable's runs, its JSON record and its
    targets."""
    lines = [f"Kept folder (--cache): the same payload in a second executable packed with "
             f"--cache and `--unpack-dir {info['kept_unpack_dir']}` "
             f"({fmt_bytes(info['bytes']['veldor_cached'])} bytes). A warm start finds its kept "
             f"folder in place (the slot starts it once unmeasured first); a first start "
             f"follows the removal of the unpack folder; a repair start follows the removal of "
             f"runner.exe from the kept folder, so it unpacks afresh and swaps its folder in.",
             "",
             "| Figure | median [min–max] | Against | median [min–max] | × | Target | Met |",
             "|---|---|---|---|---|---|---|"]
    record = {"unpack_dir": info["kept_unpack_dir"], "exe_bytes": info["bytes"]["veldor_cached"],
              "floor_list_s": f["floor_e"].median()}
    targets = []
    for key, label, own_key, ref_name, ref_label, ref_key, target in KEPT_FIGURES:
        own, ref = f[own_key], f[ref_key]
        rounds = ratio(own, ref)
        value = own.median() / ref.median()
        record.update({f"{key}_s": own.median(), f"{key}_{ref_name}_s": ref.median(),
                       f"{key}_ratio_to_{ref_name}": value,
                       f"{key}_ratio_range": [rounds.low(), rounds.high()]})
        limit_text = met_text = "—"
        if target:
            limit, target_label = target
            met = value <= limit
            targets.append((target_label, fmt_x(value), met))
            limit_text, met_text = f"≤ {limit}×", "yes" if met else "**no**"
        lines.append(f"| {label} | {cell(own)} | {ref_label} | {cell(ref)} | "
                     f"{cell_ratio(own, ref)} | {limit_text} | {met_text} |")
    lines.append("")
    return lines, record, targets


# The Windows packer reading the executable back (veldor-pack.exe under the
# same harness): JSON name, label, series, what it is compared with, the
# target for the ratio of the medians.
INSPECTION_RUNS = ("verify", "extract")
INSPECTION_FIGURES = [
    ("verify", "`veldor-pack.exe --verify`", "verify.full",
     "floor (a)'s whole run: reading the payload, then decoding it", "floor_a.full",
     (1.2, "--verify ≤ 1.2× floor (a)")),
    ("extract", "`veldor-pack.exe --extract`", "extract.full",
     "floor (a)'s whole run + floor (b)", "floor.extract",
     (1.2, "--extract ≤ 1.2× floor (a)+(b)")),
]


def inspection_report(f):
    """The packer's --verify and --extract of veldor.exe, whole processes
    timed by the harness, against the decoding and writing floors."""
    lines = ["Looking inside: the Windows packer's `--verify` and `--extract` of veldor.exe, each "
             "a whole process (start, reading the executable, decoding once; the extraction "
             "writes the tree into TEMP, removed unmeasured after each run).",
             "",
             "| Command | median [min–max] | Against | median [min–max] | × | Target | Met | Peak (MiB) |",
             "|---|---|---|---|---|---|---|---|"]
    record, targets = {}, []
    for key, label, own_key, ref_label, ref_key, (limit, target_label) in INSPECTION_FIGURES:
        own, ref = f.get(own_key, Series()), f.get(ref_key, Series())
        if not own or not ref:
            continue
        rounds = ratio(own, ref)
        value = own.median() / ref.median()
        peak = f[key + ".peak"].median()
        # Read from the ended process's handle, which Wine mostly answers
        # with 0; Windows gives the figure.
        peak_text = f"{peak:.1f}" if peak > 0 else "— (not given)"
        record[key] = {"s": own.median(), "floor_s": ref.median(), "ratio_to_floor": value,
                       "ratio_range": [rounds.low(), rounds.high()], "peak_mib": peak}
        met = value <= limit
        targets.append((target_label, fmt_x(value), met))
        lines.append(f"| {label} | {cell(own)} | {ref_label} | {cell(ref)} | "
                     f"{cell_ratio(own, ref)} | ≤ {limit}× | {'yes' if met else '**no**'} | "
                     f"{peak_text} |")
    lines.append("")
    return lines, record, targets


def windowed_report(f):
    """A program with windows packed with --progress against the same
    without it: a start that shows no window (all but the slowest) must
    cost nothing for it."""
    own, ref = f.get("windowed_progress.start", Series()), f.get("windowed.start", Series())
    if not own or not ref:
        return [], None, []
    value = own.median() / ref.median()
    rounds = ratio(own, ref)
    met = value <= 1.02
    lines = ["A program with windows: the same payload packed `--windowed --progress` against "
             "`--windowed` alone; the progress window shows only once an unpack has run for a "
             "second.",
             "",
             "| Start (s) | median [min–max] | × `--windowed` | Target | Met |",
             "|---|---|---|---|---|",
             f"| `--windowed` | {cell(ref)} | — | | |",
             f"| `--windowed --progress` | {cell(own)} | {cell_ratio(own, ref)} | ≤ 1.02× | "
             f"{'yes' if met else '**no**'} |",
             ""]
    record = {"windowed_start_s": ref.median(), "windowed_progress_start_s": own.median(),
              "ratio": value, "ratio_range": [rounds.low(), rounds.high()]}
    return lines, record, [("--windowed --progress start ≤ 1.02× --windowed", fmt_x(value), met)]


def writer_threads_report(f):
    """veldor.exe against the same launcher writing every file on its
    unpacking thread: the lines and the JSON record."""
    lines = ["File writer threads: veldor.exe, whose writer threads (one on up to three "
             "processors) write out and close the files its unpacking thread creates, against the same launcher and "
             "payload with every file written and closed on the unpacking thread "
             "(veldor_one_thread.exe, as before the threads), in the same rounds. Under "
             "Wine no scanner reads the files as they are closed, where the threads gain "
             "most; the Windows bundle's report shows that.", "",
             "| Figure | writer threads | one thread | × one thread |",
             "|---|---|---|---|"]
    record = {}
    for key, label in (("start", "Time to start (s)"), ("full", "Full run (s)")):
        own, ref = f["veldor." + key], f["one_thread." + key]
        rounds = ratio(own, ref)
        record.update({f"{key}_s": own.median(), f"{key}_one_thread_s": ref.median(),
                       f"{key}_ratio": own.median() / ref.median(),
                       f"{key}_ratio_range": [rounds.low(), rounds.high()]})
        lines.append(f"| {label} | {cell(own)} | {cell(ref)} | {cell_ratio(own, ref)} |")
    lines.append("")
    return lines, record


def pack_memory_report(levels):
    """The packer's peak memory against the zstd command line's: the lines
    and the targets."""
    lines = ["Packing memory: veldor-pack's peak resident set (Linux, `wait4`) packing "
             "the tree at each level, against `zstd --ultra -N --long=27 -T0` compressing "
             "the same record stream from a file, one run each (level 22 takes minutes; "
             "the times are of that one run, not medians). The command line compresses "
             "the stream as one job: one zstd context sized for the level's match tables, "
             "the input and the job's whole output. veldor-pack cuts it into 4 MiB jobs "
             "and gives them only as many workers as have their contexts beyond the first "
             "take no more than the input.", "",
             "| Level | veldor-pack (MiB) | zstd (MiB) | × zstd | veldor-pack (s) | zstd (s) "
             "| veldor-pack's payload (bytes) | zstd's frame (bytes) |",
             "|---|---|---|---|---|---|---|---|"]
    targets = []
    for m in levels:
        ratio_ = m["veldor_peak_bytes"] / m["zstd_peak_bytes"]
        lines.append(f"| {m['level']} | {m['veldor_peak_bytes'] / MIB:.0f} | "
                     f"{m['zstd_peak_bytes'] / MIB:.0f} | {fmt_x(ratio_)} | "
                     f"{fmt_s(m['veldor_s'])} | {fmt_s(m['zstd_s'])} | "
                     f"{fmt_bytes(m['veldor_payload_bytes'])} | "
                     f"{fmt_bytes(m['zstd_frame_bytes'])} |")
        targets.append((f"packing memory at level {m['level']} ≤ 1.1× `zstd --ultra "
                        f"-{m['level']} --long=27 -T0`", fmt_x(ratio_), ratio_ <= 1.1))
    lines.append("")
    return lines, targets


def tree_report(tree, info, facts_run):
    samples = load_samples(info["samples"])
    f, problems = figures(samples)
    runs = load_probes(info["probes"], samples)
    probe_child_starts(info["probes"], samples, runs, f)
    summary = info["summary"]
    stream = summary["record_stream_bytes"]
    window = info.get("window_bytes") or stream
    # The fastest peer: the one with the lowest median time to start.
    fastest = min(PEERS, key=lambda p: f[p + ".start"].median())

    lines = []
    level = info.get("level")
    lines.append(f"### {tree}: {summary['files']:,} files, {summary['dirs']:,} folders, "
                 f"{summary['bytes'] / MIB:.1f} MiB")
    lines.append("")
    lines.append(f"Text and code {summary['text_bytes'] / MIB:.1f} MiB, binaries "
                 f"{summary['binary_bytes'] / MIB:.1f} MiB, already-compressed data "
                 f"{summary['compressed_bytes'] / MIB:.1f} MiB, {summary['empty_files']} empty "
                 f"files; record stream {stream / MIB:.1f} MiB, zstd window "
                 f"{window / MIB:.0f} MiB. veldor-pack "
                 + (f"**--level {level}** (level 19, the default, takes minutes here)"
                    if level else "at its default level (19)")
                 + f". {facts_run['rounds'][tree]} measured rounds after "
                 f"{facts_run['warmup'][tree]} warm-up"
                 + (f", {info['measuring']['seconds']:.0f} s; load average "
                    f"{info['measuring']['load_before']:.2f} before, "
                    f"{info['measuring']['load_after']:.2f} after; some task waited for I/O "
                    f"{100 * info['measuring'].get('io_stalled_share', 0):.0f}% of the time"
                    if "measuring" in info else "")
                 + (". The executables were packed by an earlier run (--reuse)"
                    if info.get("reused") else "") + ".")
    lines.append("")
    lines.append("| Figure | veldor-onefile | Floor | × floor | NSIS zlib | NSIS LZMA solid "
                 f"| × fastest peer ({PEER_TITLES[fastest]}) |")
    lines.append("|---|---|---|---|---|---|---|")

    def row(label, key, floor_key, fmt=fmt_s, peer_key=None):
        peer_key = peer_key or key
        floor = f.get(floor_key) if floor_key else None
        own = f["veldor." + key]
        peers = [cell(f.get(p + "." + peer_key, Series()), fmt) for p in PEERS]
        best = min(PEERS, key=lambda p: f[p + "." + peer_key].median())
        lines.append("| " + " | ".join([
            label, cell(own, fmt), cell(floor, fmt) if floor else "—",
            cell_ratio(own, floor) if floor else "—", *peers,
            cell_ratio(own, f[best + "." + peer_key])
            + ("" if best == fastest else f" ({PEER_TITLES[best]})")]) + " |")

    row("Time to start (s)", "start", "floor.start")
    row("Cleanup (s)", "cleanup", "floor.cleanup")
    row("Full run (s)", "full", "floor.full")
    parent_excess = Series()
    for r, v in f["veldor.parent_peak"].per_round().items():
        base = f["floor_c.parent_peak"].per_round().get(r)
        if base is not None:
            parent_excess.add(r, v - base)
    child_excess = Series()
    for r, v in f["veldor.child_peak"].per_round().items():
        base = f["floor_c.child_peak"].per_round().get(r)
        if base is not None:
            child_excess.add(r, v - base)
    lines.append("| Parent's peak working set (MiB) | " + cell(f["veldor.parent_peak"], fmt_mib)
                 + " | " + cell(f["floor_c.parent_peak"], fmt_mib) + " (trivial parent) | +"
                 + cell(parent_excess, fmt_mib) + " MiB | "
                 + " | ".join(cell(f[p + ".parent_peak"], fmt_mib) for p in PEERS)
                 + " | " + cell_ratio(f["veldor.parent_peak"], f[fastest + ".parent_peak"])
                 + " |")
    lines.append("| Child's peak working set (MiB) | " + cell(f["veldor.child_peak"], fmt_mib)
                 + " | " + cell(f["floor_c.child_peak"], fmt_mib) + " (trivial child) | +"
                 + cell(child_excess, fmt_mib) + " MiB | "
                 + " | ".join(cell(f[p + ".child_peak"], fmt_mib) for p in PEERS)
                 + " | — |")
    b = info["bytes"]
    best_size = min(PEERS, key=lambda p: b[p])
    lines.append("| Executable (bytes) | " + fmt_bytes(b["veldor"]) + " | "
                 + fmt_bytes(b["tar_zst"]) + " (tar, zstd -19 --long=27) | "
                 + fmt_x(b["veldor"] / b["tar_zst"]) + " | "
                 + " | ".join(fmt_bytes(b[p]) for p in PEERS) + " | "
                 + fmt_x(b["veldor"] / b[best_size])
                 + ("" if best_size == fastest else f" ({PEER_TITLES[best_size]})") + " |")
    bs = info["build_s"]
    best_build = min(PEERS, key=lambda p: bs[p])
    packing = info.get("packing")
    if packing:
        pack, pack_floor = series_of(packing["pack_s"]), series_of(packing["floor_s"])
        lines.append(f"| Packing (s; veldor-pack {len(packing['pack_s'])} runs, each peer one) | "
                     + cell(pack) + " | " + cell(pack_floor) + " (zstd alone) | "
                     + cell_ratio(pack, pack_floor) + " | ")
    else:
        pack = pack_floor = None
        lines.append("| Packing (s, one run) | " + fmt_s(bs["veldor"]) + " | — | — | ")
    lines[-1] += (" | ".join(fmt_s(bs[p]) for p in PEERS) + " | "
                  + fmt_x(bs["veldor"] / bs[best_build])
                  + ("" if best_build == fastest else f" ({PEER_TITLES[best_build]})") + " |")
    lines.append("")

    if packing:
        lines.append(f"Packing against its floor: veldor-pack's whole run (listing and checking "
                     f"the folder, reading the files, compressing, writing the executable) "
                     f"against the floor, which compresses the same record stream "
                     f"({packing['stream_bytes'] / MIB:.1f} MiB) in memory with the same zstd "
                     f"(libzstd {packing['zstd']}) and veldor-pack's own parameters (level "
                     f"{packing['level']}, {packing['workers']} workers), timed from creating "
                     f"the context to the frame's end. The two ran alternately, "
                     f"{len(packing['pack_s'])} times each. The floor's frame is "
                     + ("the packed frame byte for byte" if packing["same_frame"] else
                        "**not** the packed frame: the floor did other work")
                     + "; every pack gave "
                     + ("the same bytes." if packing["repeats_same"] else "**different** bytes."))
        lines.append("")
        lines.append("| | median [min–max] |")
        lines.append("|---|---|")
        lines.append(f"| veldor-pack (s) | {cell(pack)} |")
        lines.append(f"| floor: compression alone (s) | {cell(pack_floor)} |")
        lines.append(f"| veldor-pack × floor | {cell_ratio(pack, pack_floor)} |")
        lines.append("")
    memory_lines, memory_targets = pack_memory_report(info.get("pack_memory", []))
    if memory_targets:
        lines += memory_lines

    parts = info.get("size_parts")
    if parts:
        lines.append("The executable's size by its parts: the launcher stub as built, the "
                     "resource and payload sections (their virtual sizes), and the zeros that "
                     "pad each of them to the file alignment.")
        lines.append("")
        lines.append("| Part | bytes |")
        lines.append("|---|---|")
        lines.append(f"| stub (build/win/src/veldor_stub.exe) | {fmt_bytes(parts['stub'])} |")
        lines.append(f"| resources (.rsrc: the manifest) | {fmt_bytes(parts['resources'])} |")
        lines.append(f"| payload (.payload) | {fmt_bytes(parts['payload'])} |")
        lines.append(f"| alignment (zeros behind .rsrc and behind the payload) | "
                     f"{fmt_bytes(parts['alignment'])} |")
        lines.append(f"| sum | {fmt_bytes(parts['sum'])} |")
        lines.append(f"| executable | {fmt_bytes(parts['file'])} |")
        lines.append(f"| anything else | {fmt_bytes(parts['other'])} |")
        lines.append("")

    lines.append("Floors (each run as its own program, in the same rounds):")
    lines.append("")
    lines.append("| Floor | median [min–max] |")
    lines.append("|---|---|")
    lines.append(f"| (a) decoding the frame in memory, writing nowhere | {cell(f['floor_a'])} |")
    lines.append(f"| (b) creating the folders and files from memory, 32 KiB writes | "
                 f"{cell(f['floor_b'])} |")
    lines.append(f"| (c) trivial parent starting a trivial child that loads the library, to "
                 f"run_code | {cell(f['floor_c.start'])} |")
    lines.append(f"| (c) its child alone: the parent's CreateProcessW to the child's wmain | "
                 f"{cell(f.get('floor_c.child_start', Series()))} |")
    lines.append(f"| (c) the same pair, from run_code's return to the parent's exit | "
                 f"{cell(f['floor_c.cleanup'])} |")
    lines.append(f"| (d) deleting the tree by a plain recursive walk | {cell(f['floor_d'])} |")
    lines.append(f"| (d') deleting the tree with SHFileOperationW (0x0414) | "
                 f"{cell(f['floor_d_shell'])} |")
    lines.append(f"| (e) listing the kept folder depth first, comparing each file's size | "
                 f"{cell(f['floor_e'])} |")
    lines.append(f"| start floor (a)+(b)+(c) | {cell(f['floor.start'])} |")
    lines.append(f"| cleanup floor (d)+(c's return to exit) | {cell(f['floor.cleanup'])} |")
    lines.append(f"| cleanup with (d') instead of (d) | {cell(f['floor.cleanup_shell'])} |")
    lines.append(f"| trivial program: start / peak working set | {cell(f['trivial.start'])} / "
                 f"{cell(f['trivial.peak'], fmt_mib)} MiB |")
    lines.append(f"| the same importing shell32: start / peak working set | "
                 f"{cell(f['trivial_shell32.start'])} / "
                 f"{cell(f['trivial_shell32.peak'], fmt_mib)} MiB |")
    lines.append("")

    # Targets (reported, never asserted).
    targets = []
    start_floor_ratio = f["veldor.start"].median() / f["floor.start"].median()
    peer_ratio = f[fastest + ".start"].median() / f["veldor.start"].median()
    limit = 1.5 if tree == "small" else 1.25
    targets.append((f"time to start ≤ {limit}× floor", f"{start_floor_ratio:.2f}×",
                    start_floor_ratio <= limit))
    if tree != "small":
        targets.append(("time to start ≥ 2× faster than the fastest peer",
                        f"{peer_ratio:.2f}× faster", peer_ratio >= 2))
    cleanup_ratio = f["veldor.cleanup"].median() / f["floor.cleanup"].median()
    targets.append(("cleanup ≤ 1.15× floor (d)", f"{cleanup_ratio:.2f}×",
                    cleanup_ratio <= 1.15))
    excess = parent_excess.median()
    allowed = min(stream, window) / MIB + 8
    if tree == "small":
        targets.append(("parent's peak over a trivial program's ≤ 4 MiB",
                        f"+{excess:.1f} MiB", excess <= 4))
    targets.append((f"parent's peak over a trivial program's ≤ min(stream, window) + 8 MiB "
                    f"= {allowed:.1f} MiB", f"+{excess:.1f} MiB", excess <= allowed))
    if packing:
        pack_ratio = pack.median() / pack_floor.median()
        targets.append(("packing ≤ 1.1× its floor (the compression alone)",
                        f"{pack_ratio:.2f}×", pack_ratio <= 1.1))
    targets += memory_targets
    if parts:
        targets.append(("executable = stub + resources + payload + alignment, nothing else",
                        f"{fmt_bytes(parts['other'])} bytes else",
                        parts["other"] == 0 and all(parts["checks"].values())))
    child_lines, child_starts, child_targets = child_start_report(f)
    targets += child_targets
    lines.append("Targets (reported, not asserted):")
    lines.append("")
    lines.append("| Target | Measured | Met |")
    lines.append("|---|---|---|")
    for label, measured, met in targets:
        lines.append(f"| {label} | {measured} | {'yes' if met else '**no**'} |")
    lines.append("")
    inspection_lines, inspection, inspection_targets = inspection_report(f)
    windowed_lines, windowed, windowed_targets = windowed_report(f)
    kept_lines, kept, kept_targets = kept_report(f, info)
    lines += kept_lines
    lines += inspection_lines
    lines += windowed_lines
    writer_lines, writer_threads = writer_threads_report(f)
    lines += writer_lines
    lines += child_lines

    phases = None
    if runs:
        start_phases, unpack_parts, cleanup_phases, other, n = probe_phases(runs)
        phases = {"start": start_phases, "unpack": {k: v[0] for k, v in unpack_parts.items()},
                  "cleanup": cleanup_phases, "other": other, "runs": n}
        lines.append(f"Where the time goes: the instrumented launcher (the same objects, calls "
                     f"timed through renamed imports), medians of {n} runs; its own time to "
                     f"start {fmt_s(other['start'])}, cleanup {fmt_s(other['cleanup'])}.")
        lines.append("")
        lines.append("| Start phase | median |")
        lines.append("|---|---|")
        for label, value in start_phases.items():
            lines.append(f"| {label} | {fmt_s(value)} |")
        lines.append("")
        lines.append(f"The child's process start against floor (c)'s child's (the parent's "
                     f"CreateProcessW to the child's wmain): "
                     f"{cell(f.get('probe.child_start', Series()))} against "
                     f"{cell(f.get('floor_c.child_start', Series()))}, "
                     f"{cell_ratio(f.get('probe.child_start', Series()), f.get('floor_c.child_start', Series()))} "
                     f"(target ≤ 1.3×; each of the launcher's differences in the table below).")
        lines.append("")
        lines.append("| Unpacking, by call (parent) | time | calls |")
        lines.append("|---|---|---|")
        for label, (value, calls) in unpack_parts.items():
            lines.append(f"| {label} | {fmt_s(value)} | {calls:.0f} |" if calls else
                         f"| {label} | {fmt_s(value)} | |")
        lines.append("")
        lines.append("| Cleanup phase | median |")
        lines.append("|---|---|")
        for label, value in cleanup_phases.items():
            lines.append(f"| {label} | {fmt_s(value)} |")
        lines.append("")
        lines.append(f"Also: the child's decoding {fmt_s(other['child_decode_s'])}, its role "
                     f"check {fmt_s(other['child_role_check_s'])}; the parent's CreateProcessW "
                     f"call {fmt_s(other['createprocess_call_s'])}; CPU time of the parent "
                     f"{fmt_s(other['parent_cpu_s'])}; peak at exit: parent "
                     f"{other['parent_peak_at_exit_mib']:.1f} MiB, child "
                     f"{other['child_peak_at_exit_mib']:.1f} MiB. The guards of the elevated "
                     f"launcher (library search, own executable and unpack folder held and "
                     f"checked, the child's job): parent {fmt_s(other['parent_guards_s'])}, "
                     f"child {fmt_s(other['child_guards_s'])}. The sweep of leftovers, while "
                     f"the child runs: {fmt_s(other['sweep_s'])}.")
        lines.append("")

    if packing and not packing["same_frame"]:
        problems.append("the packing floor's frame differs from the packed one: it did not "
                        "compress with veldor-pack's parameters")
    if packing and not packing["repeats_same"]:
        problems.append("packing the tree again gave other bytes")
    if packing and packing["stream_bytes"] != stream:
        problems.append(f"the payload decodes to {packing['stream_bytes']} bytes, the tree's "
                        f"record stream has {stream}")
    for check, ok in (parts or {}).get("checks", {}).items():
        if not ok:
            problems.append(f"executable's layout: not so: {check}")
    if problems:
        lines.append("Problems seen in this tree's runs:")
        lines.append("")
        for p in problems[:20]:
            lines.append(f"- {p}")
        lines.append("")

    med = lambda key: f[key].median()
    record = {
        "tree": tree,
        "files": summary["files"],
        "dirs": summary["dirs"],
        "bytes": summary["bytes"],
        "record_stream_bytes": stream,
        "window_bytes": window,
        "level": level or 19,
        "rounds": facts_run["rounds"][tree],
        "start_s": med("veldor.start"),
        "start_min_s": f["veldor.start"].low(),
        "start_max_s": f["veldor.start"].high(),
        "start_floor_s": med("floor.start"),
        "start_ratio_to_floor": start_floor_ratio,
        "cleanup_s": med("veldor.cleanup"),
        "cleanup_floor_s": med("floor.cleanup"),
        "cleanup_ratio_to_floor": cleanup_ratio,
        "full_run_s": med("veldor.full"),
        "full_run_floor_s": med("floor.full"),
        "floor_decode_s": med("floor_a"),
        "floor_write_s": med("floor_b"),
        "floor_processes_s": med("floor_c.start"),
        "floor_exit_s": med("floor_c.cleanup"),
        "floor_delete_walk_s": med("floor_d"),
        "floor_delete_shell_s": med("floor_d_shell"),
        "fastest_peer": fastest,
        "fastest_peer_start_s": med(fastest + ".start"),
        "fastest_peer_speedup": peer_ratio,
        "peers": {p: {"start_s": med(p + ".start"), "cleanup_s": med(p + ".cleanup"),
                      "full_run_s": med(p + ".full"), "parent_peak_mib": med(p + ".parent_peak"),
                      "exe_bytes": b[p], "build_s": bs[p]} for p in PEERS},
        "parent_peak_mib": med("veldor.parent_peak"),
        "child_peak_mib": med("veldor.child_peak"),
        "baseline_peak_mib": med("floor_c.parent_peak"),
        "child_baseline_peak_mib": med("floor_c.child_peak"),
        "parent_excess_mib": excess,
        "exe_bytes": b["veldor"],
        "payload_bytes": b["payload"],
        "tar_zst_bytes": b["tar_zst"],
        "pack_s": bs["veldor"],
        "kept": kept,
        "inspection": inspection,
        "windowed": windowed,
        "writer_threads": writer_threads,
        "child_start": child_starts,
        "targets": {label: met for label, _, met in targets + kept_targets + inspection_targets +
                                                            windowed_targets},
    }
    if packing:
        record.update({
            "pack_min_s": pack.low(), "pack_max_s": pack.high(),
            "pack_floor_s": pack_floor.median(), "pack_floor_min_s": pack_floor.low(),
            "pack_floor_max_s": pack_floor.high(), "pack_ratio_to_floor": pack_ratio,
            "packing": packing})
    if memory_targets:
        record["pack_memory"] = info["pack_memory"]
    if parts:
        record["size_parts"] = parts
    if phases:
        record["phases"] = phases
    return lines, record, problems


def write_results(run_dir, results_dir):
    with open(os.path.join(run_dir, "facts.json")) as f:
        facts = json.load(f)
    if facts["cpu"] is None:
        # A bundle: measured on this machine.
        facts["cpu"] = os.environ.get("PROCESSOR_IDENTIFIER") or platform.processor() or "unknown CPU"
        facts["cores"] = os.cpu_count()
        facts["wine"] = "Windows " + platform.version()
    for info in facts["trees"].values():
        for key in ("samples", "probes"):
            info[key] = os.path.join(run_dir, info[key])
    started = facts["started"]
    name = started[:10] + "T" + started[11:16].replace(":", "") + "_" + slug(facts["cpu"])
    lines = [f"# veldor-onefile benchmark, {started}", ""]
    lines.append(f"Machine: {facts['cpu']}, {facts['cores']} cores; {facts['wine']}; "
                 f"{facts['makensis'] and 'makensis ' + facts['makensis']}; {facts['zstd']}"
                 + (f"; veldor-pack and the packing floor with {facts['zstd_library']}"
                    if facts.get("zstd_library") else "") + ".")
    lines.append("")
    lines.append("Every figure is the median [min–max] over the measured rounds; within a "
                 "round every command runs once (the floors' write program twice), in an "
                 "order that rotates from round to round. A ratio is the ratio of the medians, "
                 "with the lowest and highest per-round ratio in brackets. Times are from the benchmark harness's clock just "
                 "before CreateProcessW to the first line of run_code (start), from "
                 "run_code's return to the harness seeing the process end (cleanup), and the "
                 "two together (full run). See bench/README.md for how each figure is taken.")
    lines.append("")
    lines.append(LEFT_OUT)
    lines.append("")
    records = []
    for tree, info in facts["trees"].items():
        tree_lines, record, _ = tree_report(tree, info, facts)
        lines += tree_lines
        records.append(record)
    text = "\n".join(lines) + "\n"
    print(text)
    os.makedirs(results_dir, exist_ok=True)
    with open(os.path.join(results_dir, name + ".md"), "w") as f:
        f.write(text)
    with open(os.path.join(results_dir, name + ".json"), "w") as f:
        json.dump({"started": started, "finished": facts.get("finished"), "cpu": facts["cpu"],
                   "cores": facts["cores"], "wine": facts["wine"],
                   "makensis": facts["makensis"], "zstd": facts["zstd"],
                   "zstd_library": facts.get("zstd_library"),
                   "peers_left_out": LEFT_OUT, "trees": records}, f, indent=1)
    print(f"results: {os.path.join(results_dir, name)}.md and .json")


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    write_results(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else os.path.join(here, "results"))
