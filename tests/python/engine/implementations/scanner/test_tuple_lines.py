"""Values returned into a tuple assignment line take the node of the element that computes them."""

import ast
import site
import subprocess
import sys
import sysconfig

import pandas as pd
import pytest

from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation

LIBRARY_PATHS = set(site.getsitepackages()) | {site.getusersitepackages()} | set(sysconfig.get_paths().values())


@pytest.fixture(scope="module", params=["tracer", "profiler"])
def scan(request):
    """Scans a script with the trace hook or with the profile hook, which match values alike."""
    if request.param == "tracer":
        return DebuggerCodeScanner().scan_code
    profiler = ProfilerScannerImplementation(skip_module_paths=LIBRARY_PATHS)
    return lambda code: profiler.scan(code, {"__name__": "__main__"})


def label(state):
    return state.state_name or state.node.as_string()


def named(result, line):
    """(name, node text, sorted parent labels) of each named data state on `line`."""
    return {(s.state_name, s.node.as_string(), tuple(sorted(label(p) for p in s.parent)))
            for s in result.get_dataframes() if s.state_name is not None and s.line_no == line}


SPLIT_BY_AGE = """\
import pandas as pd
features = pd.DataFrame({"age": [20, 70, 40, 80], "income": [1.0, 2.0, 3.0, 4.0]})
target = pd.Series([0, 1, 0, 1], name="label")
X_train, X_test, y_train, y_test = (features[features["age"] < 60], features[features["age"] >= 60],
                                    target[features["age"] < 60], target[features["age"] >= 60])
"""


def test_values_computed_inside_an_element_keep_to_that_element(scan):
    # Each element first computes a column and a mask of its own, both data the scanner
    # captures; the statement's second line is where the labels' values return.
    result = scan(SPLIT_BY_AGE)
    assert named(result, 4) | named(result, 5) == {
        ("X_train", "X_train = features[features['age'] < 60]", ("features",)),
        ("X_test", "X_test = features[features['age'] >= 60]", ("features",)),
        ("y_train", "y_train = target[features['age'] < 60]", ("features", "target")),
        ("y_test", "y_test = target[features['age'] >= 60]", ("features", "target")),
    }
    features, target = result.get_dataframe_state("features", 2).value, result.get_dataframe_state("target", 3).value
    young = features["age"] < 60
    pd.testing.assert_frame_equal(result.get_dataframe_state("X_train", 4).value, features[young])
    pd.testing.assert_frame_equal(result.get_dataframe_state("X_test", 4).value, features[~young])
    pd.testing.assert_series_equal(result.get_dataframe_state("y_train", 5).value, target[young])
    pd.testing.assert_series_equal(result.get_dataframe_state("y_test", 5).value, target[~young])


LOADED = "return pd.DataFrame({'a': [n]})"

HELPERS = """\
import asyncio
import pandas as pd
def count(frame):
    return len(frame)
def load(n):
    return pd.DataFrame({"a": [n]})
base = load(0)
"""


@pytest.mark.parametrize("body, line, expected", [
    # A value that is no data takes no node: the data after it keeps its own.
    ("size, frame = count(base), load(1)\n", 8, {("frame", "frame = load(1)", (LOADED,))}),
    ("frame, size = load(1), count(base)\n", 8, {("frame", "frame = load(1)", (LOADED,))}),
    ("(a, b), c = (load(1), load(2)), load(3)\n", 8,
     {("a", "a = load(1)", (LOADED,)), ("b", "b = load(2)", (LOADED,)), ("c", "c = load(3)", (LOADED,))}),
    # A value that the element's own call goes on to work on stays with that element.
    ("first, second = load(1).head(1), base.head(1)\n", 8,
     {("first", "first = load(1).head(1)", ()), ("second", "second = base.head(1)", ("base",))}),
], ids=["number-first", "number-last", "nested", "chained"])
def test_each_value_takes_its_own_element(scan, body, line, expected):
    assert named(scan(HELPERS + body), line) == expected


def test_each_element_names_the_statement_it_was_split_from(scan):
    # A code fix of one element's dataset replaces the whole statement: the element's own
    # assignment is no text of the script.
    result = scan(HELPERS + "(a, b), c = (load(1), load(2)), load(3)\n")
    split = {state.state_name: state.node.split_from for state in result.get_dataframes() if state.line_no == 8}
    assert set(split) == {"a", "b", "c"}
    for statement in split.values():
        assert (statement.lineno, statement.col_offset, statement.end_col_offset) == (8, 0, 39)
        assert statement.split_from is None
    assert result.get_dataframe_state("base", 7).node.split_from is None


