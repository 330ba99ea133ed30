import gc
import json
import sys
import threading

import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.engine.entities.scanner import DataStateType

from pellar_navlet.engine.implementations.scanner import AstParser, CodeScannerResult, DebuggerCodeScanner
from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation


@pytest.fixture(scope="module")
def scanner():
    return DebuggerCodeScanner()


def by_name(result):
    return {state.state_name: state for state in result.values}


NESTED_CALLS = """\
import pandas as pd
def work(frame):
    for j in range(1):
        part = frame.head(1)
    return part
def outer(frame):
    return work(frame)
for i in range(1):
    out = outer(pd.DataFrame({"a": [1.0, 2.0]}))
"""


def test_function_stacks_nest_loops_inside_the_functions_that_run_them(scanner):
    states = by_name(scanner.scan_code(NESTED_CALLS))
    part = states["part"].func_stack
    assert [entry.split(",")[0] for entry in part] == ["main", "for i in range(1):", "outer", "work",
                                                       "for j in range(1):"]
    assert part[1].endswith(",#8") and part[4].endswith(",#3")
    # A function's entry carries the hash of its caller's position; "main" and loops carry none.
    assert [len(entry.split(",")[1]) for entry in part[2:4]] == [16, 16]
    assert states["out"].func_stack == ("main", "for i in range(1):,#8")
    # The argument states of the calls run in the callee's context, under the same head.
    frames = sorted((s.func_stack for s in states.values() if s.state_name == "frame"), key=len)
    assert frames[-1][:4] == part[:4]


PIPELINE = """\
import pandas as pd
df = pd.DataFrame({"a": [1, 2, 3], "b": [4.0, None, 6.0]})
df2 = df.dropna()
def clean(d):
    out = d[d.a > 1]
    return out
df3 = clean(df2)
for i in range(2):
    part = df3.head(1)
"""


def test_a_pandas_script_gives_names_parents_and_stacks(scanner):
    states = by_name(scanner.scan_code(PIPELINE))
    assert states["df"].func_stack == ("main",)
    assert states["df"].parent_func_mapping.function_name == "pd.DataFrame"
    assert [p.state_name for p in states["df2"].parent] == ["df"]
    assert states["df2"].parent_func_mapping.function_name == "df.dropna"
    # The parameter continues the caller's state inside the function's own stack entry.
    assert states["d"].func_stack[0] == "main" and states["d"].func_stack[1].startswith("clean,")
    assert len(states["d"].func_stack[1]) == len("clean,") + 16
    assert states["d"].parent_func_mapping.function_name == "Assign"
    assert [p.state_name for p in states["df3"].parent] == ["out"]
    assert states["part"].func_stack == ("main", "for i in range(2):,#8")


TRAINING = """\
import pandas as pd
from sklearn.linear_model import LogisticRegression
df = pd.DataFrame({"a": [float(i) for i in range(20)], "b": [float(i % 3) for i in range(20)], "label": [0, 1] * 10})
X = df[["a", "b"]]
y = df["label"]
X_train, X_test = X.iloc[:15], X.iloc[15:]
y_train, y_test = y.iloc[:15], y.iloc[15:]
model = LogisticRegression()
model.fit(X_train, y_train)
pred = model.predict(X_test)
"""


def test_the_scan_answers_with_the_result_store_and_its_lookups(scanner):
    result = scanner.scan_code(TRAINING)
    assert isinstance(result, CodeScannerResult)
    assert result.scan_errors is None
    assert result.imports == "from sklearn.linear_model import LogisticRegression\nimport pandas as pd"
    x_train = result.get_dataframe_state("X_train", 6)
    assert x_train is not None and x_train.value.shape == (15, 2)
    assert result.get_dataframe_state("X_train", 7) is None
    assert [p.state_name for p in x_train.parent] == ["X"]
    assert result.get_model_state("model").state_name == "model"
    assert {"df", "X", "y", "X_train", "y_test", "pred"} <= set(result.list_dataframes())
    candidates = {state.state_name for state in result.candidate_test_states}
    assert {"df", "model", "pred"} <= candidates
    graph = json.loads(result.create_full_lineage_graph("json"))
    labels = {node["label"] for node in graph["objects"]}
    assert {"df", "X", "X_train", "pd.DataFrame"} <= labels


# A cross-validation in the script's process: each fold's model predicts a fold of the
# training rows whose length is that of the held-out labels (a pipeline's forest predicts the
# column transformer's array, which labels no rows).
CROSS_VALIDATION = """\
import numpy as np
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score, train_test_split
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
rng = np.random.default_rng(0)
frame = pd.DataFrame({"a": rng.normal(size=400), "b": rng.normal(size=400)})
target = (frame["a"] + rng.normal(size=400) > 0).astype(int)
X_train, X_test, y_train, y_test = train_test_split(frame, target, test_size=0.25, random_state=0)
scores = cross_val_score({fold}, X_train, y_train, cv=3)
model = LogisticRegression().fit(X_train, y_train)
predictions = model.predict(X_test)
"""
FOLD_MODELS = ["LogisticRegression()",
               'Pipeline([("prepare", ColumnTransformer([("s", StandardScaler(), ["a", "b"])])), '
               '("forest", RandomForestClassifier(n_estimators=5, random_state=0))])']


@pytest.mark.parametrize("fold", FOLD_MODELS)
def test_a_cross_validation_fold_clone_is_not_taken_for_the_script_s_model(scanner, fold):
    result = scanner.scan_code(CROSS_VALIDATION.replace("{fold}", fold))
    assert result.scan_errors is None
    # The model given to cross_val_score keeps its state (it is the script's, never fitted).
    (model,) = [m for m in result.get_models() if m.validation_dataset or m.training_dataset]
    assert model.names == {"model"}
    assert [s.state_name for s in model.validation_dataset] == ["X_test"]
    assert [s.state_name for s in model.validation_labels] == ["y_test"]


