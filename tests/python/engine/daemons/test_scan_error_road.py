"""How a script that fails or exits early is shown after a scan over the real channel: the
error record of the "df_lineage" reply names the user's file and line, its traceback reads as
the interpreter's own for that script, and an exit tells its status in a sentence."""

import subprocess
import sys

import pytest

from road_shapes import loans

LOADING = '''import pandas as pd


def load(path):
    frame = pd.read_csv(path)
    return frame["missing"]


raw = load("loans.csv")
'''

HELPER_CALLER = '''import pandas as pd

from cleaning import clean

raw = pd.read_csv("loans.csv")
data = clean(raw)
'''

HELPER = '''def clean(frame):
    frame = frame.dropna()
    return frame.assign(ratio=frame["income"] / frame["missing"])
'''

EXEC_CALLER = '''import pandas as pd

raw = pd.read_csv("loans.csv")
exec("raise ValueError('inner text')", {})
'''

# A recursion under a raised limit, deeper than the interpreter prints: it shows the innermost
# entries alone, and the outer ones are no part of the traceback either.
DEEP_RECURSION = '''import sys

import pandas as pd

raw = pd.read_csv("loans.csv")
sys.setrecursionlimit(5000)


def descend(depth):
    return descend(depth + 1)


descend(0)
'''


def scan(daemon, folder, script, helper=None):
    folder.mkdir()
    loans(rows=200).to_csv(folder / "loans.csv", index=False)
    path = folder / "train.py"
    path.write_text(script)
    if helper is not None:
        (folder / "cleaning.py").write_text(helper)
    daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(folder)}})
    while (lineage := daemon.reply())["type"] not in ("df_lineage", "scan_failure"):
        pass
    assert lineage["type"] == "df_lineage", lineage
    recommendations = daemon.reply()
    assert recommendations["type"] == "recommendations", recommendations
    return path, lineage["scan_error"], recommendations["result"]


def interpreter_traceback(path):
    """The traceback that the interpreter itself prints when it runs the script."""
    run = subprocess.run([sys.executable, str(path)], cwd=path.parent, capture_output=True, text=True, timeout=120)
    assert run.returncode == 1, run.stderr
    return run.stderr[run.stderr.index("Traceback"):]


def lines_of(traceback):
    return [line for line in traceback.split("\n") if line.strip()]


@pytest.mark.parametrize("script, helper, place", [
    (LOADING, None, ("train.py", 6)),
    (HELPER_CALLER, HELPER, ("cleaning.py", 3)),
    (EXEC_CALLER, None, ("train.py", 4)),
    (DEEP_RECURSION, None, ("train.py", 10)),
], ids=["in a function of the script", "in a helper module", "in code the script runs with exec",
        "in a recursion deeper than it prints"])
def test_the_traceback_is_the_interpreters_own_for_the_script(shared_daemon, tmp_path, script, helper, place):
    path, error, recommendations = scan(shared_daemon, tmp_path / "project", script, helper)
    # The records name the user's own file and line; a helper's line is named with its file.
    assert (error["filename"], error["line_number"]) == (str(path.parent / place[0]), place[1])
    assert lines_of(error["traceback"]) == lines_of(interpreter_traceback(path))
    assert recommendations


@pytest.mark.parametrize("ending, message, line", [
    ("sys.exit(2)", "The scanned script exited with status 2.", 7),
    ("sys.exit('no input file given')", "The scanned script exited with status 1: no input file given", 7),
    # The script's command line is its path alone: the argument it requires is missing.
    ("parser = argparse.ArgumentParser()\nparser.add_argument('data')\nargs = parser.parse_args()",
     "The scanned script exited with status 2.", 9),
], ids=["a status", "a text", "an argument parser's error"])
def test_an_exit_with_a_failing_status_is_told_in_a_sentence(shared_daemon, tmp_path, ending, message, line):
    script = f"import argparse\nimport sys\n\nimport pandas as pd\n\nraw = pd.read_csv('loans.csv')\n{ending}\n"
    path, error, recommendations = scan(shared_daemon, tmp_path / "project", script)
    assert (error["type"], error["message"]) == ("SystemExit", message)
    assert (error["filename"], error["line_number"]) == (str(path), line)
    assert f'File "{path}", line {line}, in <module>' in error["traceback"]
    # What the script made before it exited is scanned all the same.
    assert {r["line_no"] for r in recommendations} == {6}


def test_an_exit_with_status_zero_is_no_error(shared_daemon, tmp_path):
    script = "import sys\n\nimport pandas as pd\n\nraw = pd.read_csv('loans.csv')\nsys.exit(0)\nlater = raw.head()\n"
    _, error, recommendations = scan(shared_daemon, tmp_path / "project", script)
    assert error is None
    assert {r["line_no"] for r in recommendations} == {5}


@pytest.mark.parametrize("script", [
    "import pandas as pd\nraw = pd.read_csv('loans.csv'\nprint(raw)\n",
    "import pandas as pd\n  raw = pd.read_csv('loans.csv')\n",
], ids=["a bracket never closed", "an unexpected indent"])
def test_a_script_that_does_not_compile_is_named_with_its_line(shared_daemon, tmp_path, script):
    folder = tmp_path / "project"
    folder.mkdir()
    path = folder / "train.py"
    path.write_text(script)
    shared_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(folder)}})
    while (failure := shared_daemon.reply())["type"] not in ("df_lineage", "scan_failure"):
        pass
    assert failure["type"] == "scan_failure", failure
    assert failure["result"].endswith("(train.py, line 2)"), failure["result"]
    # The error's own lines read as the interpreter's for the script it cannot compile.
    run = subprocess.run([sys.executable, str(path)], cwd=folder, capture_output=True, text=True, timeout=120)
    assert run.returncode == 1
    assert lines_of("".join(failure["traceback"]))[-len(lines_of(run.stderr)):] == lines_of(run.stderr)
