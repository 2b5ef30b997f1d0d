#!/usr/bin/env python3
"""Prints one table of the query benchmarks over shapes and sizes.

    bench/summary.py short.json realistic.json adversarial.json

Each file is the --benchmark_out=... --benchmark_out_format=json output of
one run of quarn-bench with QUARN_BENCH_SHAPE set. A cell is the benchmark's
x_floor (its time over that of a floor scan run just before it, the median
over its iterations); the sample_limit rows also give x_unlisted, the listing
query over the same query without its listing in paired rounds. The floor row
gives ns/sample, and the last rows the load average at the start of each run.
"""
import json
import sys

SIZES = {1_000_000: "1M", 10_000_000: "10M"}


def main(paths):
    runs = []
    for path in paths:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
        runs.append((data["context"].get("shape", "short"), data))
    columns = [(shape, size) for shape, _ in runs for size in SIZES]
    cells = {}
    order = []
    for shape, data in runs:
        for result in data["benchmarks"]:
            name, _, argument = result["name"].partition("/samples:")
            size = int(argument.split("/")[0])
            scenario = name.removeprefix("bench_")
            if scenario == "floor":
                rows = [("floor ns/sample", result.get("ns/sample"))]
            else:
                rows = [(scenario, result.get("x_floor"))]
            if "x_unlisted" in result:
                rows.append((scenario + " x_unlisted", result["x_unlisted"]))
            for row, value in rows:
                if row not in order:
                    order.append(row)
                cells[(row, shape, size)] = value
    header = "| scenario | " + " | ".join(f"{shape} {SIZES[size]}" for shape, size in columns) + " |"
    print(header)
    print("|---|" + "---:|" * len(columns))
    for row in order:
        values = []
        for shape, size in columns:
            value = cells.get((row, shape, size))
            values.append("-" if value is None else f"{value:.2f}")
        print(f"| {row} | " + " | ".join(values) + " |")
    loads = [" ".join(f"{load:.2f}" for load in data["context"].get("load_avg", []))
             for _, data in runs]
    print()
    for (shape, data), load in zip(runs, loads):
        print(f"{shape}: load average {load} at the start, {data['context'].get('date', '')}")


if __name__ == "__main__":
    main(sys.argv[1:])
