"""Measures quarn.load and Profile.to_pandas on one profile file.

Prints the load time, then to_pandas's time over --runs runs (median and
fastest, wall clock and this thread's processor time) and the frame's shape
and memory, with the machine's load average beside them, since the machine
may be shared; the load's resident memory, at its end and at most, is read from
/proc/self/status. With --load-only it loads the file and stops, for the peak
resident memory of the load alone under /usr/bin/time -v:

    build/release/tools/quarn-profile/quarn-profile generate --shape realistic \\
        --tiles 1250 --samples-per-tile 8000 -o build/bench-frames/real10m.qprof
    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench_frames.py \\
        build/bench-frames/real10m.qprof
    PYTHONPATH=build/release/python /usr/bin/time -v /usr/bin/python3 \\
        python/bench/bench_frames.py --load-only build/bench-frames/real10m.qprof
"""

import argparse
import os
import statistics
import time

import quarn


def memory(field):
    """A figure of this process's memory from /proc/self/status (Linux), in MiB."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return f"{int(line.split()[1]) / 1024:.0f} MiB"
    return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--load-only", action="store_true")
    arguments = parser.parse_args()

    start = time.perf_counter()
    profile = quarn.load(arguments.path)
    loaded = time.perf_counter() - start
    print(f"load: {loaded:.2f} s, {profile!r}; resident now {memory('VmRSS')}, "
          f"at most {memory('VmHWM')}")
    if arguments.load_only:
        return

    import pandas  # noqa: F401  imported ahead, so that no run pays for it

    wall, processor = [], []
    for _ in range(arguments.runs):
        start, start_processor = time.perf_counter(), time.thread_time()
        frame = profile.to_pandas()
        processor.append(time.thread_time() - start_processor)
        wall.append(time.perf_counter() - start)
        del frame
    frame = profile.to_pandas()
    print(f"to_pandas, {arguments.runs} runs: wall median {statistics.median(wall):.3f} s, "
          f"fastest {min(wall):.3f} s; processor median {statistics.median(processor):.3f} s")
    print(f"frame: {frame.shape[0]:,} rows x {frame.shape[1]} columns, "
          f"{frame.memory_usage(deep=False).sum() / 2**20:.0f} MiB, "
          f"{len(frame['kernel'].cat.categories):,} texts, "
          f"{len(profile.metadata_frame()):,} metadata entries")
    print("load average:", " ".join(f"{value:.2f}" for value in os.getloadavg()))


if __name__ == "__main__":
    main()
