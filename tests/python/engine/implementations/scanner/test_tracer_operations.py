"""The tracer object as a whole, read from Python: its operations and their parameters, its
locks and per-scan attributes, the trace function, the run and the clean-ups, and the capture
helpers called on their own with live frames; the parser's line map; the process-wide cache
of canonical file names; and what the scanners record without library paths, down to the
lineage differentials of a user's pipeline."""

import ast
import gc
import os
import re
import sys
import threading
import uuid

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.engine.entities.scanner import FunctionMapping
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.scanner.ast_parser import AstParser
from pellar_navlet.engine.implementations.scanner.frame_utils import FrameUtils
from pellar_navlet.engine.implementations.scanner.model_handlers import (
    handle_model_evaluate,
    handle_model_fit,
    handle_model_predict,
    handle_model_score,
)
from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation
from pellar_navlet.engine.implementations.scanner.tracer_scanner import TracerScannerImplementation
from pellar_navlet.engine.rca.data_diff.chain_differential import ChainDifferential
from pellar_navlet.engine.rca.data_diff.detailed_comparison_logic import DetailedComparisonLogic
from pellar_navlet.engine.rca.data_diff.helpers_differential import get_model_chains
from pellar_navlet.engine.utils.cache_utils import LRUCache


def parameters(function):
    """The parameter names of a native method, from the signature line of its documentation."""
    line = function.__doc__.splitlines()[0]
    inside = line[line.index("(") + 1 : line.rindex(")")]
    return [re.split(r"[:=]", part)[0].strip() for part in inside.split(", ")]


# ---------------------------------------------------------------------------------------------
# The class: operations, parameters, attributes.

@pytest.mark.parametrize(
    ("name", "expected"),
    [
        ("scan", ["self", "cmd", "scan_globals", "scan_locals"]),
        ("run", ["self", "cmd", "scan_globals", "scan_locals"]),
        ("clean_up_loop_vars", ["self"]),
        ("tracer", ["self", "frame", "event", "arg"]),
        ("trace_line", ["self", "frame"]),
        ("_populate_unstructured_targets", ["self", "frame"]),
        ("_capture_unstructured_states", ["self", "frame"]),
        ("trace_call", ["self", "frame", "_"]),
        ("trace_return", ["self", "frame", "return_value"]),
        ("remove_nameless_states", ["self"]),
        ("is_user_code", ["self", "frame"]),
        ("_capture_local_variable_names", ["self", "frame"]),
        ("_capture_from_return", ["self", "frame", "return_value", "function_mapping"]),
        ("_capture_agent_inputs", ["self", "caller_frame", "mapped_node"]),
        ("_create_func_stack", ["self", "caller_frame"]),
        ("_make_df_state_from_return", ["self", "caller_frame", "value", "unfiltered_parents", "function_mapping", "node"]),
        ("_make_agent_state_from_return",
         ["self", "caller_frame", "value", "unfiltered_parents", "function_mapping", "node"]),
        ("_make_model_state_from_return", ["self", "caller_frame", "value", "unfiltered_parents", "node"]),
        ("_capture_from_call", ["self", "frame"]),
        ("_get_or_create_parser", ["self", "frame_file"]),
    ],
)
def test_every_operation_of_the_tracer_is_a_method_with_its_parameters(name, expected):
    operation = getattr(TracerScannerImplementation, name)
    assert callable(operation) and not isinstance(operation, property)
    assert parameters(operation) == expected
    assert TracerScannerImplementation.__module__ == "pellar_navlet.engine.implementations.scanner.tracer_scanner"


