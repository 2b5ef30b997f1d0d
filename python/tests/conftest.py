"""Fixtures shared by the Python package's tests: the package and the command
of one build (QUARN_BUILD_DIR, by default build/release), and small profiles."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUARN_BUILD_DIR", ROOT / "build" / "release"))
COMMAND = BUILD / "tools" / "quarn-profile" / "quarn-profile"
EXAMPLES = ROOT / "examples"

# The package of the build, unless PYTHONPATH already gives one (an
# installed one); Dask's worker processes find it through PYTHONPATH too.
try:
    import quarn  # noqa: F401
except ImportError:
    sys.path.insert(0, str(BUILD / "python"))
    import quarn  # noqa: F401
_package_dir = str(Path(quarn.__file__).resolve().parents[1])
os.environ["PYTHONPATH"] = os.pathsep.join(
    [_package_dir] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])


def run_command(*arguments):
    """Runs quarn-profile; returns (exit status, standard output, standard error)."""
    done = subprocess.run([str(COMMAND), *map(str, arguments)], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def command_json(sources, arguments):
    """json.loads of the command's --format json answer for the same question."""
    status, out, err = run_command("query", *sources, *arguments, "--format", "json")
    assert status == 0, err
    return json.loads(out)


def command_error(sources, arguments):
    """The command's message for a failing query, without its "quarn-profile: error: " prefix
    and without the line that points at the command's help, which the package has not."""
    status, out, err = run_command("query", *sources, *arguments)
    assert status == 2 and out == "", err
    prefix = "quarn-profile: error: "
    assert err.startswith(prefix), err
    message = err[len(prefix):].rstrip("\n")
    help_line = "\nRun 'quarn-profile query --help' for usage."
    return message[:-len(help_line)] if message.endswith(help_line) else message


@pytest.fixture(scope="session")
def generated():
    return str(EXAMPLES / "generated.json")


@pytest.fixture(scope="session")
def shards(tmp_path_factory):
    """Three small generated profiles, to read as one."""
    folder = tmp_path_factory.mktemp("shards")
    paths = []
    for seed in (1, 2, 3):
        path = folder / f"shard{seed}.json"
        status, _, err = run_command("generate", "--tiles", 3, "--samples-per-tile", 120,
                                     "--seed", seed, "-o", path)
        assert status == 0, err
        paths.append(str(path))
    return paths


@pytest.fixture(scope="session")
def compact(tmp_path_factory):
    """A generated compact profile of several chunks (65,536 samples each)."""
    path = tmp_path_factory.mktemp("compact") / "run.qprof"
    status, _, err = run_command("generate", "--tiles", 48, "--samples-per-tile", 3000,
                                 "--seed", 4, "-o", path)
    assert status == 0, err
    return str(path)
