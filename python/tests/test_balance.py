"""quarn.balance gives the command's balance answer, value for value, and frames it."""

import json
import pickle

import numpy
import pytest

import quarn
from conftest import run_command

# Each question as keyword options and as the command's flags.
QUESTIONS = [
    ({}, []),
    ({"group_by": "operation", "sort_by": "held", "limit": 4},
     ["--group-by", "operation", "--sort-by", "held", "--limit", "4"]),
    ({"kind": "compute", "sort_by": "balance", "reverse": True, "group_by": "tile"},
     ["--kind", "compute", "--sort-by", "balance", "--reverse", "--group-by", "tile"]),
    ({"tiles": range(0, 5), "from_": "0.5ms", "to": 2000000, "clip": True, "sort_by": "phase"},
     ["--tile", "0-4", "--from", "0.5ms", "--to", "2000000", "--clip", "--sort-by", "phase"]),
    ({"group_by": "meta:layer", "phases": "0-9"}, ["--group-by", "meta:layer", "--phase", "0-9"]),
]


def command_balance(sources, arguments):
    status, out, err = run_command("balance", *sources, *arguments, "--format", "json")
    assert status == 0, err
    return json.loads(out)


@pytest.mark.parametrize("options, flags", QUESTIONS)
def test_the_command_answer_from_files_and_from_a_loaded_profile(generated, options, flags):
    expected = command_balance([generated], flags)
    assert quarn.balance(generated, **options).to_dict() == expected
    assert quarn.balance(quarn.load(generated), **options).to_dict() == expected


def test_several_files_read_as_one(shards):
    assert quarn.balance(shards, jobs=2).to_dict() == command_balance(shards, ["--jobs", "2"])


def test_totals_run_and_three_frames(compact):
    answer = quarn.balance(compact, group_by="phase")
    expected = command_balance([compact], ["--group-by", "phase"])
    assert answer.totals["matched_sample_count"] == expected["matched_sample_count"]
    assert answer.run == expected["balance"]
    occurrences = answer.occurrences
    assert list(occurrences.columns) == list(expected["occurrences"][0])
    assert occurrences["idle_cycles"].dtype == numpy.uint64
    assert occurrences["idle_cycles"].tolist() == [row["idle_cycles"] for row in expected["occurrences"]]
    assert occurrences["balance"].tolist() == [row["balance"] for row in expected["occurrences"]]
    assert answer.holders["physical_tile"].tolist() == [
        row["physical_tile"] for row in expected["holders"]]
    assert answer.groups["name"].tolist() == [row["name"] for row in expected["groups"]]
    assert answer.groups["share"].sum() == pytest.approx(1.0)
    assert pickle.loads(pickle.dumps(answer)).to_dict() == expected


def test_bad_values_are_the_commands_messages(generated):
    with pytest.raises(ValueError, match="'idel' is not one of the choices.*did you mean 'idle'"):
        quarn.balance(generated, sort_by="idel")
    with pytest.raises(ValueError, match="limit"):
        quarn.balance(generated, limit=-1)