def test_the_attributes_before_and_after_a_scan():
    cache = {}
    tracer = TracerScannerImplementation(skip_module_paths=None, user_code_cache=cache)
    assert tracer.user_code_cache is cache
    assert isinstance(tracer._user_code_cache_lock, type(threading.RLock()))
    for name in ["_parser_lock", "_loop_vars_lock", "_user_functions_lock", "_frame_id_index_lock",
                 "_frame_stack_cache_lock"]:
        lock = getattr(tracer, name)
        assert isinstance(lock, type(threading.Lock())) and not lock.locked(), name
    assert len({id(getattr(tracer, n)) for n in dir(tracer) if n.endswith("_lock")}) == 6
    assert tracer._tracked_function_handlers == {
        "fit": handle_model_fit, "predict": handle_model_predict, "evaluate": handle_model_evaluate,
        "predict_proba": handle_model_predict, "predict_log_proba": handle_model_predict,
        "decision_function": handle_model_predict, "score": handle_model_score}
    assert (tracer._frame_id_index, tracer._frame_stack_cache, tracer._seen_frames) == ({}, {}, set())
    # The per-scan attributes exist from the first scan on.
    assert not hasattr(tracer, "_loop_vars") and not hasattr(tracer, "_default_base_frame")
    tracer.scan("def f(x):\n    return x\n\nfor i in range(3):\n    f(i)\n", {"__name__": "__main__"})
    assert tracer._loop_vars == {("i", 4)}
    assert tracer._default_base_frame is None
    # Each of the three calls of f entered a frame at some address: every count is at least one.
    assert sum(tracer._frame_id_index.values()) >= 3 and min(tracer._frame_id_index.values()) >= 1


LINKED_SCRIPT = """
import pandas as pd
def make(i):
    frame = pd.DataFrame({"a": [i, i + 1]})
    return frame
first = make(1)
second = make(2)
"""


MODEL_SCRIPT = """
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
def clean(frame):
    return frame.dropna()
raw = pd.DataFrame({"x": np.arange(40.0), "y": np.arange(40) % 2})
data = clean(raw)
model = LogisticRegression()
model.fit(data[["x"]], data["y"])
pred = model.predict(data[["x"]])
"""


def live_states(kinds=("DataframeState",)):
    """The state records alive in the process (every state is tracked by the collector)."""
    return [o for o in gc.get_objects() if type(o).__name__ in kinds]


@pytest.mark.parametrize("script", [LINKED_SCRIPT, MODEL_SCRIPT], ids=["linked frames", "a fitted model"])
def test_a_dropped_result_leaves_no_records_for_the_collector(script):
    kinds = ("DataframeState", "SeriesState", "ModelState", "FunctionMapping")
    scanner = DebuggerCodeScanner()
    scanner.scan_code(script)
    gc.collect()
    gc.disable()
    try:
        counts = []
        for _ in range(3):
            scanner.scan_code(script)
            counts.append(len(live_states(kinds)))
    finally:
        gc.enable()
    models = scanner.tracer_scanner.scan_results.values
    assert counts[0] > 0 and counts == [counts[0]] * 3, counts
    if script is MODEL_SCRIPT:
        fitted = [s for s in models if type(s).__name__ == "ModelState"]
        assert len(fitted) == 1 and fitted[0].training_dataset is not None


def test_the_last_scans_states_go_when_the_next_starts_unless_something_holds_them():
    scanner = DebuggerCodeScanner()
    scanner.scan_code(LINKED_SCRIPT)
    gc.collect()
    gc.disable()
    try:
        # Each returned frame is linked to the state its maker made of it: the links run both
        # ways, a cycle that only the collector could break once the result is dropped.
        result = scanner.scan_code(LINKED_SCRIPT)
        states = list(result.values)
        linked = [s for s in states if s.parent]
        assert len(linked) == 2 and all(next(iter(s.parent)).children == {s} for s in linked)
        # The records' identifiers (an integer each) are left out of the collector's passes.
        ids = [s.state_id for s in states] + [s.parent_func_mapping.function_id for s in linked]
        assert all(isinstance(i, uuid.UUID) and not gc.is_tracked(i) for i in ids)
        assert len({s.state_id for s in states}) == 4
        # A result still held keeps every state and link through the next scan.
        links = [(s, set(s.parent)) for s in linked]
        scanner.scan_code(LINKED_SCRIPT)
        assert [(s, set(s.parent)) for s, _ in links] == links
        assert all(next(iter(s.parent)).children == {s} for s in linked)
        # So does a single state held alone.
        kept, kept_parents = links[0][0], links[0][1]
        del result, states, linked, links, ids
        scanner.scan_code(LINKED_SCRIPT)
        assert kept.parent == kept_parents and next(iter(kept.parent)).children == {kept}
        # Held by nothing else, the last scan's states go when the next scan starts, without
        # a collection: as many states live after it as before.
        before = len(live_states())
        scanner.scan_code(LINKED_SCRIPT)
        assert len(live_states()) == before
        assert len(scanner.tracer_scanner.scan_results.values) == 4
    finally:
        gc.enable()
    del kept, kept_parents
    gc.collect()
    assert len(live_states()) == 4


