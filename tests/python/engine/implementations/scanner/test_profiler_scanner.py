import json
import site
import subprocess
import sys
import sysconfig
import textwrap

import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import DataStateType, ModelState
from pellar_navlet.engine.implementations.scanner import CodeScannerResult
from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation
from pellar_navlet.engine.implementations.scanner.tracer_scanner import TracerScannerImplementation
from pellar_navlet.engine.interfaces.scanner import AbstractCodeTracer

LIBRARY_PATHS = set(site.getsitepackages()) | {site.getusersitepackages()} | set(sysconfig.get_paths().values())


def scanner():
    return ProfilerScannerImplementation(skip_module_paths=LIBRARY_PATHS)


def by_name(result):
    return {state.state_name: state for state in result.values}


PIPELINE = """\
import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split

class Regressor:
    def __init__(self):
        self.coef = None
    def fit(self, X, y):
        self.coef = np.linalg.lstsq(X.to_numpy(), y.to_numpy(), rcond=None)[0]
        return self
    def predict(self, X):
        return X.to_numpy() @ self.coef
    def evaluate(self, x, y):
        return float(((x.to_numpy() @ self.coef - y.to_numpy()) ** 2).mean())

def load():
    rng = np.random.default_rng(0)
    a = rng.normal(size=200)
    b = rng.normal(size=200)
    return pd.DataFrame({"a": a, "b": b, "target": 2 * a + rng.normal(scale=0.1, size=200)})

def drop_missing(frame):
    kept = frame.dropna()
    return kept

def shift_a(frame):
    shifted = frame.assign(a=frame["a"] + 5)
    return shifted

raw = load()
clean = drop_missing(raw)
ready = shift_a(clean)
features = ready[["a", "b"]]
labels = ready["target"]
X_train, X_test, y_train, y_test = train_test_split(features, labels, test_size=0.25, random_state=0)
model = Regressor()
model.fit(X_train, y_train)
predictions = model.predict(X_test)
score = model.evaluate(X_test, y_test)
"""


@pytest.fixture(scope="module")
def pipeline_result():
    return scanner().scan(PIPELINE, {"__name__": "__main__"})


class TestNewUserScript:
    @pytest.fixture
    def result(self, pipeline_result):
        return pipeline_result

    def test_the_result_is_a_scan_result_of_named_states(self, result):
        assert isinstance(result, CodeScannerResult)
        assert result.scan_errors is None
        names = set(result.list_dataframes())
        assert {"raw", "clean", "ready", "features", "labels", "X_train", "X_test", "y_train", "y_test"} <= names
        assert result.imports.splitlines()[0] == "from sklearn.model_selection import train_test_split"

    def test_stacks_name_the_function_and_hash_the_calling_frame(self, result):
        states = by_name(result)
        assert states["raw"].func_stack == ("main",)
        inner = [s for s in result.values if "kept" in s.names][0]
        assert inner.func_stack[0] == "main"
        entry = inner.func_stack[1]
        assert entry.startswith("drop_missing,") and len(entry) == len("drop_missing,") + 16
        int(entry.split(",")[1], 16)

    def test_parents_follow_the_cleaning_functions(self, result):
        states = by_name(result)
        # The frame that load built is recorded in load's own context first.
        assert states["raw"].parent_func_mapping.function_name == "Assign"
        assert [p.func_stack[1].split(",")[0] for p in states["raw"].parent] == ["load"]
        assert [p.state_name for p in states["clean"].parent] == ["kept"]
        assert states["clean"].parent_func_mapping.function_name == "Assign"
        frame_argument = [s for s in result.values if s.state_name == "frame" and s.value is states["raw"].value][0]
        assert [p.state_name for p in frame_argument.parent] == ["raw"]
        assert [p.state_name for p in states["features"].parent] == ["ready"]

    def test_the_tuple_split_pairs_each_value_with_its_own_name(self, result):
        states = by_name(result)
        for name, length in (("X_train", 150), ("X_test", 50), ("y_train", 150), ("y_test", 50)):
            assert len(states[name].value) == length
        assert states["X_train"].value.shape[1] == 2 and states["y_train"].value.ndim == 1

    def test_fit_predict_and_evaluate_link_the_data_to_the_model(self, result):
        model = result.get_models()[-1]
        assert "model" in model.names
        assert model.training_dataset.state_name == "X_train"
        assert model.training_labels.state_name == "y_train"
        assert model.training_dataset.datastate_type == DataStateType.DATASET
        assert model.training_labels.datastate_type == DataStateType.LABELS
        validation = [s.state_name for s in model.validation_dataset]
        assert validation[0] == "X_test" and set(validation) == {"X_test"}
        assert {s.state_name for s in model.validation_labels} == {"y_test"}


