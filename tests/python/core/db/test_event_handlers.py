"""The database handlers as a new user meets them: library objects raise events and every row
is read back from the SQLite file by another process."""

import json
import math
import threading

import numpy as np
import pandas as pd
import pytest

import pellar_navlet.core.db  # noqa: F401  (registers the handlers)
from pellar_navlet.core import models
from pellar_navlet.core.charting import generate_summary_histograms, str_index
from pellar_navlet.core.config import get_config, pellar_config
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.db.events import Events, handle_event
from pellar_navlet.core.db.handlers import (
    _join_significant_features,
    _split_significant_features,
    create_metric_record,
    create_segment_record,
    get_metric_from_pipeline,
    metric_name,
)
from pellar_navlet.core.db.models.session import get_session
from pellar_navlet.core.issues import Issue, IssueAggregate, Segment

from handler_stand_ins import (
    Pipeline,
    PipelineState,
    Project,
    ScanResult,
    ScanType,
    Snapshot,
    Store,
    run_pipeline_scan,
    run_scan_class,
)
from library_processes import run_python

TABLES = ["project", "data", "dataconfig", "model", "snapshot", "scan", "scantype", "scanconfig", "segment", "issue",
          "issueaggregate", "metric", "chartsubmission", "datafeatureprofile"]

READ_BACK = """
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.row_factory = sqlite3.Row
print(json.dumps({t: [dict(r) for r in db.execute(f"SELECT * FROM {t} ORDER BY rowid")] for t in sys.argv[2:]}))
"""


def read_back(path, env=None, tables=TABLES):
    return json.loads(run_python(READ_BACK, env, str(path), *tables))


def columns(rows=200, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"age": rng.integers(18, 80, rows), "income": rng.normal(50.0, 10.0, rows),
                          "city": rng.choice(["a", "b", "c"], rows), "when": pd.date_range("2020-01-01", periods=rows),
                         "label": rng.integers(0, 2, rows)})


def frame_dataset(name="credit", rows=200, seed=0):
    frame = columns(rows, seed)
    target = frame.pop("label")
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=["age", "income", "city", "when"],
                               categorical_features=["city"], continuous_features=["age", "income"], date_features=["when"], target_name="label", name=name)


def segment(name, rule, tags=(), parent=None):
    return Segment(name, rule, [True, False, True, True], set(tags), False, 0, 0,
                   raw_business_rule=rule, parent_segment_business_rule=parent)


@pytest.fixture
def db_path(library_db, tmp_path):
    return tmp_path / "library.db"