def test_fit_and_predict_link_training_and_validation_data_to_the_model(scanner):
    result = scanner.scan_code(TRAINING)
    model = result.get_model_state("model")
    assert model.training_dataset.state_name == "X_train"
    assert model.training_labels.state_name == "y_train"
    assert [s.state_name for s in model.validation_dataset] == ["X_test"]
    assert [s.state_name for s in model.validation_labels] == ["y_test"]
    roles = {s.state_name: s.datastate_type for s in result.get_dataframes()}
    assert roles["X_train"] == roles["X_test"] == DataStateType.DATASET
    assert roles["y_train"] == roles["y_test"] == DataStateType.LABELS
    assert roles["df"] == DataStateType.GENERIC
    # The common ancestors of training and validation data are candidates for tests.
    assert {"X", "y"} <= {state.state_name for state in result.candidate_test_states}


def test_refits_repeated_predicts_and_refused_inputs_leave_the_program_alone(scanner):
    code = """\
import warnings
import pandas as pd
from sklearn.cluster import KMeans
X = pd.DataFrame({"a": [0.0, 0.1, 5.0, 5.1], "b": [1.0, 1.1, 9.0, 9.1]})
y = pd.Series([0, 0, 1, 1])
km = KMeans(n_clusters=2, n_init=1, random_state=0)
km.fit(X, y)
km.fit(X)
first = km.predict(X)
second = km.predict(X)
with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # fitted with column names
    listed = km.predict([[0.0, 1.0]])
"""
    result = scanner.scan_code(code)
    assert result.scan_errors is None
    assert by_name(result)["listed"].value.shape == (1,)
    model = result.get_model_state("km")
    assert model.training_dataset.state_name == "X" and model.training_labels is None
    assert [s.state_name for s in model.validation_dataset] == ["X"]


LIBRARY_CALLS = """\
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
X_train = pd.DataFrame({"a": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0], "b": [1.0, 0.0, 1.0, 0.0, 1.0, 0.0]})
y_train = pd.Series([0.5, 1.5, 2.5, 3.5, 4.5, 5.5], name="spend")
c_train = pd.Series([0, 0, 0, 1, 1, 1], name="churned")
X_test = X_train.head(3)
regressor = Ridge(alpha=1.0).fit(X_train, y_train)
spend = regressor.predict(X_test)
prepare = ColumnTransformer([("numbers", StandardScaler(), ["a", "b"])])
classifier = Pipeline([("prepare", prepare), ("classify", LogisticRegression())])
classifier = classifier.fit(X_train, c_train)
churn = classifier.predict(X_test)
"""


def test_a_models_data_is_what_the_script_hands_it_not_what_its_library_makes(scanner):
    """A regressor's `fit` hands the arrays it converted to its base class's `fit`, a pipeline
    fits and applies its steps: none of those calls records a state."""
    result = scanner.scan_code(LIBRARY_CALLS)
    assert result.scan_errors is None
    for name, labels in (("regressor", "y_train"), ("classifier", "c_train")):
        model = result.get_model_state(name)
        assert model.training_dataset.state_name == "X_train"
        assert model.training_labels.state_name == labels
        assert [s.state_name for s in model.validation_dataset] == ["X_test"]
    # Every data state is a table or array of the script's own lines.
    lines = len(LIBRARY_CALLS.splitlines())
    assert all(1 <= state.line_no <= lines and state.names for state in result.get_dataframes())
    assert {state.state_name for state in result.get_dataframes()} <= {
        "X_train", "y_train", "c_train", "X_test", "spend", "churn"}


REACHED_HEAD = """\
import pickle
import pandas as pd
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, train_test_split
frame = pd.DataFrame({"a": [float(i % 7) for i in range(60)], "b": [float(i % 5) for i in range(60)]})
labels = pd.Series([i % 2 for i in range(60)], name="label")
X_train, X_test, y_train, y_test = train_test_split(frame, labels, test_size=0.25, random_state=0)
search = GridSearchCV(RandomForestClassifier(n_estimators=5, random_state=0), {"max_depth": [2, 3]}, cv=3)
search.fit(X_train, y_train)
"""

# (tail of the script, {model name: (training features, training labels, validation features)}).
REACHED = {
    # The search's refit of its best estimator, on the search's own data, read by attribute.
    "best estimator": ("model = search.best_estimator_\npredictions = model.predict(X_test)\n",
                       {"search": ("X_train", "y_train", ()), "model": ("X_train", "y_train", ("X_test",))}),
    # Through the search, the best estimator is the library's business: it gets no state.
    "search predicts": ("predictions = search.predict(X_test)\n",
                        {"search": ("X_train", "y_train", ("X_test",))}),
    # A model that reaches the script without a state and is fitted there has that fit's data.
    "unpickled": ("blob = pickle.dumps(LogisticRegression())\nmodel = pickle.loads(blob)\n"
                  "model.fit(X_test, y_test)\npredictions = model.predict(X_train)\n",
                  {"search": ("X_train", "y_train", ()), "model": ("X_test", "y_test", ("X_train",))}),
}


