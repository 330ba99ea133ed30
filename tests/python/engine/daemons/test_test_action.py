"""The "test" action over the real channel, tried as a new user would: scan a script with
planted outliers and missing cells, run the recommended tests of a state, read the logs."""

import asyncio
import json
import sqlite3

import pytest
import zmq

from pellar_navlet.engine.daemons.full.daemon import handle_message
from pellar_navlet.engine.daemons.utils import DaemonContext

SCRIPT = """
import numpy as np
import pandas as pd

rng = np.random.default_rng(1)
raw = pd.DataFrame({"age": rng.normal(40, 5, 400), "income": rng.normal(3000, 150, 400),
                    "visits": rng.integers(0, 9, 400)})
raw.loc[[11, 250], "income"] = [60000.0, 75000.0]
clean = raw.copy()
clean.loc[clean.index[:380], "age"] = np.nan
table = clean[["age", "income", "visits"]]
"""


def replies_until(daemon, kind):
    while True:
        reply = daemon.reply()
        if reply["type"] == kind:
            return reply


@pytest.fixture
def workspace(tmp_path):
    folder = tmp_path / "work"
    folder.mkdir()
    path = folder / "pipeline.py"
    path.write_text(SCRIPT)
    return folder, path


@pytest.fixture
def test_daemon(start_daemon, tmp_path):
    daemon = start_daemon(env={"PELLAR_DSN": f"sqlite:///{tmp_path / 'engine.db'}",
                               "PELLAR_NAVLET_DSN": f"sqlite:///{tmp_path / 'core.db'}"})
    daemon.handshake()
    # Scans and library scans import and run real code: allow them time.
    daemon.receiver.setsockopt(zmq.RCVTIMEO, 120000)
    return daemon


def test_recommended_tests_run_log_and_fail_cleanly(test_daemon, workspace):
    daemon = test_daemon
    folder, path = workspace
    daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(folder)}})
    recommendations = replies_until(daemon, "recommendations")["result"]
    daemon.drain_lines()
    line = max(r["line_no"] for r in recommendations)
    chosen = {r["content"]["alias"]: r for r in recommendations if r["line_no"] == line}
    assert {"z_score", "missing_data"} <= set(chosen)

    results = {}
    for alias in ("z_score", "missing_data", "outliers"):
        record = chosen[alias]
        config = dict(record["content"], version="0.0.1")
        if alias == "missing_data":
            config["parameters"] = dict(config["parameters"], threshold=0.5)
        daemon.send({"action": "test", "test_id": record["test_id"], "path": str(path), "line_no": line,
                     "test_config": config})
        reply = daemon.reply()
        assert reply["type"] == "test_result", reply
        assert list(reply) == ["type", "result", "filename"] and reply["filename"] == str(path)
        result = reply["result"]
        assert list(result)[-1] == "test_id" and result["test_id"] == record["test_id"]
        assert result["test_ran"] is True
        results[alias] = result
        lines = daemon.lines_until(f"Test finished: {record['test_id']}", timeout=60)
        assert f"Test started: {record['test_id']}" in lines
        assert f"Using scan results for {path}" in lines

    outliers = {i["feature"]: i["value"] for i in results["z_score"]["result"]["issues"]}
    assert outliers == {"income": [60000.0, 75000.0]}
    assert results["z_score"]["rca_config"] is not None
    assert [i["feature"] for i in results["missing_data"]["result"]["issues"]] == ["age"]
    assert results["missing_data"]["rca_config"]["tests"]["config"]["upstream"]["missing_data"]["threshold"] == 0.5

    daemon.send({"action": "get_logs", "query_args": {"test_name_in": ["z_score", "missing_data"]}})
    logs = daemon.reply()["result"]
    assert sorted(log["test_name"] for log in logs) == ["missing_data", "z_score"]
    daemon.send({"action": "get_logs", "query_args": {"test_name": "outliers"}})
    assert [log["test_name"] for log in daemon.reply()["result"]] == ["outliers"]

    # The logs show the run id and times as the "test" reply does, and take them back as filters;
    # a time is compared as a time, whichever ISO form it comes in.
    z_score = results["z_score"]
    daemon.send({"action": "get_logs", "query_args": {"run_id": z_score["run_id"]}})
    (log,) = daemon.reply()["result"]
    assert [log[key] for key in ("run_id", "test_name", "test_started", "test_finished")] == [
        z_score[key] for key in ("run_id", "test_name", "test_started", "test_finished")]
    started, finished = log["test_started"], log["test_finished"]
    for query, names in [
        ({"test_started": started}, ["z_score"]),
        ({"test_started": started.replace(" ", "T")}, ["z_score"]),
        ({"test_started": started.replace(" ", "T") + "+00:00"}, ["z_score"]),
        ({"test_started_between": [started, finished]}, ["z_score"]),
        ({"test_started_gt": started}, ["missing_data", "outliers"]),
        ({"test_finished_le": finished.replace(" ", "T")}, ["z_score"]),
        ({"run_id_in": [z_score["run_id"], z_score["run_id"].upper(), "00000000-0000-0000-0000-000000000000"]},
         ["z_score"]),
    ]:
        daemon.send({"action": "get_logs", "query_args": query})
        assert sorted(log["test_name"] for log in daemon.reply()["result"]) == names, query
    for query, message in [
        ({"run_id": "not-a-run"}, "The run_id filter takes the UUID text of a run, not 'not-a-run'."),
        ({"test_started_ge": "17122026215347"},
         "The filter on 'test_started' takes a time such as 2026-12-17 21:53:47.723079, not '17122026215347'."),
    ]:
        daemon.send({"action": "get_logs", "query_args": query})
        assert daemon.reply() == {"type": "get_logs_failure", "result": message}

    # A member that is no scan operation, and a rule with a call: failures, and the daemon serves on.
    z_record = chosen["z_score"]
    bad_member = dict(chosen["outliers"]["content"], name="calculate_significant_features")
    daemon.send({"action": "test", "test_id": "bad-1", "path": str(path), "line_no": line, "test_config": bad_member})
    reply = daemon.reply()
    assert reply == {"type": "test_failure", "result": 'Unable to find appropriate test for "outliers"',
                     "test_id": "bad-1", "filename": str(path)}
    lines = daemon.lines_until('Exception: Unable to find appropriate test for "outliers"')
    assert "Test Exception: bad-1" in lines

    rule = dict(z_record["content"], name="pandas_logic_test", alias="pandas_logic_test", category="data_patterns",
                parameters=dict(z_record["content"]["parameters"], rule_logic="`age`.abs() > 1 or __import__('os')"))
    rule["parameters"].pop("threshold", None)
    daemon.send({"action": "test", "test_id": "bad-2", "path": str(path), "line_no": line, "test_config": rule})
    reply = daemon.reply()
    assert reply["type"] == "test_failure" and reply["result"].startswith("Invalid condition")

    daemon.send({"action": "test", "test_id": "bad-3", "path": str(folder / "never.py"), "line_no": 1,
                 "test_config": z_record["content"]})
    assert daemon.reply()["result"] == repr(str(folder / "never.py"))

    daemon.send({"action": "test", "path": str(path)})
    assert daemon.reply()["type"] == "test_failure"

    daemon.send({"action": "ping"})
    assert daemon.reply()["type"] == "pong"
    daemon.send({"action": "exit"})
    assert daemon.wait() == 0


