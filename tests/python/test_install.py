"""`pip install` of the package as a user installs it: the wheel of the test command's own build
installed into a new virtual environment. The wheel carries the type stubs and `py.typed`, and a
first library script, run from outside the repository, type-checks with mypy and runs.

The wheel is made by pip from the repository with the build folder and options of the last
`scripts/setup.sh` (its build folder, testing on, its warning flags), so that CMake finds that
build up to date and the package is compiled once per test run. An isolated build compiles
everything again under a temporary copy of its build requirements; that it has what it needs
is checked on `pyproject.toml` below."""

import os
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import pellar_navlet

ROOT = Path(__file__).resolve().parents[2]

FIRST_SCRIPT = """\
import pandas as pd

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

table = pd.DataFrame({
    "tenure": [1.0, 5.0, None, 12.0, 3.0, 8.0],
    "charges": [70.0, 45.5, 52.0, None, 66.0, 49.0],
    "churned": [1, 0, 0, 0, 1, 0],
})
project = open_project("first steps")
snapshot = project.snapshots.create(
    name="first", dataset=SimpleDatasetBuilder.dataset(features=table, label="churned"), model=None)
segments, issues, aggregates = snapshot.scan_missing_data()
print(f"{len(segments)} segments, {len(issues)} issues, {len(aggregates)} aggregates")
"""

# Misuses that only the stubs' types reveal, with mypy's message for each.
MISUSES = [
    ('open_project("p").snapshots.creat(name="s", dataset=None, model=None)',
     '"SnapshotManager" has no attribute "creat"'),
    ('segments, issues = open_project("p").snapshots.create(name="s", dataset=None, model=None).scan_outliers()',
     "Too many values to unpack (2 expected, 3 provided)"),
]

# pandas ships no type information of its own: its names are Any to the user's checker.
MYPY_CONFIG = "[mypy]\n\n[mypy-pandas.*]\nignore_missing_imports = True\n"


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def last_build_option(name, default):
    """An option of the last `scripts/setup.sh` build, as its CMake cache holds it."""
    cache = ROOT / "build" / "release" / "CMakeCache.txt"
    lines = cache.read_text().splitlines() if cache.is_file() else []
    return next((line.partition("=")[2] for line in lines if line.startswith(f"{name}:")), default)


def build_environment():
    """The caller's environment for pip, with ccache's base directory at the repository."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_NO_BUILD_ISOLATION")}
    env.update(CCACHE_BASEDIR=str(ROOT), CCACHE_NOHASHDIR="true")
    return env


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(python, the package's folder in site-packages, a mypy cache folder) of a new virtual
    environment that the wheel of the test command's build was installed into."""
    folder = tmp_path_factory.mktemp("install")
    wheels = folder / "wheels"
    run([sys.executable, "-m", "pip", "wheel", "--disable-pip-version-check", "-q", "--no-build-isolation",
         "--no-deps", "-w", str(wheels), "-C", "build-dir=build/release",
         "-C", f"cmake.define.BUILD_TESTING={last_build_option('BUILD_TESTING', 'ON')}",
         "-C", f"cmake.define.PELLAR_WERROR={last_build_option('PELLAR_WERROR', 'OFF')}", str(ROOT)],
        env=build_environment(), cwd=ROOT, timeout=3600)
    wheel, = wheels.glob("pellar_navlet-*.whl")
    # The new environment is made without a pip of its own (seeding one takes longer than the
    # rest of the install) and the test's pip installs into it; the dependencies' bytecode is
    # written at their first import, as the test command's own environment does.
    run([sys.executable, "-m", "venv", "--without-pip", str(folder / "venv")])
    python = str(folder / "venv" / "bin" / "python")
    run([sys.executable, "-m", "pip", "--python", python, "install", "--disable-pip-version-check", "-q", "--no-compile",
         str(wheel)], env=build_environment(), cwd=folder, timeout=3600)
    package = run([python, "-c", "import pellar_navlet; print(pellar_navlet.__file__)"], cwd=folder).strip()
    return python, Path(package).parent, folder / "mypy_cache"


def stub_names(package):
    return {path.relative_to(package) for path in package.rglob("*.pyi")}


def mypy(installed, script):
    """mypy on `script` as its user runs it: in its folder, for the new environment's packages."""
    python, _, cache = installed
    (script.parent / "mypy.ini").write_text(MYPY_CONFIG)
    return subprocess.run([sys.executable, "-m", "mypy", "--python-executable", python, "--config-file", "mypy.ini",
                           "--cache-dir", str(cache), script.name],
                          capture_output=True, text=True, cwd=script.parent)


def test_the_build_pins_the_tested_nanobind_and_has_the_run_time_dependencies_for_the_stubs():
    pyproject = tomllib.loads((ROOT / "pyproject.toml").read_text())
    requires = pyproject["build-system"]["requires"]
    pins = [line for line in (ROOT / "requirements" / "build.txt").read_text().splitlines()
            if line.startswith("nanobind==")]
    assert len(pins) == 1 and pins[0] in requires
    assert set(pyproject["project"]["dependencies"]) <= set(requires)


def test_the_installed_wheel_has_the_stubs_of_the_projects_own_build_and_the_typed_marker(installed):
    _, package, _ = installed
    assert (package / "py.typed").is_file()
    assert stub_names(package) == stub_names(Path(pellar_navlet.__file__).parent)


def test_a_first_script_type_checks_and_runs_outside_the_repository(installed, tmp_path):
    python = installed[0]
    script = tmp_path / "first_scan.py"
    script.write_text(FIRST_SCRIPT)
    checked = mypy(installed, script)
    assert checked.returncode == 0, checked.stdout + checked.stderr

    home = tmp_path / "home"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PELLAR_DSN")}
    env.update(HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"))
    printed = run([python, script.name], env=env, cwd=tmp_path, timeout=600)
    assert printed.strip() == "1 segments, 0 issues, 1 aggregates"


@pytest.mark.parametrize("line, message", MISUSES, ids=["misspelt method", "result unpacked wrongly"])
def test_the_stubs_types_reach_the_users_checker(installed, tmp_path, line, message):
    script = tmp_path / "misuse.py"
    script.write_text(f"from pellar_navlet.core.projects import open as open_project\n{line}\n")
    checked = mypy(installed, script)
    assert checked.returncode == 1 and message in checked.stdout, checked.stdout + checked.stderr