def test_a_new_user_stores_projects_snapshots_and_scans_and_another_process_reads_every_row(db_path):
    project = Project("credit scoring")
    project.name = "credit risk"
    dataset, comparison = frame_dataset(), frame_dataset("credit-2024", seed=1)
    model = models.DefaultLogisticRegression()
    snapshot = Snapshot(project, "first", dataset, comparison, model, ["age", "city, region"], generate_data_profiles=True)
    issues = [Issue("drift", "age", "young", metric="accuracy", metric_value=0.5, threshold=(0.1, 0.9), value=0),
              Issue("drift", None, "nowhere", threshold=(0.0, 1.0))]
    aggregate = IssueAggregate("drift", metric="accuracy", features={"age"}, segments={"young"}, total_issues_tested=4,
                               issues_found=1, threshold=(0.1, 0.9))
    result = ScanResult([segment("young", "age < 30", {"b", "a"})], issues, [aggregate],
                        {"accuracy": np.float32(0.75), "rows": np.int64(200), "gap": ("privileged", 0.8, "unprivileged", 0.7)})
    run_scan_class(snapshot, ScanType.ACCURACY_METRICS, lambda: result)
    pipelines = [Pipeline("data", PipelineState.COMPLETE, Store({"metrics": {"m": 1.5},
                                                                   "computed_metrics": {"data": [{"c": 0.25}]}}),
                          segments=[segment("all", "all"), segment("child", "age > 3", parent="all")],
                          issues=[Issue("missing", "city", "child", threshold=(0.0, 1.0))])]
    run_pipeline_scan(snapshot, ScanType.DATA_ISSUES, pipelines)

    rows = read_back(db_path)
    assert {t: len(rows[t]) for t in TABLES} == {
        "project": 1, "data": 2, "dataconfig": 0, "model": 1, "snapshot": 1, "scan": 2, "scantype": 2, "scanconfig": 2,
        "segment": 3, "issue": 3, "issueaggregate": 1, "metric": 5, "chartsubmission": 2, "datafeatureprofile": 10}
    assert rows["project"][0]["id"] == project.id and rows["project"][0]["name"] == "credit risk"
    assert rows["project"][0]["modified"] is not None
    stored = rows["snapshot"][0]
    assert stored["id"] == snapshot.id and stored["project_id"] == project.id
    assert stored["significant_features"] == "age,city\\, region"
    assert _split_significant_features(stored["significant_features"]) == ["age", "city, region"]
    assert [(d["name"], d["hash"]) for d in rows["data"]] == [("credit", dataset.overall_checksum),
                                                              ("credit-2024", comparison.overall_checksum)]
    assert rows["model"][0]["architecture"] == "LogisticRegression" and rows["model"][0]["label"] == model.model_label
    assert [(s["name"], s["status"]) for s in rows["scan"]] == [("Scan 1", "COMPLETED"), ("Scan 2", "COMPLETED")]
    assert all(s["end_time"] is not None and s["snapshot_id"] == snapshot.id for s in rows["scan"])
    assert [t["name"] for t in rows["scantype"]] == ["ACCURACY METRICS", "DATA ISSUES"]
    assert rows["segment"][0]["metric_tag"] == ":a:b:" and rows["segment"][0]["volume_percent_total"] == 0.75
    child = rows["segment"][2]
    assert child["parent_id"] == rows["segment"][1]["id"] and rows["segment"][1]["parent_id"] is None
    first_issue = rows["issue"][0]
    assert (first_issue["segment_id"], first_issue["value"], first_issue["metric"]) == (rows["segment"][0]["id"], "0", "accuracy")
    assert rows["issue"][1]["segment_id"] is None and rows["issue"][1]["feature"] == ""
    assert rows["issue"][2]["segment_id"] == child["id"]
    assert json.loads(rows["issueaggregate"][0]["params"]) == ["age"]
    metrics = {m["name"]: (m["value"], m["privileged"], m["unprivileged"]) for m in rows["metric"]}
    assert metrics == {"accuracy": (0.75, None, None), "rows": (200.0, None, None), "gap": (None, 0.8, 0.7),
                       "m": (1.5, None, None), "c": (0.25, None, None)}
    summary = json.loads(rows["chartsubmission"][0]["summary"])
    assert list(summary) == ["age", "income", "city", "label"]
    frame = columns()
    counts = dict(zip(*summary["city"]))
    assert counts == frame["city"].value_counts().to_dict()
    assert sum(summary["income"][1]) == len(frame)
    assert dict(zip(map(int, summary["label"][0]), summary["label"][1])) == frame["label"].value_counts().to_dict()
    assert {p["hash"] for p in rows["datafeatureprofile"]} == {dataset.overall_checksum, comparison.overall_checksum}


def test_a_failing_handler_leaves_nothing_half_written_and_the_next_scan_commits(db_path):
    snapshot = Snapshot(Project("p"), "s", frame_dataset())
    bad = ScanResult([segment("young", "age < 30")], [Issue("drift", "age", "young", threshold=(0.0, 1.0))], [],
                     {"good": 0.5, "bad": "text"})
    with pytest.raises(ValueError, match=r"^Metric bad has unknown value: 'text' \(expected float or tuple\)$"):
        run_scan_class(snapshot, ScanType.ACCURACY_METRICS, lambda: bad)
    good = ScanResult([segment("young", "age < 30")], [], [], {"good": 0.5})
    run_scan_class(snapshot, ScanType.ACCURACY_METRICS, lambda: good)
    rows = read_back(db_path, tables=["scan", "segment", "issue", "metric", "scanconfig"])
    assert [(s["name"], s["status"], s["end_time"] is None) for s in rows["scan"]] == [
        ("Scan 1", "STARTED", True), ("Scan 2", "COMPLETED", False)]
    second = rows["scan"][1]["id"]
    assert [(r["scan_id"]) for r in rows["segment"] + rows["metric"] + rows["scanconfig"]] == [second] * 3
    assert rows["issue"] == []


