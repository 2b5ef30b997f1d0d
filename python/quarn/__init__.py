"""quarn: questions about cycle profiles of a tiled processor, in Python.

The quarn-profile engine answers them, with the very figures of the command:

    import quarn
    profile = quarn.load("run.json")
    result = quarn.query(profile, group_by="kernel", limit=10, sample_limit=5)
    result.groups    # a pandas DataFrame, one row per group
    result.samples   # the five longest matching samples
    result.totals    # the profile's totals and the number of matching samples

The keyword options are the command's query options with the same values:
--group-by phase is group_by="phase", --at 2ms is at="2ms". quarn.partial
answers a part of a profile, to be merged with the parts after it;
quarn.dask.query answers a profile spread over files on a Dask cluster.
"""

import json
import os
import pickle
from functools import cached_property

from . import _native, _options
from ._native import ProfileError

__all__ = ["Partial", "Profile", "ProfileError", "Result", "load", "partial", "query"]

# A ValueError: raised for a profile file that is missing, unreadable or not
# valid, with the message the command prints for it.
ProfileError.__module__ = __name__


class Profile:
    """A profile read whole into columns, to ask several questions of.

    to_pandas(): a DataFrame with one row per sample, tiles in order.
    metadata_frame(): a DataFrame with one row per entry of every metadata list.
    """

    __slots__ = ("_native",)

    def __init__(self, native):
        self._native = native

    def to_pandas(self):
        """One row per sample, tiles in the profile's order and samples in each tile's.

        tile: the physical tile. offset: cycles on the tile's timeline, (start -
        the tile's first start) mod 2^32. duration: (end - start) mod 2^32.
        phase, epoch: as in the profile. These are uint32.
        kind: a Categorical of "exchange" and "compute".
        operation, kernel: Categoricals, each text stored once: a column's
            categories are exactly the texts it holds ("" the kernel of a step
            without one), sorted as Python sorts str.
        metadata: uint32, the number of the sample's metadata list, a row of
            metadata_frame()'s "list"; 0 is the empty list.
        """
        import pandas

        columns, categories = self._native.sample_columns()
        kinds = pandas.CategoricalDtype(_native.step_kinds())
        columns["kind"] = pandas.Categorical.from_codes(columns["kind"], dtype=kinds)
        for name in ("operation", "kernel"):
            texts = pandas.CategoricalDtype(categories[name])
            columns[name] = pandas.Categorical.from_codes(columns[name], dtype=texts)
        return _frame(columns)

    def metadata_frame(self):
        """The metadata lists that to_pandas()'s "metadata" column numbers: one row
        per entry, lists in number order and each list's entries in the profile's
        order. list: uint32, the list's number; name, value: str. The empty
        list, number 0, has no rows."""
        import numpy

        columns = self._native.metadata_columns()
        texts = numpy.array(self._native.texts(), dtype=object)
        for name in ("name", "value"):
            columns[name] = texts[columns[name]]
        return _frame(columns)

    @property
    def clock_hz(self):
        return self._native.clock_hz

    @property
    def tile_count(self):
        return self._native.tile_count

    @property
    def sample_count(self):
        return self._native.sample_count

    def __repr__(self):
        return (f"<quarn.Profile {self._native.source!r}: {self.tile_count} tiles, "
                f"{self.sample_count} samples at {self.clock_hz} Hz>")


class Result:
    """The answer to one question.

    totals: a dict of the profile's totals and the number of matching samples.
    groups: a DataFrame, one row per group in the engine's order; 64-bit
        counts as uint64, a column per dimension (phase and epoch, physicalTile).
    samples: a DataFrame of the listed samples, longest first; metadata as a
        list of (name, value) pairs.
    to_dict(): everything, as json.loads reads the command's --format json.
    """

    def __init__(self, report):
        self._report = report

    @property
    def totals(self):
        return self._report.totals()

    @cached_property
    def groups(self):
        return _frame(self._report.group_columns())

    @cached_property
    def samples(self):
        return _frame(self._report.sample_columns())

    def to_dict(self):
        return self._report.to_dict()

    def __reduce__(self):
        # The dict holds every figure exactly, so the answer pickles as its dict.
        return (_result_from_dict, (self.to_dict(),))

    def __repr__(self):
        totals = self.totals
        return (f"<quarn.Result: {totals['matched_sample_count']} of {totals['sample_count']} "
                f"samples matched>")


