"""The "scan" action: replies, console lines, stored results and ranked recommendations."""

import ast
import contextlib
import ctypes
import json
import signal
import threading

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.engine.daemons.request_handlers.handlers import handle_scan
from pellar_navlet.engine.daemons.utils import default_test_recommender_repo_factory, generate_recommendations
from pellar_navlet.engine.entities.scanner import DataframeState, ModelState
from pellar_navlet.engine.implementations.scanner import CodeScannerResult


class Publisher:
    def __init__(self):
        self.sent = []

    def send_json(self, obj, flags=0, **kwargs):
        self.sent.append(obj)


class Assign(ast.Assign):
    """An assignment node that renders itself back to source, as the scanner's nodes do."""

    def as_string(self):
        return ast.unparse(self)


def statement(text):
    node = ast.parse(text).body[0]
    node.__class__ = Assign
    return node


class RecordedScan:
    """A scanner that answers a result store holding the states of a small training script."""

    def __init__(self, scan_error=None):
        self.scan_error = scan_error
        self.globals = []

    def scan_code(self, code_str, scan_globals=None, scan_locals=None):
        self.globals.append(scan_globals)
        rng = np.random.default_rng(1)
        frame = pd.DataFrame({"age": rng.integers(18, 80, 60), "income": rng.normal(5, 1, 60),
                              "label": rng.integers(0, 2, 60)})
        raw = DataframeState(line_no=1, value=frame, names={"raw"}, node=statement("raw = load()"))
        train = DataframeState(line_no=2, value=frame.iloc[:40][["age", "income"]], names={"X_train"},
                               parent={raw}, node=statement("X_train = raw[:40]"))
        test = DataframeState(line_no=2, value=frame.iloc[40:][["age", "income"]], names={"X_test"},
                              parent={raw}, node=statement("X_test = raw[40:]"))
        y_train = DataframeState(line_no=3, value=frame.iloc[:40]["label"], names={"y_train"}, parent={raw},
                                 node=statement("y_train = raw.label[:40]"))
        y_test = DataframeState(line_no=3, value=frame.iloc[40:]["label"], names={"y_test"}, parent={raw},
                                node=statement("y_test = raw.label[40:]"))
        clf = LogisticRegression().fit(train.value, y_train.value)
        model = ModelState(line_no=4, value=clf, names={"clf"}, training_dataset=train, training_labels=y_train,
                           validation_dataset=[test], validation_labels=[y_test], node=statement("clf = fit()"))
        result = CodeScannerResult()
        for state in (raw, train, test, y_train, y_test, model):
            result.add_result(state)
        if self.scan_error:
            result.scan_errors = dict(self.scan_error)
        return result


def scan(path, scanner=None, repository=None, results=None, telemetry=None):
    publisher = Publisher()
    results = {} if results is None else results
    handle_scan(action_json={"action": "scan", "path": {"file": str(path)}}, code_scanner=scanner or RecordedScan(),
                recommender_repository=repository or default_test_recommender_repo_factory(),
                scan_results_dict=results, publisher_socket=publisher, telemetry=telemetry)
    return publisher.sent, results


@pytest.fixture
def script(tmp_path):
    path = tmp_path / "train.py"
    path.write_text("raw = load()\n")
    return path


def test_a_scan_publishes_its_lineage_then_ranked_recommendations(script, capsys):
    (lineage, recommendations), results = scan(script)
    assert list(lineage) == ["type", "result", "filename", "scan_error"]
    assert (lineage["type"], lineage["filename"], lineage["scan_error"]) == ("df_lineage", str(script), None)
    assert "X_train" in lineage["result"]
    assert list(recommendations) == ["type", "msg", "result", "filename"]
    assert recommendations["msg"] == f"Scanned {script}"
    records = recommendations["result"]
    ranks = [r["rank"] for r in records]
    assert ranks == sorted(ranks) and ranks[0] == 1 and set(ranks) <= {1, 2, 3, 4}
    first = records[0]
    assert list(first) == ["pellar_api", "description", "code_line", "line_no", "test_id", "content", "rank"]
    assert first["code_line"] == "Line 4: clf = fit()"
    assert first["test_id"].startswith(first["content"]["alias"] + "__")
    assert list(results) == [str(script)]
    out = capsys.readouterr().out.splitlines()
    assert out[1:] == [f"Scanning Python File: {script}", "Completed scan.", "Scan produced 6 objects.",
                       "Getting recommendations from scan...", f"Scan produced {len(records)} recommendations."]