def test_a_scan_whose_work_raises_is_stored_failed_with_its_end_time(db_path):
    snapshot = Snapshot(Project("p"), "s", frame_dataset())

    def work():
        raise ZeroDivisionError("boom")

    with pytest.raises(ZeroDivisionError, match="boom"):
        run_scan_class(snapshot, ScanType.DUPLICATE_ROWS, work)
    failed_pipeline = Pipeline("p", PipelineState.FAILED, Store({}))
    run_pipeline_scan(snapshot, ScanType.DATA_ISSUES, [failed_pipeline, Pipeline("q", PipelineState.COMPLETE, Store({}))])
    scans = read_back(db_path, tables=["scan"])["scan"]
    assert [(s["status"], s["end_time"] is not None) for s in scans] == [("FAILED", True), ("FAILED", True)]


def test_datasets_keep_the_users_configuration_and_unwritable_scan_configuration_is_stored_as_text(db_path, tmp_path):
    config_file = tmp_path / "config.json"
    config_file.write_text(json.dumps({"dataset": {"label": None}, "scan": {"bins": 3}}))
    dataset = frame_dataset()
    with pellar_config(str(config_file)):
        handle_event(Events.DATASET_CREATED, dataset)
        assert get_config()["dataset"]["label"] is None
        live = get_config()
        live["scan"]["when"] = {1, 2}
        snapshot = Snapshot(Project("p"), "s", dataset)
        run_scan_class(snapshot, ScanType.ACCURACY_METRICS, lambda: ScanResult([], [], [], {}))
    rows = read_back(db_path, tables=["data", "dataconfig", "scanconfig", "snapshot"])
    assert len(rows["data"]) == 1 and rows["snapshot"][0]["data_id"] == rows["data"][0]["id"]
    assert json.loads(rows["dataconfig"][0]["config_details"]) == {"dataset": {"label": "label"}, "scan": {"bins": 3}}
    assert json.loads(rows["scanconfig"][0]["config"]) == {"dataset": {"label": None}, "scan": {"bins": 3, "when": "{1, 2}"}}


def test_a_comparison_dataset_equal_to_the_base_gives_one_data_row_and_one_summary(db_path, caplog):
    dataset = frame_dataset()
    Snapshot(Project("p"), "s", dataset, frame_dataset())
    with caplog.at_level("INFO", logger="pellar_navlet.core.charting"):
        # The engine's modules, once loaded, log at INFO: only this call's lines count.
        caplog.clear()
        again = generate_summary_histograms(frame_dataset(), bins=4)
    assert [(r.name, r.message) for r in caplog.records] == [
        ("pellar_navlet.core.charting", "Histogram summary already created for this data.")]
    rows = read_back(db_path, tables=["data", "chartsubmission"])
    assert len(rows["data"]) == 1 and len(rows["chartsubmission"]) == 1
    assert again == json.loads(rows["chartsubmission"][0]["summary"])


def test_two_threads_storing_equal_content_at_once_leave_one_data_row_and_one_summary(db_path):
    project = Project("p")
    barrier = threading.Barrier(2)
    errors, snapshots = [], []

    def store():
        try:
            dataset = frame_dataset()
            barrier.wait()
            snapshots.append(Snapshot(project, "s", dataset))
        except BaseException as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=store) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    rows = read_back(db_path, tables=["data", "chartsubmission", "snapshot"])
    assert len(rows["data"]) == 1 and len(rows["chartsubmission"]) == 1 and len(rows["snapshot"]) == 2
    Snapshot(project, "later", frame_dataset())
    assert len(read_back(db_path, tables=["data"])["data"]) == 1


STORE_IN_A_PROCESS = """
import sys, time
sys.path.insert(0, sys.argv[1])
from handler_stand_ins import Project, Snapshot
from test_event_handlers import frame_dataset
dataset = frame_dataset()
while time.time() < float(sys.argv[2]):
    time.sleep(0.001)
Snapshot(Project("p"), "s", dataset)
"""