# ---------------------------------------------------------------------------------------------
# The trace function.

def test_the_trace_function_answers_itself_outside_and_inside_a_scan():
    tracer = TracerScannerImplementation()
    frame = sys._getframe()
    for event in ["line", "exception", "opcode"]:
        answer = tracer.tracer(frame, event, None)
        assert answer.__self__ is tracer and answer.__func__ is TracerScannerImplementation.tracer, event
        assert callable(answer)
    # A "call" of a user frame counts it in, its "return" takes it out again.
    tracer.tracer(frame, "call", None)
    assert frame in tracer._seen_frames and tracer._frame_id_index[id(frame)] == 1
    tracer.tracer(frame, "return", None)
    assert frame not in tracer._seen_frames and tracer._frame_id_index[id(frame)] == 1
    # Inside a scan the script reads and calls it as any trace function.
    namespace = {"__name__": "__main__", "hook": tracer.tracer}
    tracer.scan("import sys\nanswer = hook(sys._getframe(), 'line', None)\n", namespace)
    assert namespace["answer"].__self__ is tracer
    with pytest.raises(TypeError):
        tracer.tracer("not a frame", "call", None)


# ---------------------------------------------------------------------------------------------
# Run and the clean-ups.

def test_run_records_the_error_of_the_code_and_runs_code_objects_and_the_main_namespace():
    tracer = TracerScannerImplementation()
    namespace = {"__name__": "__main__"}
    tracer.run("x = 1\ny = 2\nraise ValueError('boom')\n", namespace)
    error = tracer.scan_results.scan_errors
    assert (error["filename"], error["line_number"], error["type"], error["message"]) == (
        "<string>", 3, "ValueError", "boom")
    assert namespace["y"] == 2 and sys.gettrace() is None
    code = compile("z = x + y\n", "<string>", "exec")
    tracer.run(code, namespace)
    assert namespace["z"] == 3
    name = "ran_" + uuid.uuid4().hex
    main = sys.modules["__main__"].__dict__
    try:
        tracer.run(f"{name} = 42\n")
        assert main[name] == 42
    finally:
        main.pop(name, None)


def test_the_clean_ups_drop_nameless_states_and_keep_the_first_state_of_a_loop_variable(tmp_path):
    path = tmp_path / "rows.csv"
    pd.DataFrame({"a": range(30), "b": range(30)}).to_csv(path, index=False)
    script = (
        "import pandas as pd\n"
        "def clean(frame):\n"
        "    return frame.dropna()\n"
        f"df = pd.read_csv({str(path)!r})\n"
        f"for chunk in pd.read_csv({str(path)!r}, chunksize=10):\n"
        "    part = clean(chunk)\n"
        "small = df.dropna().head(3)\n"
        "pass\n"  # the last assignment is named at the next line's event
    )
    tracer = TracerScannerImplementation()
    result = tracer.scan(script, {"__name__": "__main__"})
    chunks = [s for s in result.values if s.state_name == "chunk"]
    assert [s.line_no for s in chunks] == [5]
    assert tracer._loop_vars == {("chunk", 5)}
    # The parameter states of the three calls of `clean` all continue the kept chunk.
    frames = [s for s in result.values if s.state_name == "frame"]
    assert len(frames) == 3 and all(s.parent == {chunks[0]} for s in frames)
    assert len([s for s in result.values if s.state_name == "part"]) == 3
    small = result.get_dataframe_state("small")
    assert [p.state_name for p in small.parent] == ["df"]  # past the nameless `df.dropna()`
    assert all(s.names for s in result.get_dataframes())
    # Called again on a second run of the same text into the same result: the new nameless
    # states go, and of the loop variable's states the first one stays.
    tracer.run(script, {"__name__": "__main__"})
    assert any(not s.names for s in tracer.scan_results.get_dataframes())
    tracer.remove_nameless_states()
    assert all(s.names for s in tracer.scan_results.get_dataframes())
    tracer.clean_up_loop_vars()
    assert [s.line_no for s in tracer.scan_results.get_dataframes() if s.state_name == "chunk"] == [5]