class Recorder:
    def __init__(self):
        self.sent = []

    def send_json(self, obj, flags=0, **kwargs):
        self.sent.append(obj)


class Telemetry:
    def __init__(self):
        self.events = []

    def event(self, event_type, label):
        self.events.append((event_type, label))


def test_results_are_kept_per_test_id_and_dropped_on_failure(engine_db, monkeypatch, tmp_path, capsys):
    from pellar_navlet.core.db.models.session import _use_dsn
    from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

    _use_dsn(f"sqlite:///{tmp_path / 'core.db'}")
    reported = []
    monkeypatch.setattr("pellar_navlet._native.engine.daemons.utils.log_error_to_dashboard",
                        lambda *args: reported.append(args), raising=False)
    scan = DebuggerCodeScanner().scan_code(SCRIPT)
    table = next(s for s in scan.get_dataframes() if "table" in s.names)
    context = DaemonContext(publisher=Recorder(), telemetry=Telemetry())
    context.scan_results["p.py"] = scan
    z_score = {"name": "z_score", "category": "univariate", "parameters": {"dataset": table.object_id},
               "number_of_datasets_required": 1, "number_of_models_required": 0, "description": "",
               "feature_type": [], "active": True}
    request = {"action": "test", "test_id": "t1", "path": "p.py", "line_no": 3, "test_config": z_score}
    asyncio.run(handle_message(request, context))
    assert z_score["version"] == "2.0.0"
    assert context.test_results["t1"] is context.publisher.sent[-1]["result"]
    assert context.telemetry.events == [("test", "z_score")]
    # The reply holds JSON values only, the record's own wire form, written once where it is published.
    record = context.publisher.sent[-1]["result"]
    assert json.loads(json.dumps(record)) == record and record["result"]["issues"]
    broken = dict(request, test_config=dict(z_score, parameters={"dataset": table.object_id, "nothing": 1}))
    asyncio.run(handle_message(broken, context))
    assert context.publisher.sent[-1]["type"] == "test_failure" and "t1" not in context.test_results
    _use_dsn("sqlite://")