def test_a_rescan_replaces_the_result_and_gives_new_test_ids(script):
    results = {}
    (_, first), _ = scan(script, results=results)
    stored = results[str(script)]
    (_, second), _ = scan(script, results=results)
    assert results[str(script)] is not stored
    assert [r["pellar_api"] for r in first["result"]] == [r["pellar_api"] for r in second["result"]]
    assert not {r["test_id"] for r in first["result"]} & {r["test_id"] for r in second["result"]}


def test_the_script_error_travels_in_the_lineage_reply_with_the_script_path(script):
    error = {"type": "ValueError", "message": "bad", "filename": "<string>", "line_number": 1, "traceback": "..."}
    (lineage, recommendations), results = scan(script, RecordedScan(error))
    assert lineage["scan_error"] == dict(error, filename=str(script))
    assert results[str(script)].scan_errors["filename"] == str(script)
    assert recommendations["type"] == "recommendations"


@pytest.mark.parametrize("payload", [{}, {"path": "x.py"}, {"path": {"workspace": "/"}}, {"path": {"file": None}}])
def test_a_request_without_a_script_gets_one_reply_and_no_lines(payload, capsys):
    publisher = Publisher()
    handle_scan(action_json={"action": "scan", **payload}, code_scanner=None, recommender_repository=None,
                scan_results_dict={}, publisher_socket=publisher)
    assert publisher.sent == [{"type": "scan_failure", "result": "No file provided", "filename": None}]
    assert capsys.readouterr().out == ""


def test_a_missing_script_fails_the_scan_and_keeps_the_earlier_result(tmp_path, capsys):
    missing = tmp_path / "gone.py"
    results = {str(missing): "earlier"}
    (failure,), _ = scan(missing, results=results)
    assert list(failure) == ["type", "result", "filename", "traceback"]
    assert failure["type"] == "scan_failure" and "No such file or directory" in failure["result"]
    assert failure["traceback"][-1].startswith("FileNotFoundError")
    assert results == {str(missing): "earlier"}
    out = capsys.readouterr().out.splitlines()
    assert out[-2:] == [f"Scan Exception: {missing}", f"Exception: {failure['result']}"]


class FailingRepository:
    def recommend(self, state, target_state=None):
        raise RuntimeError("recommender broke")


def test_a_failing_recommender_fails_only_the_recommendation_step(script):
    (lineage, failure), results = scan(script, repository=FailingRepository())
    assert lineage["type"] == "df_lineage"
    assert failure == {"type": "recommendation_failure", "result": "recommender broke", "filename": str(script)}
    assert str(script) in results


def test_records_are_stable_within_a_rank():
    result = RecordedScan().scan_code("")
    records = generate_recommendations(default_test_recommender_repo_factory(), result)
    order = [r["line_no"] for r in records if r["rank"] == 4]
    assert order == sorted(order)  # candidate states in the scan's order


def test_scan_requests_over_the_channel_answer_missing_scripts(daemon, tmp_path):
    daemon.send({"action": "scan"})
    assert daemon.reply() == {"type": "scan_failure", "result": "No file provided", "filename": None}
    missing = str(tmp_path / "gone.py")
    daemon.send({"action": "scan", "path": {"file": missing, "workspace": str(tmp_path)}})
    failure = daemon.reply()
    assert (failure["type"], failure["filename"]) == ("scan_failure", missing)
    assert failure["traceback"][-1].startswith("FileNotFoundError")
    lines = daemon.lines_until(f"Exception: {failure['result']}")
    assert lines[-4:-1] == [f"Workspace: {tmp_path}", f"Scanning Python File: {missing}", f"Scan Exception: {missing}"]