@pytest.mark.parametrize(
    "code, error, message",
    [
        ("import pandas as pd\ndf = pd.DataFrame({'a': [1]})\nraise ValueError('boom')\n", ValueError, "boom"),
        ("import sys\nsys.exit(3)\n", RuntimeError, "status 3"),
    ],
)
def test_errors_of_the_script_reach_the_caller_and_the_hook_comes_back(code, error, message):
    calls = []

    def earlier(frame, event, arg):
        calls.append(event)

    sys.setprofile(earlier)
    try:
        with pytest.raises(error, match=message) as info:
            scanner().scan(code, {"__name__": "__main__"})
        assert sys.getprofile() is earlier
    finally:
        sys.setprofile(None)
    if error is RuntimeError:
        assert info.value.code == 3 and isinstance(info.value.__cause__, SystemExit)


@pytest.mark.parametrize("ending", ["sys.exit(0)", "sys.exit()", "sys.exit(None)"])
def test_a_successful_exit_ends_the_scan_normally(ending):
    code = f"import sys\nimport pandas as pd\ndf = pd.DataFrame({{'a': [1, 2]}})\n{ending}\nlater = 1\n"
    result = scanner().scan(code, {"__name__": "__main__"})
    assert "df" in result.list_dataframes()
    assert sys.getprofile() is None


def test_faults_inside_the_hook_never_reach_the_script():
    code = """\
import pandas as pd
def load():
    return pd.DataFrame({"a": [1.0, 2.0]})
total: pd.DataFrame = load()
total += load()
kept = load()
"""
    result = scanner().scan(code, {"__name__": "__main__"})
    assert "kept" in result.list_dataframes()


def test_a_second_scan_while_scanning_fails_at_once():
    one = scanner()
    space = {"__name__": "__main__", "one": one}
    code = "try:\n    one.scan('x = 1', {})\nexcept RuntimeError as error:\n    seen = str(error)\n"
    one.scan(code, space)
    assert space["seen"] == "A scan is already running on this scanner."


def test_the_scanned_text_is_user_code_in_a_namespace_with_a_module_spec():
    import importlib.util

    space = {"__name__": "__main__", "__spec__": importlib.util.find_spec("pytest")}
    result = scanner().scan("import pandas as pd\ndf = pd.DataFrame({'a': [1]})\n", space)
    assert result.list_dataframes() == ["df"]


def test_the_visible_fields_and_the_hook_objects():
    cache = {}
    one = ProfilerScannerImplementation(skip_module_paths=LIBRARY_PATHS, user_code_cache=cache)
    assert isinstance(one, AbstractCodeTracer)
    assert one.user_code_cache is cache
    assert one.types_to_capture[0] is pd.DataFrame or pd.DataFrame in one.types_to_capture
    assert set(one._tracked_function_handlers) == {"fit", "predict", "evaluate", "predict_proba", "predict_log_proba",
                                                   "decision_function", "score"}
    assert set(one.profiler_handlers) == {"call", "return"}
    seen = {}
    one.scan("import sys\nhook = sys.getprofile()\nx = 1\n", space := {"__name__": "__main__"})
    seen["hook"] = space["hook"]
    assert seen["hook"].__self__ is one
    assert list(one.parser_dict) == ["<string>"] or "<string>" in one.parser_dict
    assert any(value is False for value in cache.values())
    assert one.return_tuple is None


def test_canonic_and_sources_follow_the_file_rules(tmp_path, monkeypatch):
    one = scanner()
    assert one.canonic("<stdin>") == "<stdin>" and "<stdin>" not in one.fncache
    monkeypatch.chdir(tmp_path)
    first = one.canonic("a/../b.py")
    assert first == str(tmp_path / "b.py")
    monkeypatch.chdir(tmp_path.parent)
    assert one.canonic("a/../b.py") == first
    assert one._get_code_source("<string>") == ""
    assert one._get_code_source(str(tmp_path / "missing.py")) == ""


def test_a_model_without_a_bound_predict_is_cleaned_out_and_nameless_frames_go():
    code = """\
import pandas as pd
from sklearn.linear_model import LinearRegression
def make():
    return pd.DataFrame({"a": [1.0, 2.0, 3.0]})
make()
kept = make()
kind = LinearRegression
"""
    result = scanner().scan(code, {"__name__": "__main__"})
    assert all(state.names for state in result.values)
    assert not any(isinstance(state, ModelState) for state in result.values)