def test_a_test_reply_is_written_to_json_only_where_it_is_published(engine_db, monkeypatch, tmp_path):
    from pellar_navlet.core.db.models.session import _use_dsn
    from pellar_navlet.engine.entities.results import EntityTestResult
    from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

    _use_dsn(f"sqlite:///{tmp_path / 'core.db'}")
    scan = DebuggerCodeScanner().scan_code(SCRIPT)
    table = next(s for s in scan.get_dataframes() if "table" in s.names)
    written = []
    original = EntityTestResult.to_json
    monkeypatch.setattr(EntityTestResult, "to_json", lambda self: written.append(self) or original(self))
    context = DaemonContext(publisher=Recorder(), telemetry=None)
    context.scan_results["p.py"] = scan
    config = {"name": "z_score", "category": "univariate", "parameters": {"dataset": table.object_id},
              "number_of_datasets_required": 1, "number_of_models_required": 0, "description": "",
              "feature_type": [], "active": True}
    asyncio.run(handle_message({"action": "test", "test_id": "t", "path": "p.py", "line_no": 3,
                                "test_config": config}, context))
    (reply,) = context.publisher.sent
    assert reply["type"] == "test_result" and written == []
    # What is published is what the record's own JSON text holds, with the test id last.
    assert list(reply["result"])[:-1] == ["run_id", "test_name", "test_params", "test_started", "test_finished",
                                          "test_ran", "result", "pipeline", "project", "rca_config"]
    assert [issue["feature"] for issue in reply["result"]["result"]["issues"]] == ["income"]
    _use_dsn("sqlite://")


DRIFT_SCRIPT = """
import numpy as np
import pandas as pd

rng = np.random.default_rng(3)
raw = pd.DataFrame({"age": rng.normal(40, 5, 600), "visits": rng.integers(0, 9, 600),
                    "income": rng.normal(3000, 150, 600)})
older = raw[raw["age"] > 42]
"""


def test_the_packaged_feature_drift_test_runs_on_a_table_whose_last_column_is_listed(test_daemon, tmp_path):
    daemon = test_daemon
    folder = tmp_path / "drift"
    folder.mkdir()
    path = folder / "pipeline.py"
    path.write_text(DRIFT_SCRIPT)
    daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(folder)}})
    recommendations = replies_until(daemon, "recommendations")["result"]
    [record] = [r for r in recommendations if r["content"]["alias"] == "feature_drift"]
    # Both tables end with "income"; with no label named, every column is tested.
    assert sorted(record["content"]["parameters"]["features"]) == ["age", "income", "visits"]

    daemon.send({"action": "test", "test_id": record["test_id"], "path": str(path), "line_no": record["line_no"],
                 "test_config": dict(record["content"], version="0.0.1")})
    reply = daemon.reply()
    assert reply["type"] == "test_result", reply
    result = reply["result"]
    assert result["test_ran"] is True
    assert {row["total_issues_tested"] for row in result["result"]["issue_summary"]} == {3}
    assert {issue["feature"] for issue in result["result"]["issues"]} == {"age"}
    assert sorted(result["test_params"]["features"]) == ["age", "income", "visits"]
    daemon.send({"action": "exit"})
    assert daemon.wait() == 0


def test_the_first_tests_of_a_daemon_store_their_snapshots_and_datasets(test_daemon, workspace, tmp_path):
    # The library stores each test's dataset (with the settings in force) and snapshot from
    # the daemon's first test on; two tests of one table share its dataset and its data row.
    daemon = test_daemon
    folder, path = workspace
    daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(folder)}})
    recommendations = replies_until(daemon, "recommendations")["result"]
    line = max(r["line_no"] for r in recommendations)
    chosen = {r["content"]["alias"]: r for r in recommendations if r["line_no"] == line}
    for alias in ("missing_data", "outliers"):
        record = chosen[alias]
        daemon.send({"action": "test", "test_id": record["test_id"], "path": str(path), "line_no": line,
                     "test_config": record["content"]})
        assert replies_until(daemon, "test_result")["result"]["test_ran"] is True
    with sqlite3.connect(tmp_path / "core.db") as library:
        stored = library.execute("SELECT snapshot.name, snapshot.data_id, (SELECT count(*) FROM dataconfig "
                                 "WHERE dataconfig.data_id = snapshot.data_id) FROM snapshot "
                                 "ORDER BY created, rowid").fetchall()
    assert [(name, configs) for name, _, configs in stored] == [("missing_data", 1), ("outliers", 1)]
    assert stored[0][1] == stored[1][1]