def test_two_processes_storing_equal_content_at_once_leave_one_data_row_and_one_summary(library_env, private_home):
    import os
    import pathlib
    import subprocess
    import sys
    import time

    here = str(pathlib.Path(__file__).parent)
    start = str(time.time() + 3.0)
    procs = [subprocess.Popen([sys.executable, "-c", STORE_IN_A_PROCESS, here, start], env=library_env,
                              stderr=subprocess.PIPE, text=True) for _ in range(2)]
    for proc in procs:
        _, err = proc.communicate()
        assert proc.returncode == 0, err
    rows = read_back(private_home / "library.db", library_env, ["data", "chartsubmission", "snapshot"])
    assert len(rows["data"]) == 1 and len(rows["chartsubmission"]) == 1 and len(rows["snapshot"]) == 2
    assert os.path.exists(private_home / "library.db")


@pytest.mark.parametrize("value", [0.91, 1, np.int8(3), np.float16(0.5), np.float32(0.25), np.float64(math.inf), True])
def test_metric_rows_take_any_real_number(value):
    if isinstance(value, bool):
        with pytest.raises(ValueError, match="has unknown value: True"):
            create_metric_record({"m": value})
        return
    row = create_metric_record({"m": value, "ignored": "x"})
    assert (row.name, row.value, row.privileged) == ("m", float(value), None)


@pytest.mark.parametrize("metric, message", [
    ({}, "Empty Metric: {}"),
    ({"m": (1, 2)}, "Metric m has unknown value: (1, 2) (expected float or tuple)"),
    ({"m": None}, "Metric m has unknown value: None (expected float or tuple)"),
    ({"m": [0.5]}, "Metric m has unknown value: [0.5] (expected float or tuple)"),
])
def test_metric_rows_refuse_other_values_with_their_messages(metric, message):
    with pytest.raises(ValueError) as raised:
        create_metric_record(metric)
    assert str(raised.value) == message


def accuracy():
    pass


@pytest.mark.parametrize("reference, name", [(None, ""), ("", ""), ("auc", "auc"), (accuracy, "accuracy")])
def test_metric_names(reference, name):
    assert metric_name(reference) == name


@pytest.mark.parametrize("tags, text", [((), "::"), (("A",), ":A:"), (("b", "a", "c"), ":a:b:c:")])
def test_segment_tags_are_stored_sorted(tags, text):
    assert create_segment_record(segment("s", "r", tags)).metric_tag == text


def test_metric_lists_of_a_pipeline_come_from_its_own_entry():
    pipeline = Pipeline("mine", PipelineState.COMPLETE, Store({"diff_metrics": {"mine": [{"d": 0.1}], "other": [{"e": 1.0}]}}))
    assert get_metric_from_pipeline(pipeline, "diff") == [{"d": 0.1}]
    assert get_metric_from_pipeline(pipeline, "computed") == [] and get_metric_from_pipeline(None, "diff") == []


@pytest.mark.parametrize("index, use_int_bins, text", [
    (pd.Interval(1.234, 5.678), False, "1.23"), (pd.Interval(1.234, 5.678), True, "3"),
    (pd.Interval(1.0, 4.0), True, "2"), (7, False, "7"), ("red", True, "red")])
def test_index_labels(index, use_int_bins, text):
    assert str_index(index, use_int_bins) == text


def test_sessions_are_left_usable_after_a_failure(db_path):
    with pytest.raises(KeyError):
        handle_event(Events.PROJECT_UPDATED, type("Gone", (), {"id": "none", "name": "x", "_selection_criteria": None})())
    assert get_session().query(pellar_navlet.core.db.models.project.Project).count() == 0


def test_summary_histograms_equal_the_datasets_own_for_every_column_kind(db_path):
    rng = np.random.default_rng(3)
    rows = 500
    frame = pd.DataFrame({
        "normal": rng.normal(0.0, 2.0, rows),
        "with_nan": np.where(rng.random(rows) < 0.2, np.nan, rng.normal(5.0, 1.0, rows)),
        "few_ints": rng.integers(-3, 4, rows),
        "whole_floats": rng.integers(0, 20, rows).astype(float),
        "many_ints": rng.integers(0, 10_000, rows),
        "constant": np.full(rows, 7.5),
        "unsigned": rng.integers(0, 3, rows).astype(np.uint8),
        "flags": rng.random(rows) < 0.5,
        "text": rng.choice(["x", "y"], rows),
        "band": pd.cut(rng.normal(0.0, 2.0, rows), [-np.inf, -1.0, 0.0, 1.0, np.inf]),
    })
    target = pd.Series(rng.integers(0, 2, rows), name="t")
    names = list(frame.columns)
    categorical = ("flags", "text", "band")
    dataset = SimplePandasDataset(x_train=frame, y_train=target, feature_names=names, target_name="t",
                                  categorical_features=list(categorical),
                                  continuous_features=[n for n in names if n not in categorical])
    summary = generate_summary_histograms(dataset, bins=7)
    assert list(summary) == names + ["t"]
    for name in names + ["t"]:
        labels, counts = dataset.histogram(name, 7)
        assert summary[name] == [list(labels), list(counts)], name
    assert summary["band"][0] == ["(-inf, -1.0]", "0", "0", "(1.0, inf]"]


