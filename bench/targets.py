#!/usr/bin/env python3
"""Prints the table of the engine's targets from one run of scripts/bench-targets.sh.

    bench/targets.py build/bench-targets

The folder holds shape-<shape>.json (quarn-bench's bench_target_* on that
shape), and, when the run made them, duckdb.json (bench/duckdb/run.mjs's
summary), records-{old,new}-<round>.json (the records entry against an older
build) and measures.txt ("name value..." lines: the 100M file's commands as
"name wall_s cpu_s peak_kb", sizes and sample counts).
"""
import glob
import json
import os
import sys

SHAPES = ["realistic", "adversarial", "short"]

# (benchmark, what it measures, the target's words, test on the figure)
RATIOS = [
    ("columns_default_x_floor", "default query on columns / column floor", "at most 3x",
     lambda value: value <= 3.0),
    ("records_over_columns", "records entry / column entry, default query", "at least 5x",
     lambda value: value >= 5.0),
    ("columns_phase_x_default", "by phase / default, columns", "at most 1.5x",
     lambda value: value <= 1.5),
    ("columns_tile_x_default", "by tile / default, columns", "at most 1.5x",
     lambda value: value <= 1.5),
    ("columns_operation_x_default", "by operation / default, columns", "at most 1.5x",
     lambda value: value <= 1.5),
    ("columns_metadata_x_default", "by metadata / default, columns", "at most 1.5x",
     lambda value: value <= 1.5),
    ("columns_kernel_filter_x_floor", "kernel filter keeping ~0.2% / column floor", "at most 1.2x",
     lambda value: value <= 1.2),
    ("columns_window_x_floor", "window keeping ~1% / column floor", "at most 1.2x",
     lambda value: value <= 1.2),
    ("columns_listing_x_default", "100,000 listed / default, columns", "at most 1.2x",
     lambda value: value <= 1.2),
    ("records_default_x_floor", "records 1M: default / record floor", "at most 4x",
     lambda value: value <= 4.0),
    ("records_kernel_filter_x_floor", "records 1M: kernel filter keeping ~1% / record floor",
     "at most 1.6x", lambda value: value <= 1.6),
    ("records_listing_x_default", "records 1M: 100,000 listed / default", "at most 3x",
     lambda value: value <= 3.0),
]