# ---------------------------------------------------------------------------------------------
# The capture helpers, each called with live frames of this test.

def produce(tracer, value, mapping):
    """Hands `value` to return capture as if this frame returned it into its caller's line."""
    tracer._capture_from_return(sys._getframe(), value, mapping)
    return value


def consume(tracer, frame_df):
    tracer._capture_from_call(sys._getframe())
    return frame_df


def test_the_capture_helpers_record_name_and_continue_states_of_this_test():
    tracer = TracerScannerImplementation()
    # This file's parser first: until a file has one, its frames count as "main" in stacks.
    parser = tracer._get_or_create_parser(__file__)
    df1 = pd.DataFrame({"a": [1.0, 2.0, 3.0]})
    mapping = FunctionMapping()
    result = produce(tracer, df1, mapping)
    [state] = tracer.scan_results.values
    assert state.value is df1 and mapping.function_name == "produce"
    assert state.line_no == sys._getframe().f_lineno - 3
    assert isinstance(state.node, object) and state.state_name is None
    tracer._capture_local_variable_names(sys._getframe())
    assert state.names == {"df1", "result"} and state.state_name == "df1"
    # A user call of the recorded frame gives an argument state named after the parameter.
    consume(tracer, df1)
    [argument] = [s for s in tracer.scan_results.values if s is not state]
    assert argument.state_name == "frame_df" and argument.parent == {state}
    assert argument.parent_func_mapping.function_name == "Assign"
    assert argument.func_stack[:-1] == state.func_stack
    # The parser of this file was made once.
    assert parser is tracer._get_or_create_parser(__file__) and parser is tracer.parser_dict[__file__]
    assert tracer._get_or_create_parser(str(__file__) + ".missing").line_mappings == {}
    with pytest.raises(TypeError):
        tracer._capture_from_return(sys._getframe(), df1, "not a mapping")


def test_the_state_makers_build_and_link_without_storing():
    tracer = TracerScannerImplementation()
    tracer._get_or_create_parser(__file__)
    df1 = pd.DataFrame({"k": [1, 2], "a": [1.0, 2.0]})
    df2 = pd.DataFrame({"k": [1, 2], "b": [3.0, 4.0]})
    produce(tracer, df1, FunctionMapping())
    produce(tracer, df2, FunctionMapping())
    tracer._capture_local_variable_names(sys._getframe())
    stored = len(tracer.scan_results)
    here = sys._getframe()
    merged = pd.merge(df1, df2)
    mapping = FunctionMapping(function_name="pd.merge")
    parents = {"pd": {"pd.merge"}, "df1": {"pd.merge"}, "df2": {"pd.merge"}}
    made = tracer._make_df_state_from_return(here, merged, parents, mapping)
    made_on = sys._getframe().f_lineno - 1
    assert {p.state_name for p in made.parent} == {"df1", "df2"} and mapping.function_name == "pd.merge"
    assert mapping.function_arguments == {p.state_id for p in made.parent}
    assert made.value is merged and made.names == set() and made.line_no == made_on
    # `df = pd.read_csv(path)`: neither `pd` nor `path` holds a dataset.
    lonely = tracer._make_df_state_from_return(here, merged.copy(), {"pd": {"pd.read_csv"}, "path": {"pd.read_csv"}},
                                               FunctionMapping())
    assert lonely.parent == set()
    model = tracer._make_model_state_from_return(here, LogisticRegression(), {})
    assert (model.training_dataset, model.training_labels, model.parent) == (None, None, set())
    assert type(model).__name__ == "ModelState" and model.func_stack == made.func_stack
    assert tracer._make_agent_state_from_return(here, object(), {}, FunctionMapping()) is None
    assert len(tracer.scan_results) == stored


# ---------------------------------------------------------------------------------------------
# The line map.

IF_BLOCK = "if ok:\n    y = 1\n    y += 1\nelse:\n    y = 2\n"


