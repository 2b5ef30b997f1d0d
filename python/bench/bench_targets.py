"""Measures the Python package against its two targets.

1. quarn.query on a loaded profile, the answer framed (100 groups and 1,000
   listed samples), next to the engine's own time for the same question:
   the package should cost within 5% of it.
2. quarn.dask.query over 4 files on a LocalCluster of 2 worker processes,
   next to one process reading the same files on one thread: at least 1.6x
   faster. The same over one compact file of the same samples, which the
   cluster reads as runs of chunks.

Runs alternate between the two sides of each comparison; medians, the fastest
runs and, since the machine may be shared, the median of each round's own ratio
are compared. The engine's time includes freeing its report, as the package's
includes freeing its Result. The profiles are generated once
into --work with the quarn-profile command.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench_targets.py \
        --command build/release/tools/quarn-profile/quarn-profile --work build/bench-python
"""

import argparse
import os
import statistics
import subprocess
import time
from pathlib import Path

import quarn
import quarn.dask
from quarn import _native, _options


def generate(command, path, tiles, samples_per_tile, seed):
    if not path.exists():
        subprocess.run([command, "generate", "--tiles", str(tiles), "--samples-per-tile",
                        str(samples_per_tile), "--seed", str(seed), "-o", str(path)], check=True)
    return str(path)


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def cpu_seconds(call):
    """The processor time of this thread, on which the engine runs too: less
    moved than the wall clock by other work on a shared machine."""
    start = time.thread_time()
    call()
    return time.thread_time() - start


def paired_ratio(slower, faster):
    """The median of each round's ratio: the two sides of a round run moments
    apart, so that a change of the machine's load between rounds cancels out."""
    return statistics.median(a / b for a, b in zip(slower, faster))


def framed_query(profile, options):
    result = quarn.query(profile, **options)
    return result.totals, result.groups, result.samples


def query_target(command, work, runs, samples_per_tile):
    path = generate(command, work / f"tiles100-{samples_per_tile}.json", 100, samples_per_tile, 5)
    profile = quarn.load(path)
    options = {"group_by": "tile", "sample_limit": 1000}
    native = _options.build(**options)
    _, groups, samples = framed_query(profile, options)  # also imports pandas
    assert (len(groups), len(samples)) == (100, 1000)
    engine, package, engine_cpu, package_cpu = [], [], [], []
    for _ in range(runs):
        engine.append(_native.time_query(profile._native, native, 1)[0])
        package.append(seconds(lambda: framed_query(profile, options)))
        engine_cpu.append(cpu_seconds(lambda: _native.time_query(profile._native, native, 1)))
        package_cpu.append(cpu_seconds(lambda: framed_query(profile, options)))
    print(f"query, {profile.sample_count:,} samples, group_by='tile', sample_limit=1000 "
          f"(100 groups, 1,000 samples), {runs} runs:")
    for clock, engine_times, package_times in (("wall", engine, package),
                                               ("cpu", engine_cpu, package_cpu)):
        for name, pick in (("median", statistics.median), ("fastest", min)):
            engine_ms, package_ms = pick(engine_times) * 1e3, pick(package_times) * 1e3
            print(f"  {clock:4} {name:8} engine (C++) {engine_ms:8.2f} ms, quarn.query + frames "
                  f"{package_ms:8.2f} ms: {(package_ms / engine_ms - 1) * 100:+.1f}% (target: within +5%)")
        print(f"  {clock:4} median of the rounds' own ratios: "
              f"{(paired_ratio(package_times, engine_times) - 1) * 100:+.1f}% (target: within +5%)")


def dask_target(command, work, runs, samples_per_tile):
    import distributed

    paths = [generate(command, work / f"part{index}-{samples_per_tile}.json", 16, samples_per_tile,
                      11 + index) for index in range(4)]
    for path in paths:  # into the page cache, for both sides alike
        Path(path).read_bytes()
    samples = sum(quarn.query(path, kind="compute", limit=0).totals["sample_count"] for path in paths)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        quarn.dask.query(paths[:1], client=client)  # the workers import quarn
        one_thread, two_threads, cluster_runs = [], [], []
        for _ in range(runs):
            one_thread.append(seconds(lambda: quarn.query(paths, jobs=1)))
            two_threads.append(seconds(lambda: quarn.query(paths, jobs=2)))
            cluster_runs.append(seconds(lambda: quarn.dask.query(paths, client=client)))
        assert quarn.dask.query(paths, client=client).to_dict() == quarn.query(paths).to_dict()
        # The same samples in one compact file, which the cluster reads as runs of chunks.
        compact = generate(command, work / f"whole-{samples_per_tile}.qprof", 64, samples_per_tile, 11)
        compact_runs = ([], [], [])
        for _ in range(runs):
            for times, call in zip(compact_runs, (lambda: quarn.query(compact, jobs=1),
                                                  lambda: quarn.query(compact, jobs=2),
                                                  lambda: quarn.dask.query(compact, client=client))):
                times.append(seconds(call))
        assert quarn.dask.query(compact, client=client).to_dict() == quarn.query(compact).to_dict()
    for title, (one_thread, two_threads, cluster_runs) in (
            (f"4 JSON files of {samples // 4:,} samples "
             f"({os.path.getsize(paths[0]) / 2**20:.0f} MiB each)", (one_thread, two_threads, cluster_runs)),
            (f"one compact file of the same size ({os.path.getsize(compact) / 2**20:.0f} MiB)",
             compact_runs)):
        print(f"dask, {title}, default question, {runs} runs:")
        for name, pick in (("median", statistics.median), ("fastest", min)):
            one, two, spread = (pick(times) for times in (one_thread, two_threads, cluster_runs))
            print(f"  {name:8} one process, one thread {one:6.3f} s; two threads {two:6.3f} s "
                  f"({one / two:.2f}x); LocalCluster of 2 processes {spread:6.3f} s "
                  f"({one / spread:.2f}x, target: 1.6x or more)")
        print(f"  median of the rounds' own ratios: two threads "
              f"{paired_ratio(one_thread, two_threads):.2f}x; LocalCluster "
              f"{paired_ratio(one_thread, cluster_runs):.2f}x (target: 1.6x or more)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--command", required=True, help="the quarn-profile program, to generate profiles")
    parser.add_argument("--work", required=True, type=Path, help="where the generated profiles are kept")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--query-samples-per-tile", type=int, default=10000,
                        help="samples on each of the 100 tiles of the query profile")
    parser.add_argument("--dask-samples-per-tile", type=int, default=62500,
                        help="samples on each of the 16 tiles of each of the 4 files")
    arguments = parser.parse_args()
    arguments.work.mkdir(parents=True, exist_ok=True)
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    query_target(arguments.command, arguments.work, arguments.runs, arguments.query_samples_per_tile)
    dask_target(arguments.command, arguments.work, arguments.runs, arguments.dask_samples_per_tile)
    print(f"load average {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