def test_kpi_updates_store_nothing_and_the_permission_flag_follows_owner_and_contributors(db_path):
    from pellar_navlet.core.db.models.contributor import Contributor
    from pellar_navlet.core.db.models.project import Project as ProjectRecord
    from pellar_navlet.core.db.models.user import User

    project = Project("mine")
    before = read_back(db_path, tables=["project"])["project"]
    handle_event(Events.PROJECT_KPIS_UPDATED, project, {"nr_pipelines_run": 3})
    assert read_back(db_path, tables=["project"])["project"] == before
    handle_event(Events.VALIDATE_PERMISSIONS_TO_RUN_PIPELINE, project)
    assert project.run_validated is True

    session = get_session()
    other = User(username="someone")
    session.add(other)
    session.commit()
    row = session.get(ProjectRecord, project.id)
    row.owner = other
    session.commit()
    assert read_back(db_path, tables=["project"])["project"][0]["owner_id"] == other.id
    demo = User.get_current_user(session)
    assert demo.id != other.id
    for read_only, expected in [(True, False), (False, True)]:
        session.add(Contributor(user_id=demo.id, project_id=project.id, read_only=read_only))
        session.commit()
        handle_event(Events.VALIDATE_PERMISSIONS_TO_RUN_PIPELINE, project)
        assert project.run_validated is expected
    nameless = Project.__new__(Project)
    nameless.id, nameless.run_validated = None, "untouched"
    handle_event(Events.VALIDATE_PERMISSIONS_TO_RUN_PIPELINE, nameless)
    assert nameless.run_validated == "untouched"


def test_profiles_are_stored_once_per_checksum_and_log_under_their_loggers(db_path, caplog):
    dataset = frame_dataset()
    with caplog.at_level("INFO"):
        Snapshot(Project("p"), "s", dataset, generate_data_profiles=True)
        Snapshot(Project("p"), "t", frame_dataset(), generate_data_profiles=True)
        Snapshot(Project("p"), "u", frame_dataset(seed=5), generate_data_profiles=False)
    ours = [(r.name, r.message) for r in caplog.records if r.name.startswith("pellar_navlet.core")]
    assert ours == [
        ("pellar_navlet.core.charting", "Created histogram summary of data (4 fields)"),
        ("pellar_navlet.core.charting", f"Generated data profile for dataset with hash {dataset.overall_checksum}"),
        ("pellar_navlet.core.charting", "Histogram summary already created for this data."),
        ("pellar_navlet.core.charting", "Data Profile already created for dataset"),
        ("pellar_navlet.core.charting", "Created histogram summary of data (4 fields)"),
    ]
    rows = read_back(db_path, tables=["datafeatureprofile", "chartsubmission"])
    assert len(rows["chartsubmission"]) == 2
    profiles = rows["datafeatureprofile"]
    assert {p["hash"] for p in profiles} == {dataset.overall_checksum} and len(profiles) == 5
    assert all(p["condition"] is None for p in profiles)


@pytest.mark.parametrize("names", [
    ["age"], ["age", "city, region"], ["a\\b", "c"], [",", "\\", ""], ["é,ü", "日本"], [],
])
def test_significant_feature_names_are_stored_in_one_text_and_read_back(names):
    text = _join_significant_features(names)
    # A backslash goes before each comma and each backslash of a name.
    assert text == ",".join(name.replace("\\", "\\\\").replace(",", "\\,") for name in names)
    assert _split_significant_features(text) == (names if text else [])
    assert _split_significant_features(None) == []
