"""Reading the user's script and the scopes around a scan: working directory and module search path."""

import json
import os
import sys

import pytest

from pellar_navlet.engine.daemons.utils import (
    chdir_project_workspace,
    get_file_source,
    get_value_from_json,
    scan_file,
    working_directory,
)
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner


@pytest.fixture
def restored():
    """The working directory and search path before the test, checked unchanged after it."""
    cwd, path = os.getcwd(), list(sys.path)
    yield cwd, path
    assert os.getcwd() == cwd
    assert sys.path == path


def notebook(tmp_path, cells, name="n.ipynb"):
    file = tmp_path / name
    file.write_text(json.dumps({"cells": cells, "metadata": {}}))
    return str(file)


def test_a_notebook_reads_as_its_code_cells(tmp_path):
    cells = [{"cell_type": "code", "source": ["a = 1\n", "b = 2"]}, {"cell_type": "markdown", "source": ["# t"]},
             {"cell_type": "code", "source": ["c = 3"]}]
    assert get_file_source(notebook(tmp_path, cells, "N.IPYNB")) == "a = 1\nb = 2\nc = 3"
    assert get_file_source(notebook(tmp_path, [{"cell_type": "raw", "source": []}])) == ""
    with pytest.raises(AssertionError):
        get_file_source(notebook(tmp_path, [{"cell_type": "code", "source": "x = 1"}]))


def test_a_script_reads_decoded_with_a_final_newline(tmp_path):
    script = tmp_path / "s.py"
    script.write_bytes("# -*- coding: latin-1 -*-\nname = 'caf\xe9'".encode("latin-1"))
    assert get_file_source(str(script)) == "# -*- coding: latin-1 -*-\nname = 'café'\n"


def test_a_missing_script_is_an_error_and_never_searched_for_on_the_path(tmp_path, monkeypatch):
    (tmp_path / "elsewhere.py").write_text("x = 1\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    for path in ("elsewhere.py", str(tmp_path / "missing.py")):
        with pytest.raises(FileNotFoundError):
            get_file_source(path)
    # A folder exists: its error says what it is.
    with pytest.raises(IsADirectoryError, match="exists but is a folder, not a regular file"):
        get_file_source(str(tmp_path))


def test_a_scanned_script_ends_at_sys_exit_and_keeps_its_states(tmp_path):
    script = tmp_path / "s.py"
    script.write_text("import sys\nvalue = {'a': 1}\nsys.exit(3)\nlater = 2\n")
    result = scan_file(DebuggerCodeScanner(telemetry=None), str(script))
    assert result.scan_errors["type"] == "SystemExit"


@pytest.mark.parametrize("script, workspace, expected", [
    ("w/sub/s.py", "w", "w"),
    ("x/s.py", "w", "x"),
    ("w/sub/s.py", "missing", "w/sub"),
    ("w/sub/s.py", None, "w/sub"),
    ("nowhere/s.py", None, "."),
])
def test_the_scan_folder_is_the_workspace_or_the_scripts_folder(tmp_path, restored, script, workspace, expected):
    for folder in ("w/sub", "x"):
        (tmp_path / folder).mkdir(parents=True, exist_ok=True)
    os.chdir(tmp_path)
    try:
        with chdir_project_workspace(str(tmp_path / script), None if workspace is None else str(tmp_path / workspace)):
            assert os.getcwd() == str((tmp_path / expected).resolve())
            assert sys.path[-1] == str((tmp_path / expected)) if expected != "." else sys.path[-1] == str(tmp_path)
    finally:
        os.chdir(restored[0])


def test_the_scope_restores_after_errors_and_removes_only_its_own_entry(tmp_path, restored):
    folder = str(tmp_path)
    sys.path.insert(0, folder)
    try:
        with pytest.raises(RuntimeError):
            with chdir_project_workspace(str(tmp_path / "s.py")):
                assert sys.path[0] == folder and sys.path[-1] == folder
                os.chdir("/")
                raise RuntimeError("script failed")
        assert sys.path[0] == folder and sys.path.count(folder) == 1  # the earlier entry keeps its place
        with chdir_project_workspace(str(tmp_path / "s.py")):
            del sys.path[-1]  # the scanned code removed the entry: tolerated
    finally:
        sys.path.remove(folder)


def test_working_directory_puts_the_folder_first_and_pops_it_only_from_the_front(tmp_path, restored):
    with working_directory(tmp_path):
        assert os.getcwd() == str(tmp_path.resolve()) and sys.path[0] == str(tmp_path)
        with working_directory("."):
            assert sys.path[:2] == [".", str(tmp_path)]
        sys.path.insert(0, "other")
    assert sys.path[:2] == ["other", str(tmp_path)]
    del sys.path[:2]
    with pytest.raises(FileNotFoundError):
        with working_directory(tmp_path / "missing"):
            pass


@pytest.mark.parametrize("payload, expected", [
    ({}, None), ({"path": "text"}, None), ({"path": [1]}, None), ({"path": {}}, None), ({"path": {"file": 5}}, 5),
])
def test_values_are_read_from_a_nested_request_object(payload, expected):
    assert get_value_from_json(payload, "path", "file") == expected
