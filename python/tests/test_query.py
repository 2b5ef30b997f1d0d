"""quarn.query gives the command's answer, value for value, and frames it."""

import inspect

import numpy
import pytest

import quarn
from conftest import command_json

# Each question as keyword options and as the command's flags.
QUESTIONS = [
    ({}, []),
    ({"group_by": "kind", "sample_limit": 5}, ["--group-by", "kind", "--samples", "5"]),
    ({"group_by": "operation", "sort_by": "work-cycles", "limit": 7},
     ["--group-by", "operation", "--sort-by", "work-cycles", "--limit", "7"]),
    ({"group_by": "phase", "kind": "exchange", "sort_by": "maximum-cycles", "limit": 3},
     ["--group-by", "phase", "--kind", "exchange", "--sort-by", "maximum-cycles", "--limit", "3"]),
    ({"group_by": "tile", "sort_by": "samples", "tiles": [0, 3, 5]},
     ["--group-by", "tile", "--sort-by", "samples", "--tile", "0,3,5"]),
    ({"sort_by": "name", "tiles": range(2, 9), "phases": "0-9,40", "sample_limit": 4},
     ["--sort-by", "name", "--tile", "2-8", "--phase", "0-9,40", "--samples", "4"]),
    ({"at": "2ms", "group_by": "kind", "sample_limit": 3},
     ["--at", "2ms", "--group-by", "kind", "--samples", "3"]),
    ({"at": 1500000, "sample_limit": 2}, ["--at", "1500000", "--samples", "2"]),
    ({"at": "0.75ms", "kernel": "add_v4"}, ["--at", "0.75ms", "--kernel", "add_v4"]),
    ({"kernel": "", "group_by": "operation"}, ["--kernel", "", "--group-by", "operation"]),
    ({"operation_contains": "attn", "metadata": ["layer=3", ("dtype", None)], "sample_limit": 10},
     ["--operation-contains", "attn", "--meta", "layer=3", "--meta", "dtype", "--samples", "10"]),
    ({"metadata": "block=12", "group_by": "tile"}, ["--meta", "block=12", "--group-by", "tile"]),
    # Wider than can be spelled out: ranges, streamed as every other filter.
    ({"tiles": range(4, 2**32), "phases": ["30-4294967295"], "group_by": "phase"},
     ["--tile", "4-4294967295", "--phase", "30-4294967295", "--group-by", "phase"]),
    ({"kernel": "no such kernel", "sample_limit": 3}, ["--kernel", "no such kernel", "--samples", "3"]),
    # A window, clipped or not, metadata groups, asked percentiles and the histogram.
    ({"from_": "0.5ms", "to": 2000000, "clip": True, "sample_limit": 4, "histogram": True},
     ["--from", "0.5ms", "--to", "2000000", "--clip", "--samples", "4", "--histogram"]),
    ({"group_by": "meta:layer", "percentiles": [50, 99.9, 0.001, 100], "sort_by": "p99.9"},
     ["--group-by", "meta:layer", "--percentiles", "50,99.9,0.001,100", "--sort-by", "p99.9"]),
    ({"from_": 1000, "group_by": "phase", "sort_by": "mean", "reverse": True, "limit": 5},
     ["--from", "1000", "--group-by", "phase", "--sort-by", "mean", "--reverse", "--limit", "5"]),
]


@pytest.fixture(scope="module")
def loaded(generated):
    return quarn.load(generated)


@pytest.mark.parametrize("options, flags", QUESTIONS)
def test_answers_equal_the_commands_json(generated, loaded, options, flags):
    expected = command_json([generated], flags)
    assert quarn.query(loaded, **options).to_dict() == expected
    assert quarn.query(generated, jobs=2, **options).to_dict() == expected


@pytest.mark.parametrize("options, flags", [QUESTIONS[0], QUESTIONS[1], QUESTIONS[3], QUESTIONS[12]])
def test_several_files_read_as_one(shards, options, flags):
    assert quarn.query(shards, **options).to_dict() == command_json(shards, flags)


def test_profile_records(loaded):
    assert (loaded.clock_hz, loaded.tile_count, loaded.sample_count) == (1330000000, 16, 10000)


