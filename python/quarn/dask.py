"""Queries over a profile spread across files, answered on a Dask cluster.

    from distributed import Client
    import quarn.dask
    client = Client("scheduler:8786")
    result = quarn.dask.query(["chip0.json", "chip1.json"], group_by="phase")

One task per file reads it and answers its part, where the file is; the
parts travel as the engine's bytes and are merged pairwise, neighbours with
neighbours, so that tile order is kept; the Result is the one quarn.query
gives for the same files, figure for figure.
"""

import os

import quarn
from quarn import _native, _options


def query(paths, client=None, *, workers=None, **options):
    """Answers a question about the files, read as one profile in this order.

    client: a distributed.Client; by default the current one.
    workers: where files are, as {path: worker address or list of addresses};
        a file's task runs only there. Files left out may be read anywhere.
    options: those of quarn.query. jobs, the threads that read each file,
        defaults to 1 here: the cluster's parallelism is one task per file.
    """
    _options.check_names("query", options)
    options.setdefault("jobs", 1)
    # A bad option fails here, before any task starts.
    _native.require_partial_options(_options.build(**options))
    paths = [os.fspath(paths)] if isinstance(paths, (str, bytes, os.PathLike)) else [
        os.fspath(path) for path in paths]
    if not paths:
        raise ValueError("paths: the list is empty; give one profile file or more")
    if client is None:
        import distributed

        client = distributed.get_client()
    workers = {os.fspath(path): where for path, where in (workers or {}).items()}

    parts = [
        client.submit(_answer_file, path, options, pure=False, workers=workers[path],
                      allow_other_workers=False)
        if path in workers else client.submit(_answer_file, path, options, pure=False)
        for path in paths
    ]
    # A tree of merges, each of two neighbouring runs of files, the earlier first.
    while len(parts) > 1:
        merged = [client.submit(_merge_parts, parts[index], parts[index + 1], pure=False)
                  for index in range(0, len(parts) - 1, 2)]
        if len(parts) % 2:
            merged.append(parts[-1])
        parts = merged
    _, _, encoded = parts[0].result()
    return quarn.Partial.from_bytes(encoded).finish()


def _answer_file(path, options):
    """A file's part: (the file, its clock rate, the partial's bytes)."""
    part = quarn.partial(path, **options)
    return (os.fsdecode(path), part._native.clock_hz, part.to_bytes())


def _merge_parts(earlier, later):
    """Two neighbouring parts as one; the files must share one clock rate, as for the command."""
    source, clock_hz, earlier_bytes = earlier
    later_source, later_clock_hz, later_bytes = later
    _native.check_same_clock(source, clock_hz, later_source, later_clock_hz)
    # Parts are decoded afresh rather than changed in place: Dask may hand the
    # same stored part to a task run twice.
    merged = quarn.Partial.from_bytes(earlier_bytes).merge(quarn.Partial.from_bytes(later_bytes))
    return (source, clock_hz, merged.to_bytes())