@pytest.mark.parametrize(
    ("source", "line", "owner"),
    [
        ("x = load()\nx = x.dropna()\n", 1, ("Assign", 1)),
        ("x = load()\nx = x.dropna()\n", 2, ("Assign", 2)),
        ("z = 0\nw = 0\nq = 0\nr = 0\nx = f(\n    a,\n    b)\n", 6, ("Assign", 5)),
        ("a = f(x); b = g(a)\n", 1, ("Assign", 1, "b = g(a)")),
        (IF_BLOCK, 1, ("If", 1)),
        (IF_BLOCK, 2, ("Assign", 2)),
        (IF_BLOCK, 3, ("If", 1)),  # the augmented assignment owns no line
        (IF_BLOCK, 4, None),
        (IF_BLOCK, 5, ("Assign", 5)),
        ("if ok: y = 1\n", 1, ("Assign", 1)),
        ("for row in rows:\n    total += row\n", 1, ("For", 1)),
        ("for row in rows:\n    total += row\n", 2, ("For", 1)),
        ("while n:\n    n += 1\n", 1, None),
        ("while n:\n    n += 1\n", 2, None),
        ("df: pd.DataFrame = load()\n", 1, None),
        ("def f(df):\n    return df.dropna()\n", 1, ("FunctionDef", 1)),
        ("def f(df):\n    return df.dropna()\n", 2, ("Return", 2)),
        ("def f(x): return x\n", 1, ("Return", 1)),
        ("@dec\ndef g(x):\n    return x\n", 1, ("FunctionDef", 1)),
        ("@dec\ndef g(x):\n    return x\n", 2, None),
    ],
)
def test_the_line_map(source, line, owner):
    mapped = AstParser()
    mapped.parse_source(source)
    node = mapped.line_mappings.get(line)
    if owner is None:
        assert node is None
        return
    assert (repr(node).split()[1], node.lineno) == owner[:2]
    if len(owner) == 3:
        assert node.as_string() == owner[2]


def test_the_parser_maps_nothing_of_an_empty_or_broken_text():
    parser = AstParser()
    parser.parse_source("")
    assert parser.line_mappings == {}
    broken = AstParser()
    with pytest.raises(SyntaxError):
        broken.parse_source("x = (\n")
    assert broken.line_mappings == {}
    assert AstParser.NODE_TYPES_TO_CAPTURE == (ast.Expr, ast.Assign, ast.Return, ast.For, ast.If, ast.With,
                                               ast.AsyncWith)


def test_the_scan_still_records_values_received_by_augmented_and_annotated_assignments(tmp_path):
    path = tmp_path / "rows.csv"
    pd.DataFrame({"a": [1.0, 2.0]}).to_csv(path, index=False)
    script = (
        "import pandas as pd\n"
        f"df: pd.DataFrame = pd.read_csv({str(path)!r})\n"
        "total = 0\n"
        "total += len(df)\n"
        "copy = df.copy()\n"
    )
    result = DebuggerCodeScanner().scan_code(script)
    df = result.get_dataframe_state("df")
    assert (df.line_no, df.parent_func_mapping.function_name, df.func_stack) == (2, "pd.read_csv", ("main",))
    assert [p.state_name for p in result.get_dataframe_state("copy").parent] == ["df"]


# ---------------------------------------------------------------------------------------------
# Canonical file names.

def fresh(name="f.py"):
    return f"{uuid.uuid4().hex}/{name}"


def test_the_cache_of_canonical_names_is_one_lru_of_32_for_the_process():
    cache = FrameUtils._filename_cache
    assert isinstance(cache, LRUCache) and cache.maxlen == 32
    assert FrameUtils._filename_cache is cache


@pytest.mark.parametrize("name", ["<stdin>", "<string>", "<frozen importlib._bootstrap>"])
def test_pseudo_file_names_come_back_unchanged_and_uncached(name):
    assert FrameUtils.canonic(name) == name
    assert name not in FrameUtils._filename_cache.keys()


@pytest.mark.parametrize(
    ("name", "expected"),
    [
        ("<", "{cwd}/<"),
        ("<abc", "{cwd}/<abc"),
        ("", "{cwd}"),
        ("a/../b.py", "{cwd}/b.py"),
        ("./x//y.py", "{cwd}/x/y.py"),
    ],
)
def test_names_are_made_absolute_against_the_working_folder(tmp_path, monkeypatch, name, expected):
    monkeypatch.chdir(tmp_path)
    cwd = os.getcwd()
    FrameUtils._filename_cache.clear()
    assert FrameUtils.canonic(name) == expected.format(cwd=cwd)
    assert FrameUtils._filename_cache.peek(name) == expected.format(cwd=cwd)