@pytest.mark.parametrize("case", list(REACHED))
def test_a_model_the_script_reaches_without_a_state_gets_one_where_it_calls_it(scanner, case):
    tail, expected = REACHED[case]
    result = scanner.scan_code(REACHED_HEAD + tail)
    assert result.scan_errors is None
    # The estimator built inline in the search's call keeps its nameless state; none of the
    # estimators the search fits (its folds' clones, a forest's trees) gets one.
    models = {model.state_name: model for model in result.get_models()}
    assert set(models) == {None, *expected}, set(models)
    for name, (features, targets, validation) in expected.items():
        model = models[name]
        assert (model.training_dataset.state_name, model.training_labels.state_name) == (features, targets)
        assert tuple(s.state_name for s in model.validation_dataset) == validation
    roles = {s.state_name: s.datastate_type for s in result.get_dataframes()}
    assert roles["X_train"] == roles["X_test"] == DataStateType.DATASET
    assert roles["y_train"] == DataStateType.LABELS


def test_a_model_is_captured_with_its_constructor_and_fit(scanner):
    code = """\
import pandas as pd
from sklearn.linear_model import LogisticRegression
X = pd.DataFrame({"a": [0.0, 1.0, 2.0, 3.0]})
model = LogisticRegression()
model.fit(X, [0, 0, 1, 1])
"""
    states = by_name(scanner.scan_code(code))
    assert isinstance(states["model"].value, LogisticRegression)


def test_a_frame_with_columns_named_like_model_methods_is_data(scanner):
    # The column look-up answers `frame.fit`, but a registered data type is data first.
    code = """\
import pandas as pd
orders = pd.DataFrame({"fit": [1.0, 2.0], "predict": [0, 1]})
scored = orders.assign(total=orders["fit"] * 2)
"""
    result = scanner.scan_code(code)
    assert {"orders", "scored"} <= set(result.list_dataframes())
    assert result.get_model_state("orders") is None
    assert [p.state_name for p in by_name(result)["scored"].parent] == ["orders"]


def test_threads_started_by_the_code_are_traced_and_hooks_are_restored(scanner):
    code = """\
import threading
import pandas as pd
def work():
    frame = pd.DataFrame({"a": [1, 2]})
    kept = frame.dropna()
    return len(kept)
t = threading.Thread(target=work)
t.start()
t.join()
"""
    def previous(frame, event, arg):
        return None

    sys.settrace(previous)
    try:
        states = by_name(scanner.scan_code(code))
        assert sys.gettrace() is previous
    finally:
        sys.settrace(None)
    assert threading.gettrace() is None
    assert [p.state_name for p in states["kept"].parent] == ["frame"]
    assert states["kept"].func_stack[1].startswith("work,")


THREADS = """\
import threading
import pandas as pd
def per_row(row):
    total = row["a"] + row["b"]
    return total
def work(n):
    frame = pd.DataFrame({"a": range(n), "b": range(n)})
    for i in range(3):
        part = frame.head(i + 1)
        frame["c"] = frame.apply(per_row, axis=1)
    return frame
threads = [threading.Thread(target=work, args=(200 + i,)) for i in range(6)]
for t in threads:
    t.start()
for t in threads:
    t.join()
"""


def test_threads_tracing_callbacks_at_once_keep_their_own_states(scanner):
    for _ in range(2):
        result = scanner.scan_code(THREADS)
        assert result.scan_errors is None
        parts = [s for s in result.values if s.state_name == "part"]
        assert sorted(len(s.value) for s in parts) == sorted([1, 2, 3] * 6)
        # Each state hangs under a call of `work` (threads that run one after another may
        # reuse each other's frame addresses, and with them the call's entry).
        assert all(s.func_stack[:1] == ("main",) and s.func_stack[1].startswith("work,") for s in parts)


BACKGROUND = """\
import threading
import pandas as pd
stop = threading.Event()
def busy():
    frame = pd.DataFrame({"a": range(50)})
    while not stop.is_set():
        part = frame.head(3)
        frame.apply(lambda row: row["a"] + 1, axis=1)
worker = threading.Thread(target=busy, daemon=True)
worker.start()
"""


def test_threads_left_running_write_nothing_into_later_scans(scanner):
    spaces = []
    try:
        for _ in range(10):
            space = {"__name__": "__main__"}
            spaces.append(space)
            assert scanner.scan_code(BACKGROUND, space).scan_errors is None
            later = scanner.scan_code("import pandas as pd\nx = pd.DataFrame({'a': [1]})\ny = x.dropna()\n")
            assert {s.state_name for s in later.values} == {"x", "y"}
    finally:
        for space in spaces:
            space["stop"].set()
        for space in spaces:
            space["worker"].join()


CHURN = """\
import threading
stop = threading.Event()
class Cycle:
    def __del__(self):
        pass
def step():
    cycle = Cycle()
    cycle.me = cycle
def churn():
    while not stop.is_set():
        step()
        started.set()
started = threading.Event()
worker = threading.Thread(target=churn, daemon=True)
worker.start()
started.wait()
"""


def test_threads_left_running_drop_their_hooks_at_any_event(scanner):
    # Collections run often, and with them finalizers, inside the events of the threads
    # left running: some of those threads meet their scan's end in a nested event.
    threshold = gc.get_threshold()
    try:
        gc.set_threshold(1)
        for _ in range(30):
            space = {"__name__": "__main__"}
            try:
                assert scanner.scan_code(CHURN, space).scan_errors is None
                later = scanner.scan_code("import pandas as pd\nx = pd.DataFrame({'a': [1]})\n")
                assert [s.state_name for s in later.values] == ["x"]
            finally:
                space["stop"].set()
                space["worker"].join()
    finally:
        gc.set_threshold(*threshold)


FINALIZED_IN_AN_EVENT = """\
import threading
release = threading.Lock()
release.acquire()
done = threading.Lock()
done.acquire()
class Cycle:
    def __del__(self):
        pass
def later():
    pass
def work():
    cycle = Cycle()
    cycle.me = cycle
    del cycle
    release.acquire(); later()
    done.release()
worker = threading.Thread(target=work, daemon=True)
worker.start()
"""


