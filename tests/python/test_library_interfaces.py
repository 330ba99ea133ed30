"""Small interfaces of the library as users reach them: where a name is imported from, how its
operations are called, the exact texts it answers with, and the worked examples: identifier and
date detectors, the trees package, the test-log contract, correlation measure lookup, rule
statistics and sampling, the debias pipeline's steps, the login handler, DOT read back from a
lineage, and the event a dataset build raises."""

import datetime
import importlib
import json
import logging
import re
import socket
import sqlite3
import time

import numpy as np
import pandas as pd
import pytest
import scipy.stats

import pellar_navlet.authenticate as auth
from pellar_navlet._native import authenticate as native_auth
from pellar_navlet.authenticate import AuthenticationThread, PellarAuthRequestHandler
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.db import events
from pellar_navlet.core.db.events import Events, register_handler
from pellar_navlet.engine.utils.feature_types_identifiers import (
    is_datetime,
    is_id,
    is_integer_id,
    is_sha_256,
    is_sha_512,
    is_uuid,
)

from loopback import unused_port

SHA256 = "0123456789abcdef" * 4
SHA512 = "fedcba9876543210" * 8


def parameters(function):
    """(name, default text or None) of each parameter after self/cls, from the call line that
    heads a native function's documentation."""
    head = function.__doc__.splitlines()[0]
    inside = head[head.index("(") + 1:head.rindex(")")]
    found = []
    for part in re.split(r",\s*(?![^\[]*\])", inside):
        name, _, default = part.partition("=")
        name = name.split(":")[0].strip()
        if name in ("self", "cls", ""):
            continue
        found.append((name, default.strip() or None))
    return found


# --- Identifier and date detectors -------------------------------------------------------------

@pytest.mark.parametrize(("detector", "values", "expected"), [
    (is_integer_id, [3, 1, 2], True),
    (is_id, [3, 1, 2], True),
    (is_integer_id, [1, 2, 2], False),
    (is_sha_256, [SHA256, SHA256], False),
    (is_integer_id, [1, 1.0], False),
    (is_integer_id, [True, False], True),
    (is_integer_id, [1.0, 2.0], False),
    (is_integer_id, pd.Series([7, 3], dtype="int64"), True),
    (is_integer_id, pd.Series([7, 7], dtype="int64"), False),
    (is_uuid, ["12345678-9abc-4def-8001-020304050607", "22345678-9abc-4def-8001-020304050607"], True),
    (is_uuid, ["12345678-9abc-4def-8001-020304050607", "nope"], False),
    # Digests are matched at the start of each text only.
    (is_sha_256, [SHA256, SHA256[::-1]], True),
    (is_sha_512, [SHA256, SHA256[::-1]], False),
    (is_sha_256, [SHA512, SHA512[::-1]], True),
    (is_sha_512, [SHA512, SHA512[::-1]], True),
    (is_id, [SHA512, SHA512[::-1]], True),
    (is_sha_256, [SHA256 + "-suffix"], True),
    (is_sha_256, [SHA256.upper()], False),
    (is_sha_512, [SHA512.upper()], False),
    # Arrays and series by element type; other collections by parsing their texts.
    (is_datetime, np.array(["2024-01-01", "2024-02-01"], dtype="datetime64[D]"), True),
    (is_datetime, np.array(["2024-01-01T10:00"], dtype="datetime64[s]"), True),
    (is_datetime, pd.Series([1, 2]), False),
    (is_datetime, pd.Series(["a", "b"]), True),
    (is_datetime, np.array([1, 2], dtype=object), True),
    (is_datetime, [datetime.date(2024, 1, 1)], False),
    (is_datetime, ["2024-01-01", "Jan 2 2024"], True),
    (is_datetime, ["2024-01-01", "2024-01-01"], True),
    (is_datetime, ["2024-01-01", "not a date"], False),
    ([is_integer_id, is_uuid, is_sha_512, is_sha_256, is_id, is_datetime], [], [False] * 6),
])
def test_detectors(detector, values, expected):
    if isinstance(detector, list):
        assert [d(values) for d in detector] == expected
    else:
        assert detector(values) is expected


# --- Import paths, call forms and documentation --------------------------------------------------

def _attribute(path):
    module, _, name = path.rpartition(":")
    found = importlib.import_module(module)
    for part in name.split("."):
        found = getattr(found, part)
    return found