def test_a_relative_name_keeps_its_first_form_until_it_is_evicted(tmp_path, monkeypatch):
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    name = fresh()
    monkeypatch.chdir(first)
    assert FrameUtils.canonic(name) == f"{first}/{name}"
    monkeypatch.chdir(second)
    assert FrameUtils.canonic(name) == f"{first}/{name}"
    # 31 other names: it is still held; a lookup refreshes it, so 31 more do not evict it.
    for _ in range(31):
        FrameUtils.canonic(fresh())
    assert FrameUtils.canonic(name) == f"{first}/{name}"
    for _ in range(31):
        FrameUtils.canonic(fresh())
    assert FrameUtils._filename_cache.peek(name) == f"{first}/{name}"
    # The 32nd new name since its last use evicts it; it is computed again against today's folder.
    FrameUtils.canonic(fresh())
    assert name not in FrameUtils._filename_cache.keys()
    assert FrameUtils.canonic(name) == f"{second}/{name}"


# ---------------------------------------------------------------------------------------------
# Scanners without library paths, and the lineage differentials of a user's pipeline.

def test_without_library_paths_a_read_is_recorded_where_the_script_receives_it(tmp_path):
    path = tmp_path / "rows.csv"
    pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}).to_csv(path, index=False)
    script = f"import pandas as pd\ndf = pd.read_csv({str(path)!r})\npass\n"
    for scanner in [ProfilerScannerImplementation(), TracerScannerImplementation()]:
        result = scanner.scan(script, {"__name__": "__main__"})
        [state] = result.values
        assert (state.names, state.state_name, state.func_stack) == ({"df"}, "df", ("main",)), type(scanner)
        assert state.parent_func_mapping.function_name == "pd.read_csv" and state.parent == set()
        # Every frame still counts as user code, a library's too, and no decision is cached.
        assert scanner.is_user_code(sys._getframe()) and scanner.user_code_cache == {}


PIPELINE = """\
import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import train_test_split

def drop_missing(frame):
    kept = frame.dropna()
    return kept

def shift_a(frame):
    noise = np.random.default_rng(1).normal(scale=3.0, size=len(frame))
    shifted = frame.assign(a=frame["a"] + 5 + noise)
    return shifted

df = pd.read_csv({path!r})
clean = drop_missing(df)
ready = shift_a(clean)
X_train, X_test, y_train, y_test = train_test_split(ready[["a", "b"]], ready["target"], test_size=0.25, random_state=0)
model = LinearRegression()
model.fit(X_train, y_train)
predictions = model.predict(X_test)
"""


@pytest.mark.parametrize("scanner", ["profiler", "tracer", "daemon's scanner"])
def test_a_shifting_cleaning_step_is_flagged_and_the_equal_steps_are_not(tmp_path, scanner):
    rng = np.random.default_rng(0)
    a, b = rng.normal(size=400), rng.normal(size=400)
    path = tmp_path / "rows.csv"
    pd.DataFrame({"a": a, "b": b, "target": 2 * a + rng.normal(scale=0.5, size=400)}).to_csv(path, index=False)
    script = PIPELINE.format(path=str(path))
    if scanner == "profiler":
        result = ProfilerScannerImplementation().scan(script, {"__name__": "__main__"})
    elif scanner == "tracer":
        result = TracerScannerImplementation().scan(script, {"__name__": "__main__"})
    else:
        result = DebuggerCodeScanner().scan_code(script)
    model, *chains = get_model_chains(result)
    training = [state.state_name for state in chains[2]]
    assert training == ["X_train", "ready", "shifted", "frame", "clean", "kept", "frame", "df"]
    raw = ChainDifferential(*chains, model=model).run_full_chain_analysis(
        metrics=["moments", "mi", "corr", "corr_det", "corr_avg", "cv", "target_corr"])
    steps = DetailedComparisonLogic(raw).make_decisions()["training_dataset_chain"]
    shifting = steps[2]["decisions"]
    assert raw["training_dataset_chain"][2]["child_state"].state_name == "shifted"
    assert shifting["moments"]["triggered"] and shifting["target_corr"]["triggered"]
    assert [d["feature"] for d in shifting["moments"]["triggered_features"]] == ["a"]
    for index in [1, 3, 4, 5, 6]:  # ready <- shifted, frame <- clean <- kept <- frame <- df: equal frames
        for metric in ["moments", "mi", "corr", "corr_det", "corr_avg", "target_corr"]:
            assert steps[index]["decisions"][metric]["message"] == "OK", (index, metric)
    assert steps[7] == {"info": "No parent above index 7"}