def test_a_hook_removed_by_a_nested_event_outlives_the_outer_one(scanner):
    # The worker wakes after its scan has ended and calls `later`: making that call's frame
    # object runs a collection, whose finalizer's own event removes the hook before the
    # interpreter hands the hook the outer call event.
    threshold = gc.get_threshold()
    for _ in range(3):
        space = {"__name__": "__main__"}
        gc.disable()
        try:
            assert scanner.scan_code(FINALIZED_IN_AN_EVENT, space).scan_errors is None
            gc.set_threshold(1)
            gc.enable()
            space["release"].release()
            space["done"].acquire()
        finally:
            gc.set_threshold(*threshold)
            gc.enable()
        space["worker"].join()


HANDLER_AT_THE_END = """\
import threading
import time
import pandas as pd
class Slow:
    def __getattr__(self, name):
        time.sleep(0.05)
        raise AttributeError(name)
def use(probe, data):
    return data
entered = threading.Event()
def work():
    frame = pd.DataFrame({"a": [1]})
    entered.set(); use(Slow(), frame)
worker = threading.Thread(target=work, daemon=True)
worker.start()
entered.wait()
"""


def test_a_result_is_handed_back_only_after_the_handlers_of_its_run(scanner):
    # The worker's call of `use` is handled while the scan ends: the handler looks at
    # `probe` first, whose attribute look-up lets the scanning thread run, then records
    # `data`. Whether it records `data` or not, it does so before the result comes back.
    for _ in range(3):
        space = {"__name__": "__main__"}
        result = scanner.scan_code(HANDLER_AT_THE_END, space)
        names = sorted(s.state_name for s in result.values)
        space["worker"].join()
        assert sorted(s.state_name for s in result.values) == names


FRAMES_LEFT_BEHIND = """\
import gc
import threading
finalized = []
class Noisy:
    def __del__(self):
        finalized.append(1)
        gc.collect()
entered = threading.Semaphore(0)
release = threading.Event()
def hold():
    keep = Noisy()
    entered.release()
    release.wait()
workers = [threading.Thread(target=hold, daemon=True) for _ in range(5)]
for worker in workers:
    worker.start()
for worker in workers:
    entered.acquire()
"""


def test_frames_let_go_at_the_next_scan_may_run_a_collection(scanner):
    # The workers' frames return after their scan has ended, unseen, and stay with the
    # tracer until the next scan lets them go; a finalizer of their locals then collects,
    # which walks the tracer while it is being reset.
    space = {"__name__": "__main__"}
    assert scanner.scan_code(FRAMES_LEFT_BEHIND, space).scan_errors is None
    space["release"].set()
    for worker in space["workers"]:
        worker.join()
    later = scanner.scan_code("import pandas as pd\nx = pd.DataFrame({'a': [1]})\n")
    assert [s.state_name for s in later.values] == ["x"]
    assert len(space["finalized"]) == 5


def test_an_async_script_runs_even_inside_a_running_loop(scanner):
    import asyncio

    code = """\
import asyncio
import pandas as pd
async def load():
    return pd.DataFrame({"a": [1]})
frame = asyncio.run(load())
"""

    async def scan_in_loop():
        return scanner.scan_code(code)

    result = asyncio.run(scan_in_loop())
    assert result.scan_errors is None
    assert "frame" in by_name(result)


AWAITED = """\
import asyncio
import pandas as pd
async def load():
    await asyncio.sleep(0)
    raw = pd.DataFrame({"a": [1, 2, None]})
    return raw
async def clean():
    raw = await load()
    out = raw.dropna()
    await asyncio.sleep(0)
    return out
result = asyncio.run(clean())
"""

AS_TASKS = """\
import asyncio
import pandas as pd
async def build():
    frame = pd.DataFrame({"a": [1]})
    return frame
async def main():
    first = await asyncio.wait_for(build(), 5)
    task = asyncio.create_task(build())
    second = await task
    both = pd.concat([first, second])
    return both
both = asyncio.run(main())
"""


def lineage(result):
    """Each state as (name, line, stack without hashes, parents, children), sorted."""
    def entry(state):
        return (state.state_name, state.line_no, tuple(part.split(",")[0] for part in state.func_stack),
                tuple(sorted(str(p.state_name) for p in state.parent)),
                tuple(sorted(str(c.state_name) for c in state.children)))
    return sorted(entry(state) for state in result.values)


@pytest.mark.parametrize("code, expected", [
    # A coroutine awaited inside its caller's task returns into that caller; a coroutine that
    # resumes after a suspension continues its call and makes no new argument states.
    (AWAITED, [("out", 9, ("main", "clean"), ("raw",), ("result",)),
               ("raw", 5, ("main", "clean", "load"), (), ("raw",)),
               ("raw", 8, ("main", "clean"), ("raw",), ("out",)),
               ("result", 12, ("main",), ("out",), ())]),
    # A coroutine that runs as a task of its own (through `wait_for`, or `create_task` and an
    # await of the task) is found under the coroutine that waits for it.
    (AS_TASKS, [("both", 10, ("main",), ("first", "frame"), ()),
                ("first", 7, ("main",), ("frame",), ("both", "first")),
                ("frame", 4, ("main", "build"), (), ("both",)),
                ("frame", 4, ("main", "build"), (), ("first",))]),
])
def test_coroutines_are_followed_to_their_logical_callers(scanner, code, expected):
    assert lineage(scanner.scan_code(code)) == expected


GATHERED_TWICE = """\
import asyncio
import pandas as pd
async def fetch(i):
    await asyncio.sleep(0)
    part = pd.DataFrame({"a": [i]})
    return part
async def early():
    return await asyncio.gather(fetch(1), fetch(2))
async def late():
    await asyncio.sleep(0)
    return await asyncio.gather(fetch(3), fetch(4))
async def main():
    first = await early()
    second = await late()
    return first + second
parts = asyncio.run(main())
"""