@pytest.mark.parametrize(("path", "expected"), [
    ("pellar_navlet.core.algorithms:__all__",
     ["PellarDriftDecisionTreeDataset", "PellarDriftDecisionTreePandas", "PellarMetricDecisionTreeDataset",
      "PellarMetricDecisionTreePandas", "PellarConceptDriftDecisionTree", "PellarCorrelationDecisionTree",
      "PellarProxyDecisionTree", "PellarSkewDecisionTree"]),
    ("pellar_navlet.engine.interfaces.db.storage_test_logs:__all__", ["StorageTestLogs"]),
    ("pellar_navlet.engine.interfaces.db:__all__", ["StorageTestLogs"]),
])
def test_export_lists(path, expected):
    assert _attribute(path) == expected


def test_the_test_log_contract_lives_in_its_module():
    from pellar_navlet.engine.interfaces.db import StorageTestLogs
    from pellar_navlet.engine.interfaces.db.storage_test_logs import StorageTestLogs as from_module

    assert from_module is StorageTestLogs
    assert StorageTestLogs.__module__ == "pellar_navlet.engine.interfaces.db.storage_test_logs"
    with pytest.raises(TypeError):
        StorageTestLogs()

    class OnlyStore(StorageTestLogs):
        def store(self, test_results):
            return None

    with pytest.raises(TypeError):
        OnlyStore()


@pytest.mark.parametrize(("path", "expected"), [
    ("pellar_navlet.core.snapshots.snapshot_scans.leakage_scans:"
     "AbstractSnapshotLeakageScan.validate_correlation_measures",
     [("continuous_continuous_measure", "'pearsons'"), ("categorical_categorical_measure", "'cramersv'"),
      ("categorical_continuous_measure", "'rankbiserial'"), ("binary_continuous_measure", "'pointbiserial'")]),
    ("pellar_navlet.engine.anomaly_detection.core.wrapper_classes:MultiFractionRuleEngine._sample_dataframe",
     [("rng", None)]),
    ("pellar_navlet.core.pipelines:CalculatePipelineChangeStatsStep.__init__",
     [("baseline_pipeline", "None"), ("metrics", "None")]),
    ("pellar_navlet.authenticate:PellarAuthRequestHandler.log_request", [("code", "'-'"), ("size", "'-'")]),
    ("pellar_navlet.authenticate:PellarAuthRequestHandler.log_error", [("format", None), ("*args", None)]),
])
def test_call_forms(path, expected):
    assert parameters(_attribute(path)) == expected


@pytest.mark.parametrize("tree", ["PellarProxyDecisionTree", "PellarCorrelationDecisionTree",
                                  "PellarSkewDecisionTree"])
def test_the_bias_trees_document_their_node_score(tree):
    import pellar_navlet.core.algorithms as algorithms

    calculate_score = getattr(algorithms, tree).calculate_score
    assert calculate_score.__doc__.splitlines()[-1] == "Returns a score for this node."
    assert parameters(calculate_score) == [("anode", None)]


# --- Correlation measures, rule statistics and sampling ------------------------------------------

def test_correlation_measures_by_position_or_by_name():
    from pellar_navlet.core.snapshots.snapshot_scans.leakage_scans import (
        AbstractSnapshotLeakageScan,
        TargetLeakageScan,
    )

    names = lambda functions: [f.__name__ for f in functions]  # noqa: E731
    given = ("spearmans", "cramersv", "rankbiserial", "pointbiserial")
    assert names(AbstractSnapshotLeakageScan.validate_correlation_measures(*given)) == list(given)
    assert names(TargetLeakageScan.validate_correlation_measures("spearmans")) == list(given)
    assert names(TargetLeakageScan.validate_correlation_measures(
        binary_continuous_measure="spearmans")) == ["pearsons", "cramersv", "rankbiserial", "spearmans"]
    with pytest.raises(ValueError, match='^Unable to find categorical/categorical correlation measure "nope"'):
        AbstractSnapshotLeakageScan.validate_correlation_measures("pearsons", "nope")