class Partial:
    """A question answered over a run of consecutive tiles, to be merged with later runs.

    merge(later) takes in the partial of the tiles right after this one's (it
    is left empty) and returns this partial; finish() gives the Result of every
    tile merged so far, the same as quarn.query on all of them. A partial
    pickles through the engine's byte encoding, so it travels between processes.
    """

    __slots__ = ("_native",)

    def __init__(self, native):
        self._native = native

    def merge(self, later):
        if not isinstance(later, Partial):
            raise TypeError(f"merge() takes a quarn.Partial, not {type(later).__name__}")
        self._native.merge(later._native)
        return self

    def finish(self):
        return Result(self._native.finish())

    def to_bytes(self):
        return self._native.to_bytes()

    @classmethod
    def from_bytes(cls, data):
        """The partial that to_bytes encoded, from bytes or any contiguous buffer of them;
        ValueError names what is wrong with other bytes."""
        return cls(_native.Partial.from_bytes(data))

    def __reduce_ex__(self, protocol):
        data = self.to_bytes()
        if protocol >= 5:
            # A pickler that takes buffers out of band (Dask's does) sends the
            # bytes as they are, without copying them into its stream.
            data = pickle.PickleBuffer(data)
        return (Partial.from_bytes, (data,))


def load(path):
    """Reads a profile file whole; ProfileError if it is missing or invalid."""
    return Profile(_native.load(os.fsencode(path)))


def query(source, *, group_by="kernel", sort_by="phase-cycles", kind=None, kernel=None,
          operation_contains=None, tiles=None, phases=None, metadata=None, at=None,
          limit=None, sample_limit=0, jobs=None, from_=None, to=None, clip=False,
          percentiles=None, histogram=False, reverse=False):
    """Answers a question about a Profile, a profile file, or a list of files read as one.

    group_by: "kind", "kernel", "operation", "phase", "tile" or "meta:NAME" (the value of
        the step's first metadata entry NAME).
    sort_by: a figure, largest first: "samples", "tiles", "phases", "phase-cycles",
        "phase-ms", "work-cycles", "active-tiles", "mean", "p50", "p95", an asked
        percentile such as "p99.9", "max", "first", "last"; or "name", ascending.
    kind: "exchange" or "compute". kernel: the exact kernel ("" for none).
    operation_contains: a text within the operation.
    tiles, phases: numbers and ranges, as an iterable of ints, a range or "0-63,128".
    metadata: items "name", "name=value" or (name, value_or_None); all must hold.
    at: an instant of each tile's timeline, in cycles (an int) or "2.5us", "2ms".
    limit: at most this many groups. sample_limit: list this many longest samples.
    jobs: threads that read each file (default: the available cores).
    from_, to: a window of each tile's timeline, instants as at; clip: count only the
        part of each sample inside it. percentiles: such as [50, 99, 99.9], each group's
        extra percentiles. histogram: each group's durations in power-of-two buckets.
    reverse: the rows' final order turned round, before limit.
    """
    options = _options.build(**_options.given(locals()))
    if isinstance(source, Profile):
        return Result(_native.query_profile(source._native, options))
    return Result(_native.query_files(_paths(source), options))