def test_the_children_of_each_gather_return_into_the_frame_that_awaits_that_gather(scanner):
    # One task waits on two gathers in turn, from two frames: the children of the second
    # return where the second is awaited, not where the first was.
    result = scanner.scan_code(GATHERED_TWICE)
    returned = sorted((int(state.value["a"].iloc[0]), state.line_no, sorted(state.names))
                      for state in result.get_dataframes() if state.line_no != 5)
    early, late = ["await asyncio.gather(fetch(1), fetch(2))"], ["await asyncio.gather(fetch(3), fetch(4))"]
    assert returned == [(1, 8, early), (2, 8, early), (3, 11, late), (4, 11, late)]


GATHERED_LATE = """\
import asyncio
import pandas as pd
async def child():
    first = {first}
    for _ in range(3):
        await asyncio.sleep(0)
    second = pd.DataFrame({{"b": [2]}})
    return second
async def main():
    task = asyncio.create_task(child())
    await asyncio.sleep(0)
    together = await asyncio.gather(task)
    return together
res = asyncio.run(main())
"""


def test_a_task_gathered_after_steps_of_its_own_is_found_under_its_gatherer(scanner):
    # The task's first step records a state while nothing waits for it, and it is found
    # without a parent then; by its last step `main` gathers it. What is recorded at that step
    # is what is recorded for the same task whose first step records nothing.
    def second(result):
        return [entry for entry in lineage(result) if entry[0] == "second"]
    late = second(scanner.scan_code(GATHERED_LATE.format(first='pd.DataFrame({"a": [1]})')))
    control = second(scanner.scan_code(GATHERED_LATE.format(first="1")))
    assert late == control and len(late) == 1


CALLBACK_KEPT = """\
import asyncio
import weakref
import pandas as pd
refs = []
class Waiter:
    def __call__(self, future):
        pass
async def child():
    await asyncio.sleep(0)
    part = pd.DataFrame({"a": [1]})
    return part
async def main():
    waiter = Waiter()
    refs.append(weakref.ref(waiter))
    asyncio.current_task().add_done_callback(waiter)
    del waiter
    parts = await asyncio.gather(child(), child())
    return parts
parts = asyncio.run(main())
"""


def test_the_tasks_and_callbacks_a_scan_met_are_let_go_with_its_script(scanner):
    scan_globals = {"__name__": "__main__"}
    result = scanner.scan_code(CALLBACK_KEPT, scan_globals)
    assert [entry[:2] for entry in lineage(result)] == [("part", 10), ("part", 10)]
    refs = scan_globals["refs"]
    del result, scan_globals
    gc.collect()
    assert refs[0]() is None


CALLEES = """\
import pandas as pd
class Box:
    def __init__(self):
        self.pd = pd
box = Box()
raw = pd.DataFrame({"a": [1, 2]})
a = pd.DataFrame(raw)
b = raw.copy()
c = box.pd.DataFrame(raw)
d = pd.concat([raw, raw])
e = raw.groupby("a").sum()
f = pd  .  concat([raw])
g = (lambda x: x.copy())(raw)
h = raw[raw["a"] > 1]
"""


def scan_under(scanner, hook, script):
    """The scan of `script` under the trace hook, or under the profile hook by a profiler that
    shares the scanner's library paths and user-code decisions."""
    if hook == "trace":
        return scanner.scan_code(script)
    profiler = ProfilerScannerImplementation(scanner.MODULE_PATHS_TO_SKIP, scanner.user_code_cache)
    return profiler.scan(script, {"__name__": "__main__"})


@pytest.mark.parametrize("hook", ["trace", "profile"])
def test_a_call_is_named_by_its_callee_as_the_source_reads_without_spacing(scanner, hook):
    result = scan_under(scanner, hook, CALLEES)
    named = sorted((state.state_name, state.parent_func_mapping.function_name) for state in result.get_dataframes())
    assert named == [("a", "pd.DataFrame"), ("b", "raw.copy"), ("c", "box.pd.DataFrame"), ("d", "pd.concat"),
                     ("e", "raw.groupby"), ("f", "pd.concat"), ("g", "x.copy"), ("h", "raw[raw['a'] > 1]"),
                     ("raw", "pd.DataFrame")]


CONSTRUCTED = """\
import pandas as pd
class Model:
    def __init__(self):
        self.ready = True
    def fit(self, x, y):
        return self
    def predict(self, x):
        return x
class Plain:
    def __init__(self):
        self.ready = True
def helper():
    value = 1
model = Model()
plain = Plain()
nothing = helper()
frame = pd.DataFrame({"a": [1]})
"""


def test_a_constructor_called_by_the_script_hands_over_its_object(scanner):
    # Constructors return nothing: the captured value is their "self", of the user's class or
    # a library's, and a function without a "self" hands nothing over.
    states = by_name(scanner.scan_code(CONSTRUCTED))
    assert sorted(states) == ["frame", "model"]
    assert states["model"].line_no == 14


KEYWORD_SELF = """\
class Model:
    def fit(self, x, y):
        return self
    def predict(self, x):
        return x
def prepare(**kwargs):
    kwargs["self"].ready = True
def ignore(**kwargs):
    kwargs["other"] = 1
model = Model.__new__(Model)
prepare(self=model)
ignore(other=Model.__new__(Model))
"""