@pytest.mark.parametrize(("groups", "expected"), [
    ([[1, 2, 3], [4, 5, 6]], (3.857143, 0.049535)),
    ([[1, 1, 2], [2, 3, 3]], (3.047619, 0.080856)),
    ([[1, 2], [3, 4], [5, 6]], (4.571429, 0.101701)),
    ([[2, 2], [2, 2, 2]], (0.0, 1.0)),
])
def test_kruskal_wallis_worked_examples(groups, expected):
    from pellar_navlet.engine.anomaly_detection.core.wrapper_rules_helpers import _kruskal_wallis_test

    assert _kruskal_wallis_test([np.array(g, dtype=float) for g in groups]) == pytest.approx(expected, abs=1e-6)
    if len({v for g in groups for v in g}) == sum(len(g) for g in groups):
        # Without ties the statistic is scipy's.
        assert _kruskal_wallis_test([np.array(g, dtype=float) for g in groups])[0] == pytest.approx(
            scipy.stats.kruskal(*groups).statistic)


@pytest.mark.parametrize("groups", [[[], []], [[], [], []]])
def test_kruskal_wallis_without_observations_divides_by_zero(groups):
    from pellar_navlet.engine.anomaly_detection.core.wrapper_rules_helpers import _kruskal_wallis_test

    with pytest.raises(ZeroDivisionError, match="^division by zero$"):
        _kruskal_wallis_test([np.array(g, dtype=float) for g in groups])


def test_a_run_samples_rows_then_columns_from_its_numpy_generator():
    from pellar_navlet.engine.anomaly_detection.core.wrapper_classes import MultiFractionRuleEngine

    frame = pd.DataFrame({"a": range(10), "b": range(10, 20), "c": list("xyzxyzxyzx"), "d": [0.5] * 10},
                         index=[f"r{i}" for i in range(10)])
    engine = MultiFractionRuleEngine(frame, frac_rows=0.5, frac_columns=0.5)
    rng = np.random.default_rng(43)
    rows = rng.choice(10, size=5, replace=False)
    columns = rng.choice(4, size=2, replace=False)
    expected = frame.iloc[rows].iloc[:, columns]
    assert engine._sample_dataframe(np.random.default_rng(43)).equals(expected)


# --- Debias pipeline texts and the change-statistics step ---------------------------------------

@pytest.mark.parametrize("arguments", [{}, {"debias_pipeline": None}])
def test_evaluating_without_a_debias_pipeline(arguments):
    from pellar_navlet.core.pipelines import EvaluateDebiasPipeline

    with pytest.raises(ValueError, match="^The debias_pipeline parameter cannot be None$"):
        EvaluateDebiasPipeline(**arguments)


@pytest.mark.parametrize(("args", "kwargs"), [
    (("baseline",), {}),
    (("baseline", None), {}),
    ((), {"baseline_pipeline": "baseline"}),
    ((), {"metrics": [], "baseline_pipeline": "baseline"}),
])
def test_the_change_statistics_step_takes_the_baseline_first(args, kwargs):
    from pellar_navlet.core.metrics.metrics import predictions_changed
    from pellar_navlet.core.pipelines import CalculatePipelineChangeStatsStep

    step = CalculatePipelineChangeStatsStep(*args, **kwargs)
    assert step.baseline_pipeline == "baseline"
    assert step.metrics == [predictions_changed]


# --- The login handler -----------------------------------------------------------------------------

@pytest.fixture
def pending_login(private_home, monkeypatch):
    """A login waiting on a free port; yields the port."""
    path = private_home / "data" / "pellar_navlet" / "session"
    monkeypatch.setattr(auth, "STORE", path)
    monkeypatch.setattr("webbrowser.open_new", lambda url: None)
    auth.logout()
    port = unused_port()
    monkeypatch.setattr(AuthenticationThread, "PORT", port)
    assert auth.authenticate() is None
    yield port
    thread = native_auth._authentication_thread
    thread.stop()
    thread.join(10)
    assert not path.exists()
    auth.logout()


def first_line(port, data, wait=0.0):
    with socket.create_connection(("127.0.0.1", port), timeout=15) as connection:
        connection.sendall(data)
        time.sleep(wait)
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
    return received.split(b"\r\n", 1)[0].decode()


RECORD = json.dumps({"accessToken": "a", "uid": "u", "email": "e@example.org"}).encode()


