"""scripts/native_tests.sh: every executable that CTest lists runs once per shard, in its working
folder; a failed shard's output is shown and fails the run."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "native_tests.sh"

# Stands in for a GoogleTest executable: notes its shard and folder, prints GoogleTest's summary
# line, and fails in the shard that FAIL_SHARD names.
EXECUTABLE = """#!/bin/sh
echo "$GTEST_SHARD_INDEX/$GTEST_TOTAL_SHARDS $PWD $*" >> "$NOTES"
if [ "$GTEST_SHARD_INDEX" = "${FAIL_SHARD:-none}" ]; then
  echo "[  FAILED  ] Planted.Failure in shard $GTEST_SHARD_INDEX of $0"
  exit 1
fi
echo "[  PASSED  ] 2 tests."
"""


def ctest():
    found = shutil.which("ctest") or shutil.which("ctest", path=os.path.dirname(sys.executable))
    if found is None:
        pytest.skip("CTest is not installed")
    return found


@pytest.fixture
def build(tmp_path):
    """A CTest folder listing two executables, each with a working folder of its own."""
    lines = []
    for name in ("first_tests", "second_tests"):
        folder = tmp_path / f"{name}_folder"
        folder.mkdir()
        executable = tmp_path / name
        executable.write_text(EXECUTABLE)
        executable.chmod(0o755)
        # Two entries of one executable, as test discovery lists each test.
        for case in ("A.one", "A.two"):
            lines.append(f'add_test({name}.{case} "{executable}" "--gtest_filter={case}")')
            lines.append(f'set_tests_properties({name}.{case} PROPERTIES WORKING_DIRECTORY "{folder}")')
    (tmp_path / "CTestTestfile.cmake").write_text("\n".join(lines) + "\n")
    return tmp_path


def run(build, fail_shard=None):
    env = dict(os.environ, PELLAR_NATIVE_SHARDS="3", NOTES=str(build / "notes"),
               PATH=os.path.dirname(ctest()) + os.pathsep + os.environ["PATH"])
    if fail_shard is not None:
        env["FAIL_SHARD"] = str(fail_shard)
    return subprocess.run(["bash", str(SCRIPT), str(build)], env=env, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("fail_shard", [None, 1])
def test_each_executable_runs_once_a_shard_in_its_folder_and_a_failed_shard_fails_the_run(build, fail_shard):
    done = run(build, fail_shard)
    notes = sorted((build / "notes").read_text().splitlines())
    assert notes == sorted(f"{index}/3 {build / name}_folder --gtest_also_run_disabled_tests"
                           for name in ("first_tests", "second_tests") for index in range(3))
    if fail_shard is None:
        assert done.returncode == 0, done.stdout + done.stderr
        assert done.stdout.splitlines()[-1] == "native tests: 2 executables in 3 shards each, 12 passed, 0 skipped"
    else:
        assert done.returncode == 1
        shown = [line for line in done.stdout.splitlines() if "Planted.Failure" in line]
        assert sorted(shown) == sorted(f"[  FAILED  ] Planted.Failure in shard 1 of {build / name}"
                                       for name in ("first_tests", "second_tests"))
        assert "native tests: first_tests.1 (executable.shard) failed:" in done.stdout
        assert "native tests: first_tests.0 (executable.shard) failed:" not in done.stdout


def test_a_folder_where_ctest_lists_nothing_fails(tmp_path):
    (tmp_path / "CTestTestfile.cmake").write_text("")
    done = run(tmp_path)
    assert done.returncode == 1
    assert done.stdout.strip() == f"native tests: CTest lists no test in {tmp_path}"
