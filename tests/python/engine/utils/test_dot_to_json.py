"""The lineage JSON of DOT text, and the command that writes a script's lineage in both forms."""

import json
import os
import subprocess
import sys

import pytest

import pellar_navlet.engine.implementations.scanner as scanners
from pellar_navlet.engine.utils.dot_to_json import generate_json_lineage, graph_from_dot_data, main

DOT = 'digraph R { subgraph C { A [fontsize=12]; } "B"; "B" -> A; }'


def test_the_worked_example():
    (graph,) = graph_from_dot_data(DOT)
    text = generate_json_lineage(graph)
    assert text == (
        '{"objects": [{"_gvid": 1, "name": "C", "nodes": [2]}, {"fontsize": 12, "_gvid": 2, "name": "A"}, '
        '{"_gvid": 3, "name": "B"}], "edges": [{"_gvid": 0, "tail": 3, "head": 2}]}'
    )
    assert generate_json_lineage(graph) == text
    assert json.loads(generate_json_lineage(graph, indent=2)) == json.loads(text)


def test_conversion_failures():
    (twice,) = graph_from_dot_data("digraph { a; subgraph s { a; } }")
    with pytest.raises(ValueError):
        generate_json_lineage(twice)
    (dangling,) = graph_from_dot_data("digraph { a; a -> b; }")
    with pytest.raises(KeyError):
        generate_json_lineage(dangling)


def test_the_command_without_a_script_prints_its_usage(tmp_path):
    done = subprocess.run([sys.executable, "-m", "pellar_navlet.engine.utils.dot_to_json"], capture_output=True,
                          text=True, cwd=tmp_path, check=False)
    assert done.returncode == 1 and done.stderr.startswith("Usage: ") and done.stderr.endswith(" script.py\n")
    assert list(tmp_path.iterdir()) == []


class FakeScanner:
    """Stands in for the tracer: answers a fixed lineage and remembers what it scanned."""

    seen = []

    def scan_code(self, code, scan_globals):
        FakeScanner.seen.append((code, scan_globals, os.getcwd()))
        return self

    def create_full_lineage_graph(self, graph_format):
        assert graph_format == "dot"
        return DOT


def test_the_command_writes_both_forms_into_a_private_folder(tmp_path, monkeypatch, capsys):
    monkeypatch.setattr(scanners, "DebuggerCodeScanner", FakeScanner, raising=False)
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a" / "b").mkdir(parents=True)
    (tmp_path / "a" / "b" / "script.py").write_text("x = 1\n")
    assert main(["dot_to_json", "a/b/script.py"]) == 0
    code, scan_globals, cwd = FakeScanner.seen[-1]
    assert code == "x = 1\n" and scan_globals == {"__file__": "a/b/script.py"} and cwd == str(tmp_path / "a" / "b")
    lines = capsys.readouterr().out.splitlines()
    dot_path, json_path = (line.rsplit(" ", 1)[1] for line in lines)
    folder = os.path.dirname(dot_path)
    assert os.stat(folder).st_mode & 0o077 == 0 and os.path.dirname(json_path) == folder
    with open(dot_path) as dot_file, open(json_path) as json_file:
        assert dot_file.read() == DOT and json.load(json_file)["edges"][0]["tail"] == 3
    # A named folder is written again on each run.
    out = tmp_path / "out"
    monkeypatch.chdir(tmp_path)
    assert main(["dot_to_json", "a/b/script.py", str(out)]) == 0
    monkeypatch.chdir(tmp_path)
    assert main(["dot_to_json", "a/b/script.py", str(out)]) == 0
    assert sorted(p.name for p in out.iterdir()) == ["dot_to_json.dot", "dot_to_json.json"]
