"""A loaded profile as frames (Profile.to_pandas, Profile.metadata_frame), and its
answers, which the engine gives from the profile's columns."""

import json

import numpy
import pandas
import pytest

import quarn
from conftest import EXAMPLES, command_json, run_command

WRAP = 2**32

# Counters about to wrap on tile 7 (an end past the wrap, then starts after it), an
# empty tile, steps without a kernel, shared, repeated-name and empty metadata lists,
# and texts beyond ASCII.
SMALL = {"clock_hz": 1000000000, "tiles": [
    {"physical_tile": 7, "samples": [
        {"step": {"phase": 3, "epoch": 1, "operation": "L0/attn", "kind": "compute",
                  "kernel": "add", "metadata": [{"name": "layer", "value": "3"},
                                                {"name": "dtype", "value": "i8"}]},
         "start_cycle": WRAP - 100, "end_cycle": 20},
        {"step": {"phase": 3, "epoch": 1, "operation": "L0/attn/xchg", "kind": "exchange",
                  "kernel": "", "metadata": []},
         "start_cycle": 30, "end_cycle": 90},
        {"step": {"phase": 4, "epoch": 1, "operation": "mélange → ü", "kind": "compute",
                  "kernel": "add", "metadata": [{"name": "tag", "value": "a"},
                                                {"name": "tag"}]},
         "start_cycle": 95, "end_cycle": 95}]},
    {"physical_tile": 2, "samples": []},
    {"physical_tile": 0, "samples": [
        {"step": {"phase": 4294967295, "epoch": 4294967295, "operation": "L0/attn",
                  "kind": "exchange", "kernel": "ядро",
                  "metadata": [{"name": "layer", "value": "3"}, {"name": "dtype", "value": "i8"}]},
         "start_cycle": 500, "end_cycle": 400}]},
    {"physical_tile": 4294967295, "samples": []}]}

NUMBER_COLUMNS = ["tile", "offset", "duration", "phase", "epoch", "metadata"]
COLUMNS = ["tile", "offset", "duration", "phase", "epoch", "kind", "operation", "kernel",
           "metadata"]


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    """The small profile as JSON and, converted by the command, in the compact form."""
    folder = tmp_path_factory.mktemp("frames")
    path = folder / "small.json"
    path.write_text(json.dumps(SMALL, ensure_ascii=False), encoding="utf-8")
    compact = folder / "small.qprof"
    status, _, err = run_command("convert", path, "-o", compact)
    assert status == 0, err
    return str(path), str(compact)


def profile_rows(document):
    """The profile file's samples as rows of the sample frame, worked out here."""
    rows = []
    for tile in document["tiles"]:
        samples = tile["samples"]
        for sample in samples:
            step = sample["step"]
            rows.append({
                "tile": tile["physical_tile"],
                "offset": (sample["start_cycle"] - samples[0]["start_cycle"]) % WRAP,
                "duration": (sample["end_cycle"] - sample["start_cycle"]) % WRAP,
                "phase": step.get("phase", 0), "epoch": step.get("epoch", 0),
                "kind": step["kind"], "operation": step.get("operation", ""),
                "kernel": step.get("kernel", ""),
                "metadata": [(entry["name"], entry.get("value", ""))
                             for entry in step.get("metadata", [])],
            })
    return rows


def frame_rows(profile):
    """The sample frame's rows, each metadata list number replaced by its (name, value) pairs."""
    lists = {}
    for entry in profile.metadata_frame().itertuples(index=False):
        lists.setdefault(entry.list, []).append((entry.name, entry.value))
    rows = profile.to_pandas().to_dict("records")
    for row in rows:
        row["metadata"] = lists.get(row["metadata"], [])
    return rows


def test_frame_holds_the_profiles_samples_in_order(small):
    path, compact = small
    expected = profile_rows(SMALL)
    assert frame_rows(quarn.load(path)) == expected
    assert frame_rows(quarn.load(compact)) == expected
    # The spot values the wrap gives, spelled out.
    frame = quarn.load(path).to_pandas()
    assert frame["offset"].tolist() == [0, 130, 195, 0]
    assert frame["duration"].tolist() == [120, 60, 0, WRAP - 100]


@pytest.mark.parametrize("name", ["generated.json", "counter-wrap.json", "parallel-kernels.json"])
def test_frame_equals_the_commands_listing_of_every_sample(name):
    # The command lists the longest samples first, ties in profile order: a stable sort.
    path = str(EXAMPLES / name)
    profile = quarn.load(path)
    listed = command_json([path], ["--samples", str(profile.sample_count)])["samples"]
    rows = frame_rows(profile)
    rows = [rows[index] for index in numpy.argsort(
        -numpy.array([row["duration"] for row in rows], dtype=numpy.int64), kind="stable")]
    for row, sample in zip(rows, listed):
        sample["tile"] = sample.pop("physical_tile")
        sample["metadata"] = [(entry["name"], entry["value"]) for entry in sample["metadata"]]
    assert rows == listed


