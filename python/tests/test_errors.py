"""Faults: an unknown option, a bad value, a bad profile, each as the command words it."""

import pytest

import quarn
import quarn.dask
from conftest import command_error

# A bad value, as a keyword and as the command's flag: the messages are the
# command's, naming the keyword instead of the flag.
BAD_VALUES = [
    ("group_by", "colour", "--group-by"),
    ("sort_by", "fastest", "--sort-by"),
    ("kind", "both", "--kind"),
    ("tiles", "5-2", "--tile"),
    ("tiles", "0,,3", "--tile"),
    ("phases", "4294967296", "--phase"),
    ("at", "2 ms", "--at"),
    ("at", "1.5h", "--at"),
    ("limit", "-1", "--limit"),
    ("sample_limit", "18446744073709551616", "--samples"),
    ("jobs", "0", "--jobs"),
    ("group_by", "meta:", "--group-by"),
    ("percentiles", "0", "--percentiles"),
    ("percentiles", "100.5", "--percentiles"),
    ("percentiles", "99.9999", "--percentiles"),
    ("to", "3 parsecs", "--to"),
]


@pytest.mark.parametrize("option, value, flag", BAD_VALUES)
def test_bad_value_names_the_option_as_the_command_does(generated, option, value, flag):
    expected = command_error([generated], [flag, value]).replace(flag, option, 1)
    with pytest.raises(ValueError) as raised:
        quarn.query(generated, **{option: value})
    assert str(raised.value) == expected


@pytest.mark.parametrize("options, message", [
    ({"limit": -1}, "limit: '-1' is not a whole number"),
    ({"limit": 2.0}, "limit: 2.0 is not a whole number"),
    ({"sample_limit": True}, "sample_limit: True is not a whole number"),
    ({"tiles": []}, "tiles: the list is empty"),
    ({"phases": [1, -2]}, "phases: '-2' is not a list of numbers"),
    ({"tiles": 3}, "tiles: 3 is neither numbers and ranges"),
    ({"at": 0.5}, "at: 0.5 is neither a cycle count"),
    ({"kernel": 7}, "kernel: 7 is not a text"),
    ({"kind": None, "group_by": None}, "group_by: 'None' is not one of the choices"),
    ({"metadata": [("layer", 3)]}, "metadata: ('layer', 3) is not 'name', 'name=value'"),
    ({"clip": True}, "clip needs a window: give from_ or to"),
    ({"sort_by": "p99"}, "sort_by: 'p99' is not an asked percentile; none are asked for "
                         "(add them with percentiles)"),
    ({"clip": 1, "to": 5}, "clip: 1 is neither True nor False"),
    ({"from_": 9, "to": 3}, "from_ 9 and to 3: the window's start must come before its end"),
    ({"percentiles": [50, None]}, "percentiles: None is not a percentage"),
    ({"percentiles": list(range(1, 10))}, "percentiles: '1,2,3,4,5,6,7,8,9' asks for 9"),
])
def test_values_of_the_wrong_type_are_bad_values(generated, options, message):
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        quarn.query(generated, **options)


def test_unknown_option_is_a_type_error(generated):
    for call in (quarn.query, quarn.partial, quarn.dask.query):
        with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
            call(generated, colour="red")


def test_time_needs_a_clock_rate(tmp_path):
    path = tmp_path / "no-clock.json"
    path.write_text('{"clock_hz": 0, "tiles": []}')
    with pytest.raises(ValueError) as raised:
        quarn.query(quarn.load(path), at="2ms")
    assert str(raised.value) == command_error([path], ["--at", "2ms"]).replace("--at", "at", 1)
    assert quarn.query(str(path), at=5).totals["at_offset"] == 5


@pytest.fixture(scope="module")
def bad_profiles(tmp_path_factory, generated):
    folder = tmp_path_factory.mktemp("bad")
    malformed = folder / "malformed.json"
    malformed.write_text('{"clock_hz": 1000, "tiles": [{"physical_tile": 1, "samples": [}]}')
    damaged = folder / "damaged.json"
    with open(generated, "rb") as whole:
        damaged.write_bytes(whole.read()[:50000])
    wrong = folder / "wrong.json"
    wrong.write_text('{"clock_hz": -1, "tiles": []}')
    return [str(folder / "missing.json"), str(malformed), str(damaged), str(wrong), str(folder)]


def test_bad_profile_is_a_profile_error_with_the_commands_message(bad_profiles):
    assert issubclass(quarn.ProfileError, ValueError)
    for path in bad_profiles:
        expected = command_error([path], [])
        for read in (quarn.load, quarn.query, quarn.partial):
            with pytest.raises(quarn.ProfileError) as raised:
                read(path)
            assert str(raised.value) == expected


def test_files_read_as_one_share_a_clock_rate(tmp_path, shards):
    other = tmp_path / "other-clock.json"
    other.write_text('{"clock_hz": 1000, "tiles": []}')
    sources = [shards[0], str(other)]
    with pytest.raises(quarn.ProfileError) as raised:
        quarn.query(sources)
    assert str(raised.value) == command_error(sources, [])
    assert "1000 Hz" in str(raised.value)


def test_source_must_be_profiles(generated):
    with pytest.raises(ValueError, match="empty"):
        quarn.query([])
    with pytest.raises(TypeError, match="source must be"):
        quarn.query(42)