def test_a_function_taking_keywords_hands_over_the_object_given_as_self(scanner):
    # A function that returns nothing hands over what it worked on: its "self", or else the
    # entry "self" of its keyword arguments; other keyword entries hand nothing over.
    states = by_name(scanner.scan_code(KEYWORD_SELF))
    assert sorted(states) == ["model"]
    assert states["model"].line_no == 11


# The "self" handed over is what the variable holds as the function returns: the content of a
# variable that a closure shares, and nothing once it is deleted.
HELD_SELF = KEYWORD_SELF[: KEYWORD_SELF.index("def prepare")] + """\
class Held(Model):
    def __init__(self):
        self.again = lambda: self
class Dropped(Model):
    def __init__(self):
        del self
def keep(**kwargs):
    check = lambda: kwargs
    kwargs["self"].ready = True
held = Held()
dropped = Dropped()
given = Model.__new__(Model)
keep(self=given)
"""


@pytest.mark.parametrize(
    ("code", "expected"),
    [(CONSTRUCTED, {"model": 14, "frame": 17}), (KEYWORD_SELF, {"model": 11}), (HELD_SELF, {"held": 15, "given": 18})],
)
def test_under_the_profile_hook_a_function_returning_nothing_hands_over_the_same(scanner, code, expected):
    # The profile hook hands over what such a function worked on as the trace hook does.
    profiler = ProfilerScannerImplementation(scanner.MODULE_PATHS_TO_SKIP, scanner.user_code_cache)
    states = by_name(profiler.scan(code, {"__name__": "__main__"}))
    assert {name: state.line_no for name, state in states.items()} == expected
    assert expected == {name: state.line_no for name, state in by_name(scanner.scan_code(code)).items()}


def test_a_cell_defining_a_function_sees_the_kernel_namespace(scanner):
    kernel = {"__name__": "kernel"}
    scanner.scan_code("import pandas as pd\ndef load():\n    return pd.DataFrame({'a': [1]})\n", None, kernel)
    result = scanner.scan_code("%matplotlib inline\nframe = load()\n", {"__file__": "/w/nb.ipynb"}, kernel)
    assert result.scan_errors is None
    assert by_name(result)["frame"].line_no == 2
    assert kernel["__name__"] == "kernel" and "__file__" not in kernel
    assert isinstance(kernel["frame"], pd.DataFrame)


@pytest.mark.parametrize(
    ("code", "error_type", "line"),
    [
        ("import sys\nx = 1\nsys.exit(0)\n", None, None),
        ("import sys\nsys.exit()\n", None, None),
        ("import sys\nx = 1\nsys.exit(3)\n", "SystemExit", 3),
        ("x = 1\ny = 2\nraise ValueError('boom')\n", "ValueError", 3),
        ("import json\ndef f():\n    return json.loads('{')\nf()\n", "JSONDecodeError", 3),
    ],
)
def test_exits_and_errors_end_the_scan_with_a_result(scanner, code, error_type, line):
    result = scanner.scan_code(code)
    if error_type is None:
        assert result.scan_errors is None
    else:
        assert result.scan_errors["type"] == error_type
        assert result.scan_errors["line_number"] == line
        assert result.scan_errors["filename"] == "<string>"
    assert sys.gettrace() is None


# (the script, the features and labels the model is trained on, the features it scores).
STATSMODELS_FITS = {
    "formula": ("import statsmodels.formula.api as smf\nmodel = smf.ols('y ~ x', data=train)\n"
                "fitted = model.fit()\npredictions = fitted.predict(test)\n", ["x"], ["y"], ["x"]),
    "arrays": ("import statsmodels.api as sm\nmodel = sm.Logit(train['label'], sm.add_constant(train[['x']]))\n"
               "fitted = model.fit(disp=0)\npredictions = fitted.predict(sm.add_constant(test[['x']]))\n",
               ["const", "x"], ["label"], ["const", "x"]),
}


@pytest.mark.parametrize("kind", list(STATSMODELS_FITS))
def test_a_statsmodels_model_is_a_model_trained_on_the_data_it_was_made_with(scanner, kind):
    # A statsmodels model has `fit` and `predict`, so it is a model; its data came with its
    # construction and its `fit()` names none, so its training data are those it was made
    # with, and its results' predictions score for it; the script runs to its end. It goes by
    # the variable holding its results, and by its own.
    code, features, labels, scored = STATSMODELS_FITS[kind]
    rows = pd.DataFrame({"x": [float(i % 7) for i in range(40)], "label": [i % 2 for i in range(40)]})
    rows["y"] = rows["x"] * 2.0 + rows["label"]
    space = {"__name__": "__main__", "train": rows.iloc[:30], "test": rows.iloc[30:]}
    result = scanner.scan_code(code, space)
    assert result.scan_errors is None
    model = by_name(result)["fitted"]
    assert type(model).__name__ == "ModelState" and model.value is space["model"]
    assert model.names == {"model", "fitted"}
    assert list(model.training_dataset.features) == features and list(model.training_labels.features) == labels
    assert [list(state.features) for state in model.validation_dataset] == [scored]
    assert len(by_name(result)["predictions"].value) == 10


def test_a_self_containing_return_value_is_walked_once(scanner):
    code = "def loop():\n    x = []\n    x.append(x)\n    return x\ny = loop()\n"
    assert scanner.scan_code(code).scan_errors is None


GENERATOR = """\
import pandas as pd
frame = pd.DataFrame({"a": [1, 2, 3]})
def rows(d):
    for i in range(2):
        part = d.head(i + 1)
        yield part
def first(g):
    got = next(g)
    return got
def second(g):
    got = next(g)
    return got
g = rows(frame)
a = first(g)
b = second(g)
"""


