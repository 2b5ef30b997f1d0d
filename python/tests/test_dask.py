"""quarn.dask.query on a real cluster of two worker processes."""

import pytest

import quarn
import quarn.dask

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


@pytest.mark.parametrize("options", [
    {},
    {"group_by": "phase", "kind": "exchange", "sample_limit": 9},
    {"group_by": "tile", "at": "1ms", "metadata": [("dtype", "f16")], "sample_limit": 3},
    {"group_by": "phase", "tiles": "3-4294967295", "phases": [0, "20-4294967295"]},
    {"group_by": "meta:block", "from_": "0.2ms", "to": "1ms", "clip": True,
     "percentiles": [50, 99.9], "histogram": True, "sort_by": "p99.9", "reverse": True,
     "sample_limit": 4},
])
def test_answers_equal_one_process(client, shards, generated, options):
    # Four files: two leaves per merge; five: one carried to the next level.
    for files in (shards + [generated], shards + [generated, shards[0]]):
        answer = quarn.dask.query(files, client=client, **options)
        assert answer.to_dict() == quarn.query(files, **options).to_dict()


def test_compact_files_are_cut_into_runs_of_chunks(client, compact, generated):
    chunks = quarn._native.compact_chunks(compact.encode())
    assert len(chunks) >= 3
    pieces = quarn.dask._pieces([generated, compact], {}, client, 2)
    assert pieces[0] == (generated, None)
    runs = [chunk_run for path, chunk_run in pieces[1:]]
    assert len(runs) >= 2 and runs[0][0] == 0 and runs[-1][1] == len(chunks)
    assert all(earlier[1] == later[0] for earlier, later in zip(runs, runs[1:]))
    for files, options in (([compact], {}),
                           ([generated, compact, generated],
                            {"group_by": "phase", "sample_limit": 5, "kernel": "add_f32"})):
        answer = quarn.dask.query(files, client=client, **options)
        assert answer.to_dict() == quarn.query(files, **options).to_dict()


def test_files_stay_on_their_workers(client, shards):
    first, second = sorted(client.scheduler_info()["workers"])
    placed = {shards[0]: first, shards[1]: [second], shards[2]: first}
    answer = quarn.dask.query(shards, client=client, workers=placed, group_by="kind")
    assert answer.to_dict() == quarn.query(shards, group_by="kind").to_dict()


def test_current_client_is_the_default(client, shards):
    assert quarn.dask.query(shards[:1]).totals == quarn.query(shards[:1]).totals


def test_faults_come_back_as_they_would_in_one_process(client, shards, tmp_path):
    with pytest.raises(ValueError, match="^group_by: 'colour'"):
        quarn.dask.query(shards, client=client, group_by="colour")
    with pytest.raises(quarn.ProfileError, match="missing.json: cannot open"):
        quarn.dask.query(shards + [str(tmp_path / "missing.json")], client=client)
    other = tmp_path / "other-clock.json"
    other.write_text('{"clock_hz": 1000, "tiles": []}')
    mixed = shards[:1] + [str(other)]
    with pytest.raises(quarn.ProfileError) as raised:
        quarn.dask.query(mixed, client=client)
    with pytest.raises(quarn.ProfileError) as alone:
        quarn.query(mixed)
    assert str(raised.value) == str(alone.value)


@pytest.mark.parametrize("options", [
    {},
    {"group_by": "tile", "sort_by": "held", "kind": "compute", "limit": 5},
    {"group_by": "phase", "from_": "0.2ms", "to": "1ms", "clip": True, "reverse": True},
])
def test_balance_equals_one_process(client, shards, generated, compact, options):
    # A file twice: its tiles' busy cycles add up across the parts, as in one process.
    files = shards + [compact, generated, shards[0]]
    answer = quarn.dask.balance(files, client=client, **options)
    assert answer.to_dict() == quarn.balance(files, **options).to_dict()
