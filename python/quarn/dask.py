"""Queries over a profile spread across files, answered on a Dask cluster.

    from distributed import Client
    import quarn.dask
    client = Client("scheduler:8786")
    result = quarn.dask.query(["chip0.qprof", "chip1.json"], group_by="phase")

One task per JSON file, and per run of chunks of a compact file, reads it and
answers its part, where the file is; the parts are merged pairwise,
neighbours with neighbours, so that tile order is kept, travelling between
processes as the engine's bytes; the Result is the one quarn.query gives for
the same files, figure for figure.
"""

import json
import os

import quarn
from quarn import _native, _options

# Compact files are cut into about this many runs of chunks per worker, so that
# one large file keeps every worker busy and the last tasks are short.
_RUNS_PER_WORKER = 2


def query(paths, client=None, *, workers=None, **options):
    """Answers a question about the files, read as one profile in this order.

    client: a distributed.Client; by default the current one.
    workers: where files are, as {path: worker address or list of addresses};
        a file's tasks run only there. Files left out may be read anywhere.
    options: those of quarn.query. jobs, the threads that read each part,
        defaults to 1 here: the cluster's parallelism is one task per part.
    """
    _options.check_names("query", options)
    options.setdefault("jobs", 1)
    # A bad option fails here, before any task starts.
    _options.build(**options)
    paths = _path_list(paths)
    if client is None:
        import distributed

        client = distributed.get_client()
    pinned = {os.fspath(path): where for path, where in (workers or {}).items()}
    addresses = list(client.scheduler_info()["workers"])
    pieces = _pieces(paths, pinned, client, max(len(addresses), 1))

    parts = _submit_pieces(client, pieces, pinned, addresses, _answer_piece, options)
    parts = _merge_tree(client, parts, _merge_parts)
    # The last merge finishes where it runs, in the same task: the answer is
    # far smaller than the partials.
    return client.submit(_finish, *parts, pure=False).result()


def balance(paths, client=None, *, workers=None, sort_by="idle", **options):
    """The quarn.Balance of the files, read as one profile in this order, on the cluster.

    Two rounds of one task per part, as quarn.dask.query cuts the files: the first sums each
    tile's busy cycles per phase occurrence and names the holders, the second sums the holders'
    samples by group; each round's tallies merge pairwise and travel as their bytes. client,
    workers and jobs as for quarn.dask.query; the other options those of quarn.balance.
    """
    _options.check_names("balance", options)
    for name in ("sample_limit", "percentiles", "histogram"):
        if name in options:
            raise TypeError(f"balance() got an unexpected keyword argument '{name}'")
    options.setdefault("jobs", 1)
    # Bad options fail here, before any task starts.
    plan = _options.build(**options)
    _native.check_balance_order(sort_by if isinstance(sort_by, str) else repr(sort_by))
    paths = _path_list(paths)
    if client is None:
        import distributed

        client = distributed.get_client()
    pinned = {os.fspath(path): where for path, where in (workers or {}).items()}
    addresses = list(client.scheduler_info()["workers"])
    pieces = _pieces(paths, pinned, client, max(len(addresses), 1))

    busy_parts = _submit_pieces(client, pieces, pinned, addresses, _busy_piece, options)
    source, clock_hz, busy = _merge_tree(client, busy_parts, _merge_busy, options,
                                         last=True).result()
    holders = _native.balance_holders(plan, clock_hz, source, busy)
    critical_parts = _submit_pieces(client, pieces, pinned, addresses, _critical_piece, options,
                                    holders)
    _, _, critical = _merge_tree(client, critical_parts, _merge_critical, options, clock_hz,
                                 last=True).result()
    return quarn.Balance(json.loads(
        _native.balance_finish(plan, sort_by, clock_hz, source, busy, critical)))


def _path_list(paths):
    paths = [os.fspath(paths)] if isinstance(paths, (str, bytes, os.PathLike)) else [
        os.fspath(path) for path in paths]
    if not paths:
        raise ValueError("paths: the list is empty; give one profile file or more")
    return paths