def test_a_generator_takes_the_stack_of_whoever_resumes_it(scanner):
    result = scanner.scan_code(GENERATOR)
    parts = [s for s in result.values if s.state_name == "part" and s.line_no == 5]
    stacks = {len(s.value): s.func_stack for s in parts}
    # Each resume sees the caller of that resume, with the loop entry after the generator's own.
    assert [entry.split(",")[0] for entry in stacks[1]] == ["main", "first", "rows", "for i in range(2):"]
    assert [entry.split(",")[0] for entry in stacks[2]] == ["main", "second", "rows", "for i in range(2):"]
    assert stacks[1][2] != stacks[2][2]


PER_ROW = """\
import weakref
import pandas as pd
class Box:
    pass
refs = []
def per_row(row):
    box = Box()
    refs.append(weakref.ref(box))
    return row["a"]
frame = pd.DataFrame({"a": range(5)})
out = frame.apply(per_row, axis=1)
alive = sum(ref() is not None for ref in refs)
"""


def test_a_function_called_back_by_a_library_is_released_when_it_returns(scanner):
    space = {"__name__": "__main__"}
    result = scanner.scan_code(PER_ROW, space)
    assert result.scan_errors is None
    assert len(space["refs"]) == 5 and space["alive"] == 0
    assert list(space["out"]) == list(range(5))


LIBRARY_RETURNS = """\
import copy
import pandas as pd
df = pd.DataFrame({"a": [1, 2, 3]})
shallow = copy.copy(df)
direct = df.__copy__()
again = copy.copy(df)
"""


def test_library_code_returning_to_library_and_to_user_code_records_each_assignment(scanner):
    # `DataFrame.__copy__` returns into `copy.copy` (library code) and straight into the script.
    states = by_name(scanner.scan_code(LIBRARY_RETURNS))
    for name, function in (("shallow", "copy.copy"), ("direct", "df.__copy__"), ("again", "copy.copy")):
        assert [p.state_name for p in states[name].parent] == ["df"]
        assert states[name].parent_func_mapping.function_name == function
        assert states[name].func_stack == ("main",)


def test_a_failing_telemetry_keeps_the_result():
    class Telemetry:
        events = []

        def event(self, event_type, label):
            self.events.append((event_type, label))
            raise RuntimeError("offline")

    telemetry = Telemetry()
    result = DebuggerCodeScanner(telemetry).scan_code("x = 1\n")
    assert result.scan_errors is None
    assert telemetry.events == [("scan", "")]


def test_library_files_are_not_user_code_but_the_workspace_is(scanner, tmp_path, monkeypatch):
    tracer = scanner.tracer_scanner
    assert scanner.user_code_cache["<frozen zipimport>"] is False
    assert tracer.is_user_code(sys._getframe()) is True  # the test's own file lies in the workspace
    frame = pd.DataFrame.__init__.__code__
    assert scanner.user_code_cache.get(frame.co_filename, False) is False


@pytest.mark.parametrize(
    ("source", "line", "func"),
    [
        ("x = 1\ndef f(df):\n    return df.dropna()\n", 3, "f"),
        ("x = 1\n@dec\ndef g(x):\n    return x\n", 3, "main"),
        ("x = 1\n@dec\ndef g(x):\n    return x\n", 2, "g"),
        ("x = 1\n", 9, "main"),
        ("def f(df):\n    return df.dropna()\n", 1, "f"),
        ("def f(df):\n    return df.dropna()\n", 2, "f"),
        ("def f(x): return x\n", 1, "f"),
        ("def f():\n    n = 0\n    n += 1\n", 3, "main"),  # a line with no node
        ("@dec\ndef g(x):\n    return x\n", 1, "g"),
        ("@dec\ndef g(x):\n    return x\n", 2, "main"),
        ("@dec\ndef g(x):\n    return x\n", 3, "g"),
        ("class M:\n    def fit(self):\n        return self\n", 3, "fit"),
        ("def outer():\n    def inner():\n        return 1\n    return inner\n", 3, "inner"),
        ("x = 1\n", 1, "main"),
        ("x = 1\n", 40, "main"),
    ],
)
def test_the_parser_names_the_function_of_a_line(source, line, func):
    parser = AstParser()
    parser.parse_source(source)
    assert parser.get_func_name(line) == func


def test_the_parser_labels_reads_and_splits_tuples():
    parser = AstParser()
    parser.parse_source("y = df.merge(other, on=key)\nx, (a, b) = foo(p), (f(q), g(r))\ntotal: int = len(rows)\n")
    parents, names = AstParser.parse_node_info(parser.line_mappings[1])
    assert parents == {"df": {"df.merge"}, "other": {"df.merge"}, "key": {"key"}}
    assert names == ["y"]
    split = AstParser.split_tuple_return(parser.line_mappings[2])
    assert [node.as_string() for node in split] == ["x = foo(p)", "a = f(q)", "b = g(r)"]
    # An annotated assignment owns no line of the line map; the scan still reads what it
    # receives (tested with the tracer's line-map cases).
    assert 3 not in parser.line_mappings
    assert AstParser.get_imports("import a\ndef f():\n    import b\nfrom c import d\n") == "from c import d\nimport b\nimport a"


FREE_VARIABLE = """\
import pandas as pd
def outer():
    df = pd.DataFrame({"a": [1.0, None]})
    def inner():
        cleaned = df.dropna()
        return cleaned
    out = inner()
    return out
res = outer()
"""

CELL_VARIABLE = """\
import pandas as pd
def make(frame):
    total = frame.sum()
    def later():
        return total
    shown = frame.head(1)
    return later, shown
fn, head = make(pd.DataFrame({"a": [1, 2]}))
"""

ARGUMENT_IN_A_CELL = """\
import pandas as pd
def make(frame):
    def later():
        return frame
    shown = frame.head(1)
    return shown
head = make(pd.DataFrame({"a": [1, 2]}))
"""