def test_groups_frame_holds_every_figure_with_its_type(loaded):
    result = quarn.query(loaded, group_by="phase", limit=20)
    frame = result.groups
    assert list(frame.columns) == [
        "name", "epoch", "phase", "sample_count", "tile_count", "phase_count", "phase_cycles",
        "phase_ms", "work_cycles", "average_active_tiles", "mean_cycles", "p50_cycles",
        "p95_cycles", "maximum_cycles", "first_offset", "last_offset"]
    assert frame["work_cycles"].dtype == numpy.uint64
    assert frame["p95_cycles"].dtype == numpy.uint32
    assert frame["phase_ms"].dtype == numpy.float64
    rows = result.to_dict()["groups"]
    assert len(frame) == len(rows) == 20
    for (_, row), expected in zip(frame.iterrows(), rows):
        dimensions = expected.pop("dimensions")
        assert {"epoch": str(row["epoch"]), "phase": str(row["phase"])} == dimensions
        assert {key: row[key] for key in expected} == expected


def test_groups_frame_holds_the_asked_percentiles_and_histogram(loaded):
    result = quarn.query(loaded, group_by="meta:layer", percentiles=[99, 99.9], histogram=True)
    frame = result.groups
    assert list(frame.columns)[-3:] == ["p99", "p99.9", "histogram"]
    assert frame["p99.9"].dtype == numpy.uint32
    for (_, row), expected in zip(frame.iterrows(), result.to_dict()["groups"]):
        assert [row["p99"], row["p99.9"]] == [entry["cycles"] for entry in expected["percentiles"]]
        assert row["histogram"] == expected["histogram"]
        assert sum(count for _, count in row["histogram"]) == row["sample_count"]


def test_samples_frame_lists_metadata_as_pairs(loaded):
    result = quarn.query(loaded, sample_limit=6)
    frame = result.samples
    listed = result.to_dict()["samples"]
    assert len(frame) == 6
    assert frame["offset"].dtype == numpy.uint64
    for (_, row), expected in zip(frame.iterrows(), listed):
        assert row["metadata"] == [(entry["name"], entry["value"]) for entry in expected.pop("metadata")]
        assert {key: row[key] for key in expected} == expected


def test_result_pickles_with_every_figure(loaded):
    import pickle

    result = quarn.query(loaded, group_by="phase", at="3ms", sample_limit=4)
    travelled = pickle.loads(pickle.dumps(result))
    assert travelled.to_dict() == result.to_dict()
    assert travelled.groups.equals(result.groups)
    assert all(travelled.samples["metadata"] == result.samples["metadata"])


def test_empty_answer_keeps_its_columns(loaded):
    result = quarn.query(loaded, kernel="no such kernel")
    assert result.groups.empty and result.samples.empty
    assert result.groups["sample_count"].dtype == numpy.uint64
    assert "duration" in result.samples.columns
    assert result.totals["matched_sample_count"] == 0


def test_largest_counts_keep_every_digit(tmp_path):
    # 2^64 - 1 Hz and a sample ending past the 32-bit wrap: exact in totals and frames.
    path = tmp_path / "fast.json"
    path.write_text('{"clock_hz": 18446744073709551615, "tiles": [{"physical_tile": 4294967295, '
                    '"samples": [{"step": {"phase": 4294967295, "epoch": 4294967295, '
                    '"kind": "compute"}, "start_cycle": 4294967295, "end_cycle": 4294967294}]}]}')
    result = quarn.query(str(path), group_by="tile", at=4294967294, sample_limit=1)
    assert result.totals["clock_hz"] == 2**64 - 1
    assert result.totals["at_offset"] == 4294967294
    assert result.groups["physicalTile"].tolist() == [4294967295]
    assert result.groups["maximum_cycles"].tolist() == [4294967295]
    assert result.samples["epoch"].tolist() == [4294967295]
    assert result.to_dict() == command_json([path], ["--group-by", "tile", "--at", "4294967294",
                                                     "--samples", "1"])


@pytest.mark.parametrize("function", [quarn.query, quarn.partial])
def test_signature_holds_every_keyword_with_its_default(function):
    # The signatures are written out for help(); the keywords and defaults come
    # from the native description of the options, which they must match.
    parameters = inspect.signature(function).parameters
    keywords = {name: parameter.default for name, parameter in parameters.items()
                if parameter.kind is inspect.Parameter.KEYWORD_ONLY}
    assert keywords == quarn._options.DEFAULTS
