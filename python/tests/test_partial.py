"""Partials: parts of a profile merged in tile order, through pickles too."""

import pickle
import subprocess
import sys
import textwrap

import pytest

import quarn

OPTIONS = {"group_by": "phase", "sample_limit": 7, "metadata": ["block"]}


# The questions past the first answer travel in a partial's bytes too.
ASKING_MORE = {"group_by": "meta:layer", "from_": 20000, "to": "1ms", "clip": True,
               "percentiles": [0.001, 99.9], "histogram": True, "sort_by": "p99.9",
               "reverse": True, "sample_limit": 5}


@pytest.mark.parametrize("options", [OPTIONS, ASKING_MORE], ids=["plain", "asking more"])
def test_parts_merged_in_order_give_the_whole_answer(shards, options):
    OPTIONS = options  # noqa: N806 - the body reads the options of each case
    whole = quarn.query(shards, **OPTIONS).to_dict()
    first = quarn.partial(shards[0], **OPTIONS)
    rest = quarn.partial(shards[1:], **OPTIONS)
    assert first.merge(rest).finish().to_dict() == whole
    # The later partial is left empty, and the merged one can still take more.
    assert rest.finish().totals["tile_count"] == 0
    assert quarn.partial(quarn.load(shards[0]), **OPTIONS).merge(
        quarn.partial(shards[1], **OPTIONS)).merge(
        quarn.partial(shards[2], **OPTIONS)).finish().to_dict() == whole


def out_of_band(part):
    # As Dask pickles: the bytes travel beside the stream, as a buffer.
    buffers = []
    stream = pickle.dumps(part, protocol=5, buffer_callback=buffers.append)
    assert len(buffers) == 1 and len(stream) < 200
    return pickle.loads(stream, buffers=[memoryview(bytearray(buffer.raw())) for buffer in buffers])


@pytest.mark.parametrize("travel", [lambda part: pickle.loads(pickle.dumps(part)), out_of_band],
                         ids=["in the stream", "out of band"])
def test_partials_pickle_through_the_engines_bytes(shards, travel):
    parts = [quarn.partial(path, **OPTIONS) for path in shards]
    travelled = [travel(part) for part in parts]
    assert parts[0].to_bytes().startswith(b"QRNPART\n")
    merged = travelled[0].merge(travelled[1].merge(travelled[2]))
    assert merged.finish().to_dict() == quarn.query(shards, **OPTIONS).to_dict()


def test_merge_refuses_what_does_not_follow(shards):
    part = quarn.partial(shards[0])
    with pytest.raises(ValueError, match="cannot merge itself"):
        part.merge(part)
    with pytest.raises(ValueError, match="different queries"):
        part.merge(quarn.partial(shards[1], group_by="kind"))
    with pytest.raises(TypeError):
        part.merge(shards[1])


def test_bytes_not_from_a_partial_are_refused(shards):
    encoded = quarn.partial(shards[0], sample_limit=2).to_bytes()
    for damaged in (b"", b"QRNPART\n", encoded[:-1], encoded[:40] + b"\xff" + encoded[41:]):
        with pytest.raises(ValueError):
            quarn.Partial.from_bytes(damaged)
    with pytest.raises(ValueError, match="not a run of bytes"):
        quarn.Partial.from_bytes(memoryview(encoded)[::2])


def test_wide_ranges_travel_as_ranges(shards):
    # Partials see a run of tiles only; a range keeps its meaning in each, and
    # one question written two ways merges.
    wide = {"tiles": range(2, 2**20), "phases": "5-4294967295", "sample_limit": 3}
    whole = quarn.query(shards, **wide)
    assert 0 < whole.totals["matched_sample_count"] < quarn.query(shards).totals["matched_sample_count"]
    first = pickle.loads(pickle.dumps(quarn.partial(quarn.load(shards[0]), **wide)))
    rest = quarn.partial(shards[1:], **dict(wide, tiles=["2-9", "8-1048575", 4]))
    assert first.merge(rest).finish().to_dict() == whole.to_dict()


def test_reading_releases_the_gil(tmp_path, generated):
    # The profile comes through a FIFO that a Python thread of the same process
    # writes: the read can only end if the GIL is free while the file is read.
    # In a child process, so that a held GIL fails by timeout instead of hanging.
    script = textwrap.dedent(f"""
        import os, threading, quarn
        fifo = {str(tmp_path / "profile.fifo")!r}
        os.mkfifo(fifo)
        def write():
            with open({generated!r}, "rb") as source, open(fifo, "wb") as sink:
                sink.write(source.read())
        for read in (lambda: quarn.query(fifo, jobs=1).totals["sample_count"],
                     lambda: quarn.load(fifo).sample_count):
            writer = threading.Thread(target=write)
            writer.start()
            print(read())
            writer.join()
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["10000", "10000"]