def hand_over_a_foreign_mapping(scanner_type):
    frame = sys._getframe()
    scanner_type()._capture_from_return(frame, pd.DataFrame({"a": [1]}), "not a mapping")


def hand_over_a_foreign_target(_):
    tracer = TracerScannerImplementation()
    tracer.unstructured_targets = {"pending": 5}
    pending = 1  # noqa: F841 - the local the target waits for
    tracer._capture_unstructured_states(sys._getframe())


@pytest.mark.parametrize(("operation", "scanner_type", "message"), [
    (hand_over_a_foreign_mapping, TracerScannerImplementation, "function_mapping must be a FunctionMapping"),
    (hand_over_a_foreign_mapping, ProfilerScannerImplementation, "function_mapping must be a FunctionMapping"),
    (hand_over_a_foreign_target, None, "unstructured_targets must map names to UnstructuredTarget values, not int"),
])
def test_values_of_another_type_given_from_python_are_refused(operation, scanner_type, message):
    with pytest.raises(TypeError, match=message):
        operation(scanner_type)


LOOP_TARGET_CASES = [
    # (loop header and body, variables the loop iterates)
    ("for i, (a, *rest) in rows:\n    pass\n", {("i", 1), ("a", 1), ("rest", 1)}),
    ("for obj.attr in items:\n    pass\n", set()),
    ("for d['k'] in values:\n    pass\n", set()),
    ("for obj.attr in items:\n    for x in xs:\n        pass\n", {("x", 2)}),
    ("for (obj.attr, y) in items:\n    pass\n", {("y", 1)}),
]


@pytest.mark.parametrize("source, variables", LOOP_TARGET_CASES, ids=[c[0].split(":")[0] for c in LOOP_TARGET_CASES])
def test_a_loop_iterates_only_the_names_its_headers_bind(source, variables):
    parser = AstParser()
    parser.parse_source(source)
    loop = AstParser.find_enclosing_loop_astroid(parser.line_mappings[1])
    assert AstParser.get_loop_iterated_variables(loop) == variables


def test_the_loop_questions_given_nothing_answer_no_loop_and_a_wrong_value_is_refused():
    assert AstParser.find_enclosing_loop_astroid(None) is None
    assert AstParser.find_all_enclosing_loop_astroid(None) == []
    assert AstParser.get_loop_iterated_variables(None) == set()
    with pytest.raises(TypeError, match=r"^get_function_inputs needs a syntax-tree node; got None\.$"):
        AstParser.get_function_inputs(None)
    with pytest.raises(TypeError, match=r"^get_loop_iterated_variables needs a syntax-tree node of a parsed source "
                                        r"\(or None\); got a str\.$"):
        AstParser.get_loop_iterated_variables("for x in xs: pass")


LIBRARY_CALLBACK = """\
import copy
import sys
import pandas as pd
seen = {}
class Holder:
    def __init__(self, frame):
        self.frame = frame
    def __deepcopy__(self, memo):
        seen["library"] = sys._getframe(1).f_trace_lines
        seen["user"] = sys._getframe(0).f_trace_lines
        return Holder(self.frame.copy())
def clean(frame):
    held = copy.deepcopy(Holder(frame))
    out = held.frame.dropna()
    return out
raw = pd.DataFrame({"a": [1.0, None, 3.0]})
result = clean(raw)
"""


def test_library_frames_lose_their_line_events_and_the_user_frames_they_call_keep_them():
    namespace = {"__name__": "__main__"}
    result = TracerScannerImplementation().scan(LIBRARY_CALLBACK, namespace)
    assert result.scan_errors is None
    # copy.deepcopy runs without line events; the user's method it calls, and the user's
    # function around it, are followed line by line.
    assert namespace["seen"] == {"library": False, "user": True}
    lineage = {(str(s.state_name), s.line_no) for s in result.values}
    assert {("frame", 12), ("out", 14)} <= lineage