class Balance:
    """The balance of a run: which tile held each phase occurrence and how long the rest waited.

    totals: a dict of the profile's totals, as Result.totals.
    run: a dict of the run's figures: tiles, occurrences, held_cycles, work_cycles,
        idle_cycles and balance.
    occurrences: a DataFrame, one row per (phase, epoch) in the asked order.
    holders: a DataFrame, one row per tile that held an occurrence.
    groups: a DataFrame of the holders' samples by group, the run's critical path.
    to_dict(): everything, as json.loads reads the command's balance --format json.
    """

    _LISTS = {
        "occurrences": (("phase", "uint32"), ("epoch", "uint32"), ("busy_tiles", "uint64"),
                        ("held_cycles", "uint64"), ("holder", "uint32"),
                        ("work_cycles", "uint64"), ("mean_cycles", "float64"),
                        ("balance", "float64"), ("idle_cycles", "uint64")),
        "holders": (("physical_tile", "uint32"), ("held_count", "uint64"),
                    ("held_cycles", "uint64")),
        "groups": (("name", "object"), ("dimensions", "object"), ("critical_cycles", "uint64"),
                   ("critical_samples", "uint64"), ("share", "float64")),
    }

    def __init__(self, values):
        self._values = values

    @property
    def totals(self):
        return {key: value for key, value in self._values.items()
                if key not in ("balance", *self._LISTS)}

    @property
    def run(self):
        return dict(self._values["balance"])

    def _list_frame(self, name):
        import numpy
        import pandas

        rows = self._values[name]
        return pandas.DataFrame({
            column: numpy.array([row[column] for row in rows], dtype=dtype)
            for column, dtype in self._LISTS[name]})

    @cached_property
    def occurrences(self):
        return self._list_frame("occurrences")

    @cached_property
    def holders(self):
        return self._list_frame("holders")

    @cached_property
    def groups(self):
        return self._list_frame("groups")

    def to_dict(self):
        return json.loads(json.dumps(self._values))

    def __reduce__(self):
        return (Balance, (self._values,))

    def __repr__(self):
        run = self._values["balance"]
        return (f"<quarn.Balance: {run['occurrences']} phase occurrences over {run['tiles']} "
                f"tiles, balance {run['balance']:.3f}>")


def balance(source, *, group_by="kernel", sort_by="idle", kind=None, kernel=None,
            operation_contains=None, tiles=None, phases=None, metadata=None, at=None,
            limit=None, jobs=None, from_=None, to=None, clip=False, reverse=False):
    """The Balance of a Profile, a profile file, or a list of files read as one.

    Every filter of query applies. group_by groups the holders' samples (the critical
    path); sort_by orders the occurrences: "idle" (idle cycles, largest first, the default),
    "held" (largest first), "balance" (smallest first) or "phase"; ties by phase then epoch.
    reverse turns the occurrences round before limit, which cuts each list.
    """
    keywords = dict(locals())
    order = keywords.pop("sort_by")
    source = keywords.pop("source")
    options = _options.build(**{key: value for key, value in keywords.items()})
    if isinstance(source, Profile):
        return Balance(json.loads(_native.balance_profile(source._native, options, _word(order))))
    return Balance(json.loads(_native.balance_files(_paths(source), options, _word(order))))


def _word(value):
    # Anything but a text fails the native lookup, which lists the choices.
    return value if isinstance(value, str) else repr(value)


def partial(source, *, group_by="kernel", sort_by="phase-cycles", kind=None, kernel=None,
            operation_contains=None, tiles=None, phases=None, metadata=None, at=None,
            limit=None, sample_limit=0, jobs=None, from_=None, to=None, clip=False,
            percentiles=None, histogram=False, reverse=False):
    """The Partial answer of a Profile, a file or a list of files; the options of query."""
    options = _options.build(**_options.given(locals()))
    if isinstance(source, Profile):
        return Partial(_native.partial_profile(source._native, options))
    return Partial(_native.partial_files(_paths(source), options))


def _paths(source):
    """A path or a list of paths, as the bytes the operating system takes."""
    if isinstance(source, (str, bytes, os.PathLike)):
        return [os.fsencode(source)]
    try:
        paths = [os.fsencode(path) for path in source]
    except TypeError:
        raise TypeError("source must be a quarn.Profile, a path or a list of paths, "
                        f"not {type(source).__name__}") from None
    if not paths:
        raise ValueError("source: the list of paths is empty; give one profile file or more")
    return paths


def _result_from_dict(values):
    return Result(_native.Report.from_dict(values))


def _frame(columns):
    import pandas

    return pandas.DataFrame(columns, copy=False)