def load(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def verdict(met):
    return "met" if met else "missed"


def ratio_rows(folder):
    runs = {}
    for shape in SHAPES:
        path = os.path.join(folder, f"shape-{shape}.json")
        if os.path.exists(path):
            runs[shape] = {result["name"].removeprefix("bench_target_").split("/")[0]: result
                           for result in load(path)["benchmarks"]}
    shapes = [shape for shape in SHAPES if shape in runs]
    print("| figure | target | " + " | ".join(shapes) + " | on realistic |")
    print("|---|---|" + "---:|" * len(shapes) + "---|")
    for name, words, target, test in RATIOS:
        cells = []
        for shape in shapes:
            result = runs[shape].get(name)
            if result is None:
                cells.append("-")
                continue
            cell = f"{result['ratio']:.2f}"
            if "matched" in result:
                cell += f" ({result['matched']:.2f}% match)"
            cells.append(cell)
        realistic = runs.get("realistic", {}).get(name)
        judged = verdict(test(realistic["ratio"])) if realistic else "-"
        print(f"| {words} | {target} | " + " | ".join(cells) + f" | {judged} |")
    for shape in shapes:
        default = runs[shape].get("columns_default_x_floor")
        if default:
            print(f"\n{shape}: default query on columns {default['ns/sample']:.2f} ns/sample")


def records_against_older(folder):
    old = sorted(glob.glob(os.path.join(folder, "records-old-*.json")))
    new = sorted(glob.glob(os.path.join(folder, "records-new-*.json")))
    if not old or not new:
        return
    def figures(paths):
        return [load(path)["benchmarks"][0]["ns/sample"] for path in paths]
    before, after = figures(old), figures(new)
    middle = lambda values: sorted(values)[len(values) // 2]
    print(f"\nrecords entry, default query, realistic 10M, ns/sample, older build: "
          f"{', '.join(f'{value:.1f}' for value in before)}; this build: "
          f"{', '.join(f'{value:.1f}' for value in after)}; median ratio "
          f"{middle(after) / middle(before):.2f} (target: no slower, "
          f"{verdict(middle(after) <= middle(before) * 1.03)} within 3%)")


def duckdb(folder):
    path = os.path.join(folder, "duckdb.json")
    if not os.path.exists(path):
        return
    summary = load(path)
    print("\n| SQL comparison, realistic 10M | DuckDB ns/sample (2 threads) | engine columns "
          "ns/sample (1 thread) | DuckDB / engine | rows |")
    print("|---|---:|---:|---:|---|")
    fastest = {}
    for entry in summary["questions"]:
        samples = float(summary["sample_count"])
        duck = entry["duckdb_seconds"] * 1e9 / samples
        ours = entry["columns_seconds"] * 1e9 / samples
        rule = "" if entry["exact"] else " (not the same rule)"
        print(f"| {entry['question']}, {entry['ranks']}{rule} | {duck:.1f} | {ours:.2f} | "
              f"{duck / ours:.1f}x | {'equal' if entry['equal'] else 'different'} |")
        if entry["exact"] and entry["equal"]:
            question = entry["question"]
            fastest[question] = min(fastest.get(question, duck / ours), duck / ours)
    for question, value in fastest.items():
        print(f"\n{question}: the engine against DuckDB's fastest exact SQL: {value:.1f}x "
              f"(target at least 40x: {verdict(value >= 40.0)})")


def measures(folder):
    path = os.path.join(folder, "measures.txt")
    if not os.path.exists(path):
        return
    values = {}
    for line in open(path, encoding="utf-8"):
        name, *rest = line.split()
        values.setdefault(name, []).append([float(value) for value in rest])
    print()
    if "held_columns" in values:
        samples = values["held_samples"][0][0]
        kilobytes = values["held_columns"][0][2]
        per_sample = kilobytes * 1024 / samples
        print(f"held 10M realistic, load_profile_columns: peak {kilobytes / 1024:.0f} MB, "
              f"{per_sample:.1f} bytes a sample (target at most 40: {verdict(per_sample <= 40)})")
    if "python_load" in values:
        samples = values["held_samples"][0][0]
        kilobytes = values["python_load"][0][2] - values["python_import"][0][2]
        per_sample = kilobytes * 1024 / samples
        print(f"held 10M realistic, Python quarn.load: {kilobytes / 1024:.0f} MB above the "
              f"interpreter with the package, {per_sample:.1f} bytes a sample (target at most 40: "
              f"{verdict(per_sample <= 40)})")
    if "big_query" in values:
        samples = values["big_samples"][0][0]
        for wall, cpu, kilobytes in values["big_query"]:
            rate = samples / wall / 1e6
            print(f"100M realistic .qprof, query --jobs 2: {wall:.2f} s wall, {cpu:.2f} s CPU, "
                  f"{kilobytes / 1024:.0f} MB peak; {rate:.1f}M samples/s of wall time, "
                  f"{samples / cpu / 1e6:.1f}M a CPU-second (target at least 60M: "
                  f"{verdict(rate >= 60)}; memory at most 1.5 GB: "
                  f"{verdict(kilobytes <= 1.5 * 1024 * 1024)})")
    if "big_convert" in values:
        samples = values["big_samples"][0][0]
        wall, cpu, kilobytes = values["big_convert"][0]
        rate = samples / wall / 1e6
        print(f"100M realistic, convert .qprof to .qprof: {wall:.2f} s wall, {cpu:.2f} s CPU, "
              f"{kilobytes / 1024:.0f} MB peak; {rate:.1f}M samples/s of wall time, "
              f"{samples / cpu / 1e6:.1f}M a CPU-second (target at least 25M: "
              f"{verdict(rate >= 25)})")
    if "big_bytes" in values:
        size = values["big_bytes"][0][0]
        line = f"100M realistic .qprof: {size / 1e6:.1f} MB"
        if "older_bytes" in values:
            older = values["older_bytes"][0][0]
            line += (f", the older build's {older / 1e6:.1f} MB (target no larger: "
                     f"{verdict(size <= older)})")
        print(line)
    if "load_start" in values:
        print(f"\nload average: {values['load_start'][0][0]:.2f} at the start, "
              f"{values.get('load_end', [[float('nan')]])[0][0]:.2f} at the end")


def main(folder):
    ratio_rows(folder)
    records_against_older(folder)
    duckdb(folder)
    measures(folder)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/bench-targets")