def test_returned_containers_arguments_and_tuple_lines():
    code = """\
import pandas as pd
def load():
    return pd.DataFrame({"a": [1.0, 2.0, 3.0]})
def pair(d):
    first = d.head(1)
    second = d.tail(1)
    return first, second
def loop():
    items = [1]
    items.append(items)
    return items, range(10**12), b"x" * 10
df = load()
left, right = pair(df)
n, other = len(df), load()
looped, numbers, raw = loop()
"""
    result = scanner().scan(code, {"__name__": "__main__"})
    states = by_name(result)
    argument = states["d"]
    assert argument.line_no == 4 and argument.parent_func_mapping.function_name == "Assign"
    assert [p.state_name for p in argument.parent] == ["df"] and argument.func_stack[1].startswith("pair,")
    assert states["left"].value.index.tolist() == [0] and states["right"].value.index.tolist() == [2]
    assert states["left"].parent_func_mapping is states["right"].parent_func_mapping
    assert states["other"].value.shape == (3, 1) and "n" not in states
    assert states["other"].parent_func_mapping.function_name == "Assign"



@pytest.mark.parametrize(
    "line, named, unnamed",
    [
        # The value goes to the element whose expression computes it.
        ("count, big = len(df), maker.big()", "big", "count"),
        ("big, count = maker.big(), len(df)", "big", "count"),
        ("size, small = df.shape, build()", "small", "size"),
        # A value made inside an element's lambda belongs to that element.
        ("first, size = (lambda: build())(), df.shape", "first", "size"),
    ],
)
def test_a_tuple_line_names_the_returned_frame_after_its_own_call(line, named, unnamed):
    code = f"""\
import pandas as pd
def build():
    return pd.DataFrame({{"a": [1.0]}})
class Maker:
    def big(self):
        return pd.DataFrame({{"a": [1.0, 2.0]}})
maker = Maker()
df = build()
{line}
"""
    states = by_name(scanner().scan(code, {"__name__": "__main__"}))
    assert named in states and unnamed not in states
    assert len(states[named].value) == (2 if named == "big" else 1)


def test_profile_stacks_name_each_function_after_its_callers_position():
    code = """\
import pandas as pd
def work(frame):
    part = frame.head(1)
    return part
def outer(frame):
    return work(frame)
out = outer(pd.DataFrame({"a": [1.0, 2.0]}))
"""
    states = by_name(scanner().scan(code, {"__name__": "__main__"}))
    part = states["part"].func_stack
    assert [entry.split(",")[0] for entry in part] == ["main", "outer", "work"]
    assert [len(entry.split(",")[1]) for entry in part[1:]] == [16, 16]
    assert states["out"].func_stack == ("main",)


def test_model_calls_attach_their_data():
    code = """\
import pandas as pd
from sklearn.linear_model import LinearRegression
X = pd.DataFrame({"a": [0.0, 1.0, 2.0, 3.0]})
y = pd.Series([0.0, 1.0, 2.0, 3.0])
model = LinearRegression()
model.fit(X, y)
first = model.predict(X)
second = model.predict(X)
other = LinearRegression
other().fit(X, y)
"""
    result = scanner().scan(code, {"__name__": "__main__"})
    model = result.get_model_state("model")
    assert model.training_dataset.state_name == "X" and model.training_labels.state_name == "y"
    assert [s.state_name for s in model.validation_dataset] == ["X"]
    assert model.training_labels.datastate_type == DataStateType.LABELS
    assert not any(isinstance(state.value, type) for state in result.values)
    # The unnamed model of the expression statement is a state of its own, with its own data.
    assert [m.training_dataset.state_name for m in result.get_models()] == ["X", "X"]


def test_user_files_compare_whole_path_components_and_the_callers_cache_wins():
    captured = {}
    namespace = {"captured": captured, "sys": sys}
    for path in ["/opt/library/m.py", "/opt/lib/m.py", "/work/mine.py"]:
        exec(compile(f"def probe():\n    captured[{path!r}] = sys._getframe()\n", path, "exec"), namespace)
        namespace["probe"]()
    cache = {"/work/mine.py": False}
    one = ProfilerScannerImplementation(skip_module_paths={"/opt/lib"}, user_code_cache=cache)
    decided = {path: one.is_user_code(frame) for path, frame in captured.items()}
    assert decided == {"/opt/library/m.py": True, "/opt/lib/m.py": False, "/work/mine.py": False}
    assert cache["/opt/lib/m.py"] is False and cache["/opt/library/m.py"] is True
    everything = ProfilerScannerImplementation()
    assert all(everything.is_user_code(frame) for frame in captured.values())