@pytest.mark.parametrize(
    ("script", "name", "functions"),
    [
        # A variable of the enclosing function, seen in the inner function from its call on.
        (FREE_VARIABLE, "df", ["main", "outer", "inner"]),
        (FREE_VARIABLE, "cleaned", ["main", "outer", "inner"]),
        # A variable that a nested function reads lives in a cell of its own function.
        (CELL_VARIABLE, "total", ["main", "make"]),
        (CELL_VARIABLE, "shown", ["main", "make"]),
        # So does an argument that a nested function reads.
        (ARGUMENT_IN_A_CELL, "frame", ["main", "make"]),
        (ARGUMENT_IN_A_CELL, "shown", ["main", "make"]),
    ],
)
@pytest.mark.parametrize("hook", ["trace", "profile"])
def test_values_held_in_cells_and_free_variables_are_named_in_their_functions(scanner, hook, script, name, functions):
    if hook == "trace":
        result = scanner.scan_code(script)
    else:
        profiler = ProfilerScannerImplementation(scanner.MODULE_PATHS_TO_SKIP, scanner.user_code_cache)
        result = profiler.scan(script, {"__name__": "__main__"})
    assert result.scan_errors is None
    stacks = [[entry.split(",")[0] for entry in state.func_stack] for state in result.values if name in state.names]
    assert functions in stacks


RETURNED_AGAIN = """\
import pandas as pd
def work(frame):
    return frame.dropna()
def outer(frame):
    return work(frame)
for i in range(3):
    out = outer(pd.DataFrame({"a": [1.0, None, float(i)]}))
"""


def test_a_return_statement_names_every_value_it_hands_on_after_its_expression(scanner):
    result = scanner.scan_code(RETURNED_AGAIN)
    assert result.scan_errors is None
    received = [state for state in result.values if state.line_no == 5]
    # One value per pass, each received by outer's return statement and named after its text.
    assert len(received) == 3 and len({id(state.value) for state in received}) == 3
    assert all("work(frame)" in state.names for state in received)
    assert "import pandas as pd" in result.imports


SAME_LINE_TWICE = """\
import pandas as pd
def make(n):
    frame = pd.DataFrame({"a": range(n)})
    return frame
first = make(1)
second = make(2)
"""


@pytest.mark.parametrize("hook", ["trace", "profile"])
def test_states_of_one_line_share_its_node_and_a_call_without_inputs_keeps_what_is_added(scanner, hook):
    result = scan_under(scanner, hook, SAME_LINE_TWICE)
    made = [state for state in result.values if state.line_no == 3]
    assert len(made) == 2 and made[0].func_stack != made[1].func_stack
    # One node object for the line, read as the line's statement by each state.
    assert made[0].node is made[1].node and made[0].node.node.lineno == 3
    mapping = made[0].parent_func_mapping
    assert mapping.function_name == "pd.DataFrame" and mapping.function_arguments == set()
    # The arguments' set, made when first read, is the one that later reads and writes see.
    mapping.function_arguments.add(made[1].state_id)
    assert mapping.function_arguments == {made[1].state_id}
    assert mapping.metadata_json()["dataset_function_arguments"] == [str(made[1].state_id)]
    assert made[1].parent_func_mapping.function_arguments == set()


RETURNED_EXPRESSION = """\
import pandas as pd
def prepared(frame):
    return frame.assign(ratio=frame["a"] / (frame["b"] - 1.0))
data = prepared(pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 5.0]}))
"""


def test_a_return_statement_names_only_the_value_it_returns(scanner):
    # The columns the statement works out on the way (`frame["b"] - 1.0`, named "b") are no
    # datasets of the lineage: only the table returned is, named by the expression.
    returned = [state for state in scanner.scan_code(RETURNED_EXPRESSION).values if state.line_no == 3]
    assert [(sorted(state.names), list(state.value.columns if hasattr(state.value, "columns") else [state.value.name])) for state in returned] == [
        (["frame.assign(ratio=frame['a'] / (frame['b'] - 1.0))"], ["a", "b", "ratio"])]


HANDED_ON = """\
import pandas as pd
def scored(frame):
    return frame.assign(score=frame["a"] * 2.0)
def halved(column):
    return column / 2.0
def scaled(scale, frame):
    return frame.assign(b=frame["a"] * scale)
def largest(column):
    return column.max()
raw = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "g": ["x", "y", "x", "y"]})
ages = raw["a"]
piped = raw.pipe(scored)
half = ages.pipe(halved)
keyed = raw.pipe((scaled, "frame"), 3.0)
tops = raw[["a"]].apply(largest)
groups = raw.groupby("g")["a"].transform(largest)
"""


@pytest.mark.parametrize("hook", ["trace", "profile"])
def test_a_function_that_pandas_calls_with_its_table_continues_that_table(scanner, hook):
    # `pipe` hands the function the table it was called on, or (pandas under copy-on-write)
    # a shallow copy of it: either way the argument continues the script's table, by position
    # or by keyword. The columns and groups that `apply` and `transform` hand `largest` are
    # tables of their own, which continue nothing.
    result = scan_under(scanner, hook, HANDED_ON)
    arguments = {(state.state_name, state.line_no): [(parent.state_name, parent.line_no) for parent in state.parent]
                 for state in result.values if state.line_no in (2, 4, 6, 8)}
    assert arguments == {("frame", 2): [("raw", 10)], ("column", 4): [("ages", 11)], ("frame", 6): [("raw", 10)]}
    states = by_name(result)
    for name, argument_line in (("piped", 2), ("half", 4), ("keyed", 6)):
        [step] = states[name].parent
        [argument] = step.parent
        assert argument.line_no == argument_line, name