def _submit_pieces(client, pieces, pinned, addresses, function, *arguments):
    """One task per piece, in tile order.

    Neighbouring pieces go to the same worker where nothing else says where they are, so that
    the first merges find both parts at hand; a preference only, which Dask may overrule to
    keep every worker busy.
    """
    parts = []
    for index, (path, chunks) in enumerate(pieces):
        if path in pinned:
            placed = {"workers": pinned[path], "allow_other_workers": False}
        elif addresses:
            placed = {"workers": [addresses[index * len(addresses) // len(pieces)]],
                      "allow_other_workers": True}
        else:  # no worker yet: wherever the first ones will be
            placed = {}
        parts.append(client.submit(function, path, chunks, *arguments, pure=False, **placed))
    return parts


def _merge_tree(client, parts, merge, *arguments, last=False):
    """A tree of merges, each of two neighbouring runs of pieces, the earlier first; down to
    two parts, or to one with `last`."""
    while len(parts) > (1 if last else 2):
        merged = [client.submit(merge, parts[index], parts[index + 1], *arguments, pure=False)
                  for index in range(0, len(parts) - 1, 2)]
        if len(parts) % 2:
            merged.append(parts[-1])
        parts = merged
    return parts[0] if last else parts


def _busy_piece(path, chunks, options):
    first, end = chunks if chunks is not None else (None, None)
    clock_hz, data = _native.balance_busy(os.fsencode(path), first, end, _options.build(**options))
    return (os.fsdecode(path), clock_hz, data)


def _critical_piece(path, chunks, options, holders):
    first, end = chunks if chunks is not None else (None, None)
    data = _native.balance_critical(os.fsencode(path), first, end, _options.build(**options),
                                    holders)
    return (os.fsdecode(path), None, data)


def _merge_busy(earlier, later, options):
    """Two parts' first rounds as one; the files must share one clock rate, as for the command."""
    (source, clock_hz, data), (later_source, later_clock, later_data) = earlier, later
    _native.check_same_clock(source, clock_hz, later_source, later_clock)
    return source, clock_hz, _native.balance_merge_busy(
        _options.build(**options), clock_hz, source, data, later_data)


def _merge_critical(earlier, later, options, clock_hz):
    source = earlier[0]
    return source, clock_hz, _native.balance_merge_critical(
        _options.build(**options), clock_hz, source, earlier[2], later[2])


def _pieces(paths, pinned, client, worker_count):
    """The tasks' pieces in tile order: (path, None) for a whole file, or (path,
    (first, end)) for a run of chunks of a compact file.

    A compact file's index is read here when the file is at hand, or else by a
    task where the file is; a file in another form, or one that cannot be
    opened, is one piece, whose task reports what is wrong with it.
    """
    chunk_samples = {}
    remote = {}
    for path in dict.fromkeys(paths):
        if path not in pinned and os.path.isfile(path):
            chunk_samples[path] = _compact_chunks(path)
        elif path in pinned:
            remote[path] = client.submit(_compact_chunks, path, pure=False,
                                         workers=pinned[path], allow_other_workers=False)
    for path, future in remote.items():
        chunk_samples[path] = future.result()
    total = sum(sum(samples) for samples in chunk_samples.values() if samples)
    pieces = []
    for path in paths:
        samples = chunk_samples.get(path)
        if not samples:
            pieces.append((path, None))
            continue
        runs = max(1, min(len(samples),
                          round(sum(samples) * _RUNS_PER_WORKER * worker_count / max(total, 1))))
        pieces.extend((path, chunks) for chunks in _chunk_runs(samples, runs))
    return pieces


def _compact_chunks(path):
    """The sample counts of a compact file's chunks; None for a JSON file or
    one that cannot be read here (its task will say why)."""
    try:
        return _native.compact_chunks(os.fsencode(path))
    except (OSError, ValueError):
        return None


def _chunk_runs(samples, runs):
    """Cuts the chunks into `runs` consecutive runs of about equal sample counts."""
    total = sum(samples) + len(samples)  # a chunk of empty tiles still costs a little
    bounds, seen, first = [], 0, 0
    for index, count in enumerate(samples):
        seen += count + 1
        if seen * runs >= total * (len(bounds) + 1) and index + 1 < len(samples):
            bounds.append((first, index + 1))
            first = index + 1
    bounds.append((first, len(samples)))
    return bounds


class _Part:
    """A partial answer of a run of files, as it travels between tasks.

    Within a worker, Dask hands a task the stored result of another as it is,
    so merges take their inputs over instead of copying them; between
    processes the partial pickles through its bytes. Each part is used once:
    a part taken twice, which a healthy cluster never asks for, is refused
    rather than counted twice.
    """

    __slots__ = ("source", "clock_hz", "partial")

    def __init__(self, source, clock_hz, partial):
        self.source = source  # the run's first file, to name in messages
        self.clock_hz = clock_hz
        self.partial = partial

    def take(self):
        partial, self.partial = self.partial, None
        if partial is None:
            raise RuntimeError("quarn.dask: a partial answer was used twice")
        return partial


def _answer_piece(path, chunks, options):
    if chunks is None:
        partial = quarn.partial(path, **options)
    else:
        partial = quarn.Partial(_native.partial_chunks(os.fsencode(path), chunks[0], chunks[1],
                                                       _options.build(**options)))
    return _Part(os.fsdecode(path), partial._native.clock_hz, partial)


def _merge_parts(earlier, later):
    """Two neighbouring parts as one; the files must share one clock rate, as for the command."""
    _native.check_same_clock(earlier.source, earlier.clock_hz, later.source, later.clock_hz)
    return _Part(earlier.source, earlier.clock_hz, earlier.take().merge(later.take()))


def _finish(part, later=None):
    if later is not None:
        part = _merge_parts(part, later)
    return part.take().finish()