def test_an_earlier_hook_comes_back_after_a_normal_scan_and_run_takes_a_code_object():
    def earlier(frame, event, arg):
        pass

    one = scanner()
    sys.setprofile(earlier)
    try:
        one.scan("import pandas as pd\nframe = pd.DataFrame({'a': [1]})\n", {"__name__": "__main__"})
        assert sys.getprofile() is earlier
    finally:
        sys.setprofile(None)
    space = {}
    one.run(compile("value = 41 + 1", "<string>", "exec"), space)
    assert space["value"] == 42 and "__builtins__" in space


def test_a_script_that_puts_the_hook_back_is_followed_again():
    code = """\
import sys
import pandas as pd
def load():
    return pd.DataFrame({"a": [1.0]})
old = sys.getprofile()
sys.setprofile(None)
unseen = load()
sys.setprofile(old)
seen = load()
"""
    names = set(scanner().scan(code, {"__name__": "__main__"}).list_dataframes())
    assert "seen" in names and "unseen" not in names
    assert sys.getprofile() is None


HELPER = """\
import pandas as pd
def load():
    inner = pd.DataFrame({"a": [1, 2]})
    return inner
"""


@pytest.mark.parametrize("hook", ["trace", "profile"])
def test_a_files_decision_changed_between_scans_is_followed_by_the_next_scan(hook, tmp_path, monkeypatch):
    # The module is imported once: every scan meets the same code objects of `load`, which
    # a scan follows exactly while the caller's cache says that its file is the user's.
    library = tmp_path / "lib"
    library.mkdir()
    (library / "helper_of_decisions.py").write_text(HELPER)
    monkeypatch.syspath_prepend(str(library))
    monkeypatch.delitem(sys.modules, "helper_of_decisions", raising=False)
    path = str(library / "helper_of_decisions.py")
    cache = {}
    kind = TracerScannerImplementation if hook == "trace" else ProfilerScannerImplementation
    one = kind(skip_module_paths=LIBRARY_PATHS | {str(library)}, user_code_cache=cache)
    script = "import helper_of_decisions\nout = helper_of_decisions.load()\npass\n"

    def names():
        result = one.scan(script, {"__name__": "__main__"})
        assert result.scan_errors is None
        return sorted((state.state_name, len(state.func_stack)) for state in result.values)

    library_side, user_side = [("out", 1)], [("inner", 2), ("out", 1)]
    assert names() == library_side and cache[path] is False
    for decision, expected in ((True, user_side), (False, library_side), (True, user_side)):
        cache[path] = decision
        assert names() == expected
    # Working from the library's folder makes its files the user's, whatever the cache says.
    cache[path] = False
    monkeypatch.chdir(library)
    assert names() == user_side
    monkeypatch.chdir(tmp_path)
    assert names() == library_side


PARSED_HELPER = """\
import pandas as pd
def load():
    inner = pd.DataFrame({"a": [1]})
    return inner
"""


@pytest.mark.parametrize("hook", ["trace", "profile"])
def test_a_text_unchanged_since_the_last_scan_keeps_its_parse_and_a_changed_one_is_parsed_again(
    hook, tmp_path, monkeypatch
):
    folder = tmp_path / "mods"
    folder.mkdir()
    helper = folder / "helper_of_parses.py"
    helper.write_text(PARSED_HELPER)
    monkeypatch.syspath_prepend(str(folder))
    monkeypatch.delitem(sys.modules, "helper_of_parses", raising=False)
    kind = TracerScannerImplementation if hook == "trace" else ProfilerScannerImplementation
    one = kind(skip_module_paths=LIBRARY_PATHS, user_code_cache={str(helper): True})
    script = "import helper_of_parses\nout = helper_of_parses.load()\nhead = out.head(1)\npass\n"

    def scan(text):
        result = one.scan(text, {"__name__": "__main__"})
        assert result.scan_errors is None
        return {state.state_name: state for state in result.values}

    def records(states):
        return sorted((name, s.line_no, s.node.as_string(), len(s.parent)) for name, s in states.items())

    first = scan(script)
    assert {"inner", "out", "head"} <= set(first)
    assert first["inner"].node.source_file == str(helper)
    again = scan(script)
    # The same texts: the same trees, and the same records.
    assert all(again[name].node.node is first[name].node.node for name in first)
    assert records(again) == records(first)
    # A changed script is parsed again; the module, unchanged, keeps its tree.
    moved = scan("# a comment\n" + script)
    assert moved["head"].node.node is not first["head"].node.node and moved["head"].line_no == 4
    assert moved["inner"].node.node is first["inner"].node.node
    # A module whose file changed is parsed again: its states read the new text.
    helper.write_text(PARSED_HELPER.replace("[1]", "[2]"))
    changed = scan(script)
    assert changed["inner"].node.node is not first["inner"].node.node
    assert "[2]" in changed["inner"].node.as_string()
    assert records(scan(script)) == records(changed)