@pytest.mark.parametrize(("body_headers", "body", "line"), [
    # A record without this login's nonce is answered, not dropped.
    (f"Content-Length: {len(RECORD)}\r\n", RECORD, "HTTP/1.0 403 Unknown login"),
    ("", RECORD, "HTTP/1.0 400 Empty Payload"),
    ("Content-Length: 10001\r\n", b"x" * 10001, "HTTP/1.0 413 Payload Too Large"),
    ("Content-Length: 3\r\n", b"{x}", "HTTP/1.0 400 Invalid JSON"),
    # A body that never arrives whole is answered once the read time-out has passed.
    (f"Content-Length: {len(RECORD) + 5}\r\n", RECORD, "HTTP/1.0 408 Request Timeout"),
])
def test_a_pending_login_answers_refused_posts(pending_login, body_headers, body, line):
    port = pending_login
    head = f"POST /auth HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n{body_headers}\r\n".encode()
    assert first_line(port, head + body) == line
    assert native_auth._authentication_thread.httpd.is_running


def test_the_handler_writes_no_log_lines(caplog):
    server, client = socket.socketpair()
    with server, client:
        handler = PellarAuthRequestHandler(server, AuthenticationThread().httpd)
        with caplog.at_level(logging.DEBUG):
            assert handler.log_request() is None
            assert handler.log_request(404, 12) is None
            assert handler.log_error("code %d, message %s", 404, "Not Found") is None
    assert caplog.records == []


# --- DOT read back from a scan's lineage -----------------------------------------------------------

def test_dot_read_back_keeps_the_font_size_a_number(tmp_path):
    from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
    from pellar_navlet.engine.utils.dot_to_json import generate_json_lineage, graph_from_dot_data

    script = tmp_path / "clean.py"
    script.write_text("import pandas as pd\n"
                      "df = pd.DataFrame({'a': [1, 2, None]})\n"
                      "clean = df.dropna()\n")
    result = DebuggerCodeScanner().scan_code(script.read_text(), {"__file__": str(script)})
    (graph,) = graph_from_dot_data(result.create_full_lineage_graph("dot"))
    nodes = [node for node in graph.get_node_list()] + [
        node for sub in graph.get_subgraph_list() for node in sub.get_node_list()]
    assert nodes and {node.get("fontsize") for node in nodes} == {12}
    document = json.loads(generate_json_lineage(graph))
    assert document == json.loads(result.create_full_lineage_graph("json"))
    # Quoted numbers and numbers that are not integers stay texts.
    (other,) = graph_from_dot_data('digraph { a [fontsize="12", width=1.5, n=-3, z=007]; }')
    (node,) = other.get_node_list()
    assert [node.get(k) for k in ("fontsize", "width", "n", "z")] == ['"12"', "1.5", -3, "007"]


# --- The event of a dataset build ------------------------------------------------------------------

FRAME = pd.DataFrame({"income": [float(i) for i in range(20)], "sex": [0, 1] * 10, "approved": [0, 1, 1, 0] * 5})
PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)
BUILDS = {
    "simple dataset": lambda **flag: SimpleDatasetBuilder.dataset(features=FRAME, label="approved", name="loans",
                                                                  **flag),
    "simple datasets": lambda **flag: SimpleDatasetBuilder.datasets(
        training_features=FRAME.iloc[:12], validation_features=FRAME.iloc[12:], label="approved", name="loans",
        **flag),
    "bias dataset": lambda **flag: BiasDatasetBuilder.dataset(features=FRAME, label="approved", bias_params=PARAMS,
                                                              name="loans", **flag),
    "bias datasets": lambda **flag: BiasDatasetBuilder.datasets(
        training_features=FRAME.iloc[:12], validation_features=FRAME.iloc[12:], label="approved",
        bias_params=PARAMS, name="loans", **flag),
}


@pytest.mark.parametrize("build", list(BUILDS), ids=list(BUILDS))
def test_a_build_announces_its_dataset_and_stores_its_row(library_file, build, monkeypatch):
    seen = []

    def on_created(dataset):
        seen.append(dataset)

    # The handler list is put back afterwards: the registered handler is held weakly and dies
    # with the test, leaving a dead reference behind for the tests that follow.
    monkeypatch.setitem(events.EVENT_HANDLERS, Events.DATASET_CREATED, list(events.EVENT_HANDLERS[Events.DATASET_CREATED]))
    register_handler(Events.DATASET_CREATED, on_created)
    dataset = BUILDS[build]()
    assert len(seen) == 1 and seen[0] is dataset
    BUILDS[build](register_creation=False)
    assert len(seen) == 1
    with sqlite3.connect(library_file) as connection:
        rows = connection.execute("SELECT name, hash FROM data").fetchall()
    assert rows == [("loans", dataset.overall_checksum)]