class Shell:
    """The notebook's running shell: only its user namespace is read."""

    def __init__(self):
        self.user_ns = {"earlier": 1}


@pytest.fixture
def cell_context():
    from pellar_navlet.engine.daemons.utils import DaemonContext

    scanner = RecordedScan({"type": "NameError", "message": "x", "filename": "<cell>", "line_number": 1,
                            "traceback": "..."})
    return DaemonContext(publisher=Publisher(), telemetry=None, code_scanner_factory=lambda telemetry: scanner)


@pytest.mark.parametrize("request_", [{"code": "", "cellId": "c1", "filename": "n.ipynb"},
                                      {"code": "x = 1", "filename": "n.ipynb"}, {"code": "x = 1", "cellId": "c1"}])
def test_a_cell_request_missing_a_field_is_a_bad_request(cell_context, request_, capsys):
    from pellar_navlet.engine.daemons.request_handlers.handlers import handle_scan_cell

    handle_scan_cell(dict(action="scan_cell", **request_), cell_context)
    assert cell_context.publisher.sent == [{"type": "scan_cell_failure", "result": "Bad request"}]
    assert capsys.readouterr().out == ""


def test_a_cell_scans_with_the_shells_namespace_and_is_not_stored(cell_context, tmp_path, monkeypatch, capsys):
    from pellar_navlet.engine.daemons.request_handlers import handlers

    shell = Shell()
    monkeypatch.setattr(handlers, "get_ipython", lambda: shell)
    notebook = str(tmp_path / "n.ipynb")
    handlers.handle_scan_cell({"action": "scan_cell", "cellId": "c1", "code": "x = 1", "filename": notebook},
                              cell_context)
    (reply,) = cell_context.publisher.sent
    assert list(reply) == ["type", "result", "filename", "scan_error"]
    assert (reply["type"], reply["filename"], reply["scan_error"]["filename"]) == ("df_lineage_cell", "c1", "<cell>")
    assert cell_context.code_scanner.globals == [{"__file__": notebook}]
    assert cell_context.scan_results == {}
    assert capsys.readouterr().out.splitlines() == ["Completed scan."]


def test_a_cell_outside_a_notebook_shell_fails_over_the_channel(daemon, tmp_path):
    notebook = str(tmp_path / "n.ipynb")
    daemon.send({"action": "scan_cell", "cellId": "c1", "code": "x = 1", "filename": notebook})
    reply = daemon.reply()
    assert (reply["type"], reply["result"], reply["filename"]) == ("scan_failure", "Ipython not found", notebook)
    assert f"Scan Exception: {notebook}" in daemon.lines_until(f"Scan Exception: {notebook}")


TRAINING_SCRIPT = '''\
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("customers.csv")


def clean(frame):
    return frame.dropna()


def add_features(frame):
    out = frame.copy()
    out["ratio"] = out["income"] / out["age"]
    return out


df = add_features(clean(raw))
X = df[["age", "income", "ratio"]]
y = df["label"]
X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.25, random_state=0)
clf = LogisticRegression().fit(X_train, y_train)
pred = clf.predict(X_test)
'''


@pytest.fixture
def project(tmp_path):
    folder = tmp_path / "project"
    folder.mkdir()
    rng = np.random.default_rng(3)
    pd.DataFrame({"age": rng.integers(18, 80, 80), "city": rng.choice(["Oslo", "Lima"], 80),
                  "income": rng.normal(50, 10, 80), "label": rng.integers(0, 2, 80)}).to_csv(
        folder / "customers.csv", index=False)
    (folder / "train.py").write_text(TRAINING_SCRIPT)
    return folder