PER_ROW = """\
import pandas as pd
frame = pd.DataFrame({"a": range(40)})
def helper(part):
    head = part.head(1)
    return head
def per_row(row):
    if row["a"] == 30:
        global late
        late = helper(frame)
    return row["a"]
frame["b"] = frame.apply(per_row, axis=1)
for index, row in frame.iterrows():
    pass
"""


@pytest.mark.parametrize("hook, rows", [("trace", 1), ("profile", 40)])
def test_a_per_row_callback_settled_on_early_rows_still_records_a_late_row(hook, rows):
    # The callback's frames hold nothing recorded for 30 rows, always at the same
    # instructions; the 31st passes a recorded frame on from there. The rows of `iterrows`
    # are returned into the script by a library generator that the script resumes.
    kind = TracerScannerImplementation if hook == "trace" else ProfilerScannerImplementation
    one = kind(skip_module_paths=LIBRARY_PATHS)
    result = one.scan(PER_ROW, {"__name__": "__main__"})
    assert result.scan_errors is None
    assert {"per_row", "helper"} <= set(one.user_functions)
    states = {}
    for state in result.values:
        states.setdefault(state.state_name, []).append(state)
    (frame,), (head,) = states["frame"], states["head"]
    assert [entry.split(",")[0] for entry in head.func_stack] == ["main", "per_row", "helper"]
    assert head.parent_func_mapping.function_name == "part.head"
    assert [parent.state_name for parent in head.parent] == ["part"]
    assert len(states["row"]) == rows
    assert all(row.parent_func_mapping.function_name == "frame.iterrows" for row in states["row"])
    assert all([parent.state_name for parent in row.parent] == ["frame"] for row in states["row"])


class DerivedScanner(ProfilerScannerImplementation):
    pass


def test_a_derived_scanner_records_what_the_scanner_records():
    # The hook finds its scanner through the profile object it was given; a derived class's
    # scanner is found through the running thread's scan, with the same records.
    code = "import pandas as pd\ndef make():\n    return pd.DataFrame({'a': [1]})\nframe = make()\n"

    def records(kind):
        result = kind(skip_module_paths=LIBRARY_PATHS).scan(code)
        return sorted((repr(s.state_name), s.line_no, s.func_stack) for s in result.values)

    assert records(DerivedScanner) == records(ProfilerScannerImplementation)
    assert ("'frame'", 4, ("main",)) in records(DerivedScanner)


def test_a_scan_inside_the_script_of_another_leaves_the_outer_scan_recording():
    # The inner scan, by another scanner on the same thread, ends first: the outer scan's
    # hook comes back and what its script makes afterwards is still recorded.
    inner_code = "import pandas as pd\ndef make():\n    return pd.DataFrame({'b': [2]})\ninner = make()\n"
    outer_code = """\
import pandas as pd
def make():
    return pd.DataFrame({"a": [1]})
before = make()
inner_result = inner_scanner.scan(inner_code, {"__name__": "__main__"})
after = make()
"""
    inner_scanner = scanner()
    namespace = {"__name__": "__main__", "inner_scanner": inner_scanner, "inner_code": inner_code}
    outer = by_name(scanner().scan(outer_code, namespace))
    assert {"before", "after"} <= set(outer)
    assert outer["after"].line_no == 6
    assert "inner" in by_name(namespace["inner_result"])
    assert sys.getprofile() is None


