"""Queries over a profile spread across files, answered on a Dask cluster.

    from distributed import Client
    import quarn.dask
    client = Client("scheduler:8786")
    result = quarn.dask.query(["chip0.json", "chip1.json"], group_by="phase")

One task per file reads it and answers its part, where the file is; the
parts are merged pairwise, neighbours with neighbours, so that tile order is
kept, travelling between processes as the engine's bytes; the Result is the
one quarn.query gives for the same files, figure for figure.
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
    pinned = {os.fspath(path): where for path, where in (workers or {}).items()}

    # Neighbouring files go to the same worker where nothing else says where
    # they are, so that the first merges find both parts at hand; a preference
    # only, which Dask may overrule to keep every worker busy.
    addresses = list(client.scheduler_info()["workers"])
    parts = []
    for index, path in enumerate(paths):
        if path in pinned:
            placed = {"workers": pinned[path], "allow_other_workers": False}
        elif addresses:
            placed = {"workers": [addresses[index * len(addresses) // len(paths)]],
                      "allow_other_workers": True}
        else:  # no worker yet: wherever the first ones will be
            placed = {}
        parts.append(client.submit(_answer_file, path, options, pure=False, **placed))
    # A tree of merges, each of two neighbouring runs of files, the earlier first.
    while len(parts) > 1:
        merged = [client.submit(_merge_parts, parts[index], parts[index + 1], pure=False)
                  for index in range(0, len(parts) - 1, 2)]
        if len(parts) % 2:
            merged.append(parts[-1])
        parts = merged
    # Finished where the last merge ran: the answer is far smaller than the partial.
    return client.submit(_finish, parts[0], pure=False).result()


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


def _answer_file(path, options):
    partial = quarn.partial(path, **options)
    return _Part(os.fsdecode(path), partial._native.clock_hz, partial)


def _merge_parts(earlier, later):
    """Two neighbouring parts as one; the files must share one clock rate, as for the command."""
    _native.check_same_clock(earlier.source, earlier.clock_hz, later.source, later.clock_hz)
    return _Part(earlier.source, earlier.clock_hz, earlier.take().merge(later.take()))


def _finish(part):
    return part.take().finish()