def test_frame_types_and_categories(small):
    document = json.loads(EXAMPLES.joinpath("generated.json").read_text())
    profile = quarn.load(str(EXAMPLES / "generated.json"))
    frame = profile.to_pandas()
    assert list(frame.columns) == COLUMNS
    assert len(frame) == profile.sample_count
    assert all(frame[name].dtype == numpy.uint32 for name in NUMBER_COLUMNS)
    assert list(frame["kind"].cat.categories) == ["exchange", "compute"]
    for name in ("operation", "kernel"):
        texts = {sample["step"][name] for tile in document["tiles"] for sample in tile["samples"]}
        assert list(frame[name].cat.categories) == sorted(texts)
    lists = profile.metadata_frame()
    assert list(lists.columns) == ["list", "name", "value"]
    assert lists["list"].dtype == numpy.uint32
    assert lists["list"].is_monotonic_increasing and 0 not in set(lists["list"])
    assert set(frame["metadata"]) <= set(lists["list"]) | {0}


def test_each_text_column_has_its_own_texts_as_categories(small):
    # A column's categories are exactly the texts it holds, sorted as Python sorts str (texts
    # beyond ASCII by code point), whether the file is JSON or compact: no operation among the
    # kernels, no metadata text, and no category that counts zero.
    for path in small:
        frame = quarn.load(path).to_pandas()
        assert list(frame["operation"].cat.categories) == [
            "L0/attn", "L0/attn/xchg", "mélange → ü"]
        assert list(frame["kernel"].cat.categories) == ["", "add", "ядро"]
        assert frame["kernel"].tolist() == ["add", "", "add", "ядро"]
        assert frame["operation"].tolist() == ["L0/attn", "L0/attn/xchg", "mélange → ü", "L0/attn"]
        assert (frame["kernel"].value_counts() > 0).all()


def test_kernels_past_what_8_bit_codes_number(tmp_path):
    path = tmp_path / "many.json"
    kernels = [f"kernel {number}" for number in range(300)]
    path.write_text(json.dumps({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [
        {"step": {"phase": 0, "kind": "compute", "kernel": kernel},
         "start_cycle": number, "end_cycle": number}
        for number, kernel in enumerate(kernels)]}]}))
    frame = quarn.load(str(path)).to_pandas()
    assert frame["kernel"].tolist() == kernels


@pytest.mark.parametrize("tiles", [[], [{"physical_tile": 3, "samples": []}]])
def test_profile_without_samples_gives_empty_frames(tmp_path, tiles):
    path = tmp_path / "empty.json"
    path.write_text(json.dumps({"clock_hz": 0, "tiles": tiles}))
    profile = quarn.load(str(path))
    frame = profile.to_pandas()
    assert frame.empty and list(frame.columns) == COLUMNS
    assert all(frame[name].dtype == numpy.uint32 for name in NUMBER_COLUMNS)
    assert list(frame["kernel"].cat.categories) == []
    assert profile.metadata_frame().empty


def test_grouped_frame_gives_the_engines_work_cycles(generated):
    profile = quarn.load(generated)
    frame = profile.to_pandas()
    work = frame.groupby("kernel", observed=True)["duration"].sum()
    groups = quarn.query(profile).groups.set_index("name")["work_cycles"]
    assert work.rename({"": "(no kernel)"}).to_dict() == groups.to_dict()


# Ranges too wide to spell out, resolved against the tiles and phases present; the command
# resolves them in its own code.
WIDE = {"tiles": range(1, 2**32), "phases": "1-4294967295", "group_by": "tile"}
WIDE_FLAGS = ["--tile", "1-4294967295", "--phase", "1-4294967295", "--group-by", "tile"]

# Questions asked of a loaded profile, which the engine answers from its columns, and of
# its file, read by quarn.query.
QUESTIONS = [
    {},
    {"group_by": "tile", "sample_limit": 10},
    {"group_by": "phase", "sort_by": "maximum-cycles", "sample_limit": 3},
    {"group_by": "operation", "kernel": "", "metadata": ["layer=3"]},
    {"group_by": "kind", "at": 100, "sample_limit": 2},
    {"tiles": [0, 7], "phases": "3-4", "sample_limit": 5},
    WIDE,
]


@pytest.mark.parametrize("options", QUESTIONS)
def test_loaded_profile_answers_as_its_file(small, compact, options):
    for path in (*small, compact):
        expected = quarn.query(path, **options).to_dict()
        loaded = quarn.load(path)
        assert quarn.query(loaded, **options).to_dict() == expected
        if options is WIDE:  # which a partial refuses
            assert expected == command_json([path], WIDE_FLAGS)
        else:
            assert quarn.partial(loaded, **options).finish().to_dict() == expected