# The debugger's trace-hook scan ends the script with a `pass` of its own.
@pytest.mark.parametrize("hook", ["profile", "trace"])
def test_tables_the_script_last_statement_hands_over_inside_a_container_are_not_made_for_nothing(hook):
    # A counting kind sees each data state made; registries are process-wide, so the scans
    # run in an interpreter of their own. Only the last statement's own call hands over
    # tables that nothing after it can name: those states are not made, and the records
    # are what the clean-up would leave, under either hook.
    code = textwrap.dedent(
        '''
        import json
        import sys
        import pandas as pd
        from pellar_navlet.engine.entities.scanner import DataStateFactory, DataframeState
        from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
        from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation

        made = []
        scans = {"profile": lambda code: ProfilerScannerImplementation().scan(code, {"__name__": "__main__"}),
                 "trace": lambda code: DebuggerCodeScanner().scan_code(code)}

        class Counted(DataframeState):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                made.append(self.line_no)

        DataStateFactory.register(pd.DataFrame)(Counted)
        body = """\\
        import pandas as pd
        def make(i):
            frame = pd.DataFrame({"a": [i]})
            return frame
        def make_all(n):
            made = []
            for i in range(n):
                made.append(make(i))
            return made
        """
        out = []
        for tail in ["parts = make_all(3)", "parts = make_all(3)\\nfirst = parts[0]", "left, right = make_all(2)",
                     "print(len(make_all(2)))"]:
            made.clear()
            result = scans[sys.argv[1]](body + tail + "\\n")
            records = sorted([str(s.state_name), s.line_no, type(s).__name__] for s in result.values)
            out.append([made.count(10), records])
        print(json.dumps(out))
        '''
    )
    done = subprocess.run([sys.executable, "-c", code, hook], capture_output=True, text=True, check=True)
    frames = [["frame", 3, "Counted"]] * 3
    assert json.loads(done.stdout.splitlines()[-1]) == [
        [0, frames],
        [3, [["first", 10, "Counted"], *frames]],
        [2, [*frames[:2], ["left", 10, "Counted"], ["right", 10, "Counted"]]],
        [2, frames[:2]],
    ]


SHAPED_LOCALS = """\
import pandas as pd
def take(frame):
    again = frame
    return 1
def work():
{body}
work()
"""


@pytest.mark.parametrize("body, expected", [
    # Plain variables, a variable held in a cell, one read as a free variable, a frame whose
    # locals mapping was made before, and an argument: each name of the table is found.
    ("    first = pd.DataFrame({'a': [1]})\n    again = first\n    return 1",
     [("first", 6, ["again", "first"], ["main", "work"])]),
    ("    first = pd.DataFrame({'a': [1]})\n    again = first\n    def peek():\n        return again\n    return 1",
     [("first", 6, ["again", "first"], ["main", "work"])]),
    ("    first = pd.DataFrame({'a': [1]})\n    def inner():\n        again = first\n        return 1\n"
     "    return inner()",
     [("first", 6, ["first"], ["main", "work"]), ("first", 7, ["again", "first"], ["main", "work", "inner"])]),
    ("    seen = locals()\n    first = pd.DataFrame({'a': [1]})\n    again = first\n    return 1",
     [("first", 7, ["again", "first"], ["main", "work"])]),
    ("    first = pd.DataFrame({'a': [1]})\n    take(first)\n    return 1",
     [("first", 6, ["first"], ["main", "work"]), ("frame", 2, ["again", "frame"], ["main", "work", "take"])]),
    # `b` holds a table while `a`, listed first, is unbound: the mapping made then keeps `b`
    # ahead of `a`, and the table both take later is named by `b`.
    ("    a = 0\n    del a\n    b = pd.DataFrame({'c': [0]})\n    take(b)\n    def pair():\n"
     "        return [pd.DataFrame({'a': [1]}), pd.DataFrame({'a': [2]})]\n"
     "    both = pair()\n    b = both[0]\n    a = both[0]\n    take(a)\n    return 1",
     [*[("None", 11, ["[pd.DataFrame({'a': [1]}), pd.DataFrame({'a': [2]})]"], ["main", "work", "pair"])] * 2,
      ("b", 8, ["b"], ["main", "work"]), ("b", 12, ["a", "b"], ["main", "work"]),
      *[("frame", 2, ["again", "frame"], ["main", "work", "take"])] * 2]),
], ids=["plain", "cell", "free", "mapping made", "argument", "bound after one listed before"])
def test_each_name_of_a_table_in_a_frame_is_found_however_the_frame_keeps_it(body, expected):
    result = scanner().scan(SHAPED_LOCALS.format(body=body), {"__name__": "__main__"})
    assert sorted((str(s.state_name), s.line_no, sorted(s.names), [p.split(",")[0] for p in s.func_stack])
                  for s in result.values) == expected
