"""A table the script writes to a file and reads back is made from the table written: the
read links to the written table only for the same resolved file, written (and finished)
before the read. The trace-hook scanner and the profile-hook scanner follow files alike."""

import site
import sysconfig

import pandas as pd
import pytest

from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation

LIBRARY_PATHS = set(site.getsitepackages()) | {site.getusersitepackages()} | set(sysconfig.get_paths().values())


def traced(code):
    return DebuggerCodeScanner().scan_code(code)


def profiled(code):
    return ProfilerScannerImplementation(skip_module_paths=LIBRARY_PATHS).scan(code, {"__name__": "__main__"})


SCANNERS = {"traced": traced, "profiled": profiled}

HEAD = """\
import os
import pathlib
import pandas as pd
import polars as pl
data = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [0, 1, 0]})
"""

# (lines after the head, {variable read back: the names of its parents}).
CASES = {
    "parquet on the same path": ('data.to_parquet("t.parquet")\nback = pd.read_parquet("t.parquet")\n',
                                 {"back": {"data"}}),
    "csv under another spelling of the path": (
        'os.makedirs("out", exist_ok=True)\ndata.to_csv("out/t.csv", index=False)\n'
        'back = pd.read_csv(os.path.abspath("./out/../out/t.csv"))\n', {"back": {"data"}}),
    "a path object": ('data.to_csv(pathlib.Path("t.csv"), index=False)\nback = pd.read_csv("t.csv")\n',
                      {"back": {"data"}}),
    "written inside a function of the script": (
        'def save(frame, path):\n    frame.to_csv(path, index=False)\nsave(data, "t.csv")\nback = pd.read_csv("t.csv")\n',
        {"back": {"frame"}}),
    "polars through its wrapped reader": (
        'table = pl.from_pandas(data)\ntable.write_parquet("t.parquet")\nback = pl.read_parquet("t.parquet")\n',
        {"back": {"table"}}),
    "the later of two writes of the file": (
        'other = data.head(2)\ndata.to_csv("t.csv", index=False)\nother.to_csv("t.csv", index=False)\n'
        'back = pd.read_csv("t.csv")\n', {"back": {"other"}}),
    # Controls: a file read before the script writes it, another file, a writer that raised.
    "read before the write": ('back = pd.read_csv("old.csv")\ndata.to_csv("old.csv", index=False)\n', {"back": set()}),
    "another file": ('data.to_csv("t.csv", index=False)\nback = pd.read_csv("old.csv")\n', {"back": set()}),
    "a writer that raised": (
        'try:\n    data.to_parquet("old.parquet", engine="none of them")\nexcept ValueError:\n    pass\n'
        'back = pd.read_parquet("old.parquet")\n', {"back": set()}),
}


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    old = pd.DataFrame({"a": [9.0, 8.0], "b": [1, 1]})
    old.to_csv("old.csv", index=False)
    old.to_parquet("old.parquet")
    return tmp_path


@pytest.mark.parametrize("scan", list(SCANNERS))
@pytest.mark.parametrize("case", list(CASES))
def test_a_table_read_back_is_made_from_the_table_written_to_the_same_file(folder, case, scan):
    tail, expected = CASES[case]
    for _ in range(2):  # the same links on a second scan of the same files
        result = SCANNERS[scan](HEAD + tail)
        assert result.scan_errors is None
        states = {state.state_name: state for state in result.get_dataframes()}
        for name, parents in expected.items():
            assert {parent.state_name for parent in states[name].parent} == parents, case


@pytest.mark.parametrize("scan", list(SCANNERS))
def test_the_read_names_its_reader_and_the_written_table_among_its_arguments(folder, scan):
    result = SCANNERS[scan](HEAD + CASES["parquet on the same path"][0])
    states = {state.state_name: state for state in result.get_dataframes()}
    mapping = states["back"].parent_func_mapping
    assert mapping.function_name == "pd.read_parquet"
    assert mapping.function_arguments == {states["data"].state_id}
    assert states["back"] in states["data"].children