def test_nothing_carries_over_to_the_next_run_of_the_line_or_the_next_tuple_line(scan):
    result = scan(HELPERS + (
        "for i in range(3):\n"
        "    size, frame = count(base), load(i)\n"
        "left, right = load(10), load(20)\n"))
    nodes = {}
    for state in result.get_dataframes():
        if state.line_no in (9, 10):
            nodes.setdefault(int(state.value["a"].iloc[0]), set()).add(state.node.as_string())
    assert nodes == {0: {"frame = load(i)"}, 1: {"frame = load(i)"}, 2: {"frame = load(i)"},
                     10: {"left = load(10)"}, 20: {"right = load(20)"}}



def test_a_line_of_many_elements_run_again_keeps_each_element(scan):
    # Six values return into one frame at six instructions, on each of two runs of the line:
    # each keeps the element that computes it every time.
    result = scan(HELPERS + (
        "def build():\n"
        "    for i in range(2):\n"
        "        p, q, r, s, t, u = load(1), load(2), load(3), load(4), load(5), load(6)\n"
        "    return u\n"
        "build()\n"))
    nodes = {}
    for state in result.get_dataframes():
        if state.line_no == 10:
            nodes.setdefault(int(state.value["a"].iloc[0]), []).append(state.node.as_string())
    names = "pqrstu"
    assert nodes == {n: [f"{names[n - 1]} = load({n})"] * 2 for n in range(1, 7)}


def test_calls_of_a_statement_over_several_lines_keep_their_own_first_line_on_every_pass(scan):
    # A value is made on the line its call starts on (the receiver's, for a chained method);
    # the second pass of the loop answers where each call ends as the first did.
    result = scan(
        "import pandas as pd\n"
        "for i in range(2):\n"
        "    first, second = (\n"
        "        pd.DataFrame({'a': [i]}),\n"
        "        pd.DataFrame(\n"
        "            {'b': [i]}).assign(\n"
        "            c=1),\n"
        "    )\n"
        "    third = (pd.DataFrame({'d': [i]})\n"
        "             .assign(e=1))\n")
    lines = sorted((state.state_name, state.line_no, int(state.value.iloc[0, 0])) for state in result.get_dataframes())
    assert lines == [("first", 4, 0), ("first", 4, 1), ("second", 5, 0), ("second", 5, 1),
                     ("third", 9, 0), ("third", 9, 1)]


ASYNC_TASKS = HELPERS + """\
async def fetch(n):
    await asyncio.sleep(0)
    return load(n)
async def work(k):
    size, first, second = count(base), await fetch(k), await fetch(k + 1)
    return first
async def main():
    await asyncio.gather(work(1), work(10))
asyncio.run(main())
"""


def test_tasks_that_interleave_on_a_tuple_line_keep_their_elements(scan):
    result = scan(ASYNC_TASKS)
    nodes = {}
    for state in result.get_dataframes():
        if state.line_no == 12:
            nodes.setdefault(int(state.value["a"].iloc[0]), set()).add(state.node.as_string())
    assert nodes == {1: {"first = await fetch(k)"}, 10: {"first = await fetch(k)"},
                     2: {"second = await fetch(k + 1)"}, 11: {"second = await fetch(k + 1)"}}


def test_without_column_positions_a_value_keeps_the_whole_line(tmp_path):
    # An interpreter run with -X no_debug_ranges records no columns: no element can be told
    # apart, so each value of the line takes the statement rather than a guess.
    probe = tmp_path / "probe.py"
    probe.write_text(
        "import sys\n"
        "from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner\n"
        f"result = DebuggerCodeScanner().scan_code({HELPERS + 'first, second = load(1), load(2)'!r})\n"
        "print(sorted(s.node.as_string() for s in result.get_dataframes() if s.line_no == 8))\n")
    for flags, expected in [([], ["first = load(1)", "second = load(2)"]),
                            (["-X", "no_debug_ranges"], ["first, second = (load(1), load(2))"] * 2)]:
        run = subprocess.run([sys.executable, *flags, str(probe)], capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        assert ast.literal_eval(run.stdout.strip().splitlines()[-1]) == expected