def test_a_training_script_scans_end_to_end_over_the_channel(daemon, project):
    script = str(project / "train.py")
    request = {"action": "scan", "path": {"file": script, "workspace": str(project)}}
    daemon.send(request)
    lineage, recommendations = daemon.reply(), daemon.reply()
    assert (lineage["type"], lineage["scan_error"]) == ("df_lineage", None)
    labels = {o.get("label") for o in json.loads(lineage["result"])["objects"]}
    assert {"raw", "df", "X_train", "X_test", "y_train", "y_test"} <= labels
    assert json.loads(lineage["result"])["edges"]
    assert daemon.lines_until(f"Scan produced {len(recommendations['result'])} recommendations.")[-6:] == [
        f"Workspace: {project}", f"Scanning Python File: {script}", "Completed scan.", "Scan produced 14 objects.",
        "Getting recommendations from scan...", f"Scan produced {len(recommendations['result'])} recommendations."]
    records = recommendations["result"]
    ranks = [r["rank"] for r in records]
    assert ranks == sorted(ranks) and {1, 4} <= set(ranks)
    assert all(r["content"]["category"] == "model" for r in records if r["rank"] == 1)

    daemon.send(request)
    _, again = daemon.reply(), daemon.reply()
    assert [(r["pellar_api"], r["line_no"]) for r in again["result"]] == [(r["pellar_api"], r["line_no"]) for r in records]
    assert not {r["test_id"] for r in records} & {r["test_id"] for r in again["result"]}


def test_a_script_that_raises_still_gets_both_replies(daemon, project):
    script = project / "broken.py"
    script.write_text("import pandas as pd\nraw = pd.read_csv('customers.csv')\nraise ValueError('stop here')\n")
    daemon.send({"action": "scan", "path": {"file": str(script)}})
    lineage, recommendations = daemon.reply(), daemon.reply()
    assert lineage["scan_error"]["type"] == "ValueError"
    assert (lineage["scan_error"]["filename"], lineage["scan_error"]["line_number"]) == (str(script), 3)
    assert recommendations["type"] == "recommendations" and recommendations["result"]


@contextlib.contextmanager
def raised_in_this_thread_after(seconds, error):
    """Raises `error` in the calling thread if the block still runs after `seconds`, as the
    thread's asynchronous exception, which its loop sees wherever the process's signals went. A
    bound made of SIGALRM is not: the kernel may hand the signal to another thread of the process
    (a BLAS or polars worker), where Python's handler notes it without waking the calling
    thread, whose loop then runs on for ever. An exception set as the block ends is raised just
    after it, which fails the test as the bound meant to: it is not taken back, since taking it
    back leaves the interpreter checking for one at every instruction, and a later scan's
    Ctrl-C then never reaches its cell."""
    thread = threading.get_ident()
    done = threading.Event()

    def watch():
        if not done.wait(seconds):
            ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(thread), ctypes.py_object(error))

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        yield
    finally:
        done.set()
        watcher.join()


def test_the_bound_ends_a_loop_that_no_signal_reaches():
    blocked = {signal.SIGALRM, signal.SIGINT}
    with pytest.raises(TimeoutError):
        with raised_in_this_thread_after(1, TimeoutError):
            signal.pthread_sigmask(signal.SIG_BLOCK, blocked)
            try:
                while True:
                    pass
            finally:
                signal.pthread_sigmask(signal.SIG_UNBLOCK, blocked)


def test_ctrl_c_during_a_cell_interrupts_the_cell(tmp_path, monkeypatch):
    from pellar_navlet.engine.daemons.request_handlers import handlers
    from pellar_navlet.engine.daemons.utils import DaemonContext

    monkeypatch.setattr(handlers, "get_ipython", lambda: Shell())
    context = DaemonContext(publisher=Publisher(), telemetry=None)
    cell = "import os, signal\nos.kill(os.getpid(), signal.SIGINT)\nwhile True:\n    pass\n"
    # Only bounds a cell that is never interrupted: on a loaded machine the scan's own start
    # has taken more than 30 s.
    with raised_in_this_thread_after(300, TimeoutError):
        handlers.handle_scan_cell({"action": "scan_cell", "cellId": "c1", "code": cell,
                                   "filename": str(tmp_path / "n.ipynb")}, context)
    (reply,) = context.publisher.sent
    assert (reply["type"], reply["scan_error"]["type"]) == ("df_lineage_cell", "KeyboardInterrupt")
