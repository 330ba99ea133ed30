"""A drift measure that is only a registry row and its kernel (added through the developers'
builds' test hook) is used by the drift scan, the drift trees and the daemon's feature drift
test as the built-in measures are: by its row, with its default bound, and with the values a
Python measure of the same formula gives. It runs in a process of its own, since a row once
added stays for the process's life."""

import json
import subprocess
import sys
import textwrap

import pytest

from pellar_navlet import _native

pytestmark = pytest.mark.skipif(not hasattr(_native, "_test_hooks"),
                                reason="only the developers' builds carry the test hooks")

DAEMON_SCRIPT = """
import numpy as np
import pandas as pd

rng = np.random.default_rng(3)
raw = pd.DataFrame({"age": rng.normal(40, 5, 600), "visits": rng.integers(0, 9, 600),
                    "income": rng.normal(3000, 150, 600)})
moved = raw.assign(age=raw["age"] + 6.0)
"""

SCRIPT = textwrap.dedent('''
    import asyncio
    import json
    import math
    import sys

    import numpy as np
    import pandas as pd

    from pellar_navlet import _native
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.measures import drift_measure
    from pellar_navlet.core.measures.drift_measures import DRIFT_MEASURES
    from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan

    DAEMON_SCRIPT = %r
    facts = {}
    added = _native._test_hooks.add_total_variation()
    facts["registered"] = added in DRIFT_MEASURES and added.__name__ == "total_variation"
    facts["added_once"] = _native._test_hooks.add_total_variation() is added

    @drift_measure(autobin=True)
    def python_total_variation(expected_dist, new_dist):
        return 0.5 * float(np.abs(np.asarray(expected_dist) - np.asarray(new_dist)).sum())

    def dataset(frame, categorical=()):
        target = pd.Series(np.zeros(len(frame)), name="target")
        names = list(frame.columns)
        return SimplePandasDataset(x_train=frame, y_train=target, target_name="target", feature_names=names,
                                   categorical_features=list(categorical),
                                   continuous_features=[c for c in names if c not in categorical])

    class Snapshot:
        def __init__(self, dataset, comparison_dataset):
            self.dataset = dataset
            self.comparison_dataset = comparison_dataset
            self.significant_features = []

    # The scan: two planted shifts (one numeric, one of categories) among clean controls.
    rng = np.random.default_rng(5)
    n = 4000
    def frame(shift):
        data = {f"c{i}": rng.normal(0, 1, n) for i in range(6)}
        data["moved"] = rng.normal(1.5 if shift else 0.0, 1, n)
        data["kind"] = rng.choice(["a", "b", "c"], n, p=[0.7, 0.2, 0.1] if shift else [0.2, 0.4, 0.4])
        return pd.DataFrame(data)
    snapshot = Snapshot(dataset(frame(False), ["kind"]), dataset(frame(True), ["kind"]))
    row = DriftMetricScan.execute(snapshot=snapshot, drift_measures=["total_variation"])
    python = DriftMetricScan.execute(snapshot=snapshot, drift_measures=["python_total_variation"],
                                     thresholds={"python_total_variation": (0.0, 0.15)},
                                     ignore_lower_threshold=True, ignore_upper_threshold=False)
    facts["scan_features"] = sorted(i.feature for i in row.issues)
    facts["python_features"] = sorted(i.feature for i in python.issues)
    facts["scan_thresholds"] = sorted({tuple(a.threshold) for a in row.aggregate_issues})
    facts["scan_values"] = sorted((i.feature, i.measure_value) for i in row.issues)
    facts["python_values"] = sorted((i.feature, i.measure_value) for i in python.issues)

    # The trees over datasets: a shift planted in one segment.
    def planted(shift):
        age = rng.integers(18, 90, 6000).astype(float)
        region = rng.choice(["north", "south", "east"], 6000)
        income = rng.normal(50, 10, 6000)
        if shift:
            income[(age > 60) & (region == "north")] += 40
        return pd.DataFrame({"age": age, "region": region, "income": income})
    base, comparison = dataset(planted(False), ["region"]), dataset(planted(True), ["region"])
    segments = {}
    for name, measure in [("row", added), ("python", python_total_variation)]:
        tree = PellarDriftDecisionTreeDataset(base, comparison, "income", measure=measure, min_samples=400,
                                              max_depth=2, threshold=0.5, find_most_granular=True)
        tree.build_decision_tree()
        segments[name] = sorted(tree.get_segments())
        segments[name + "_scores"] = [None if node.score is None else round(float(node.score), 12)
                                      for node in tree.nodes]
    facts["tree"] = segments

    # The trees over frames, the score binned over given breakpoints.
    from pellar_navlet.core.algorithms import PellarDriftDecisionTreePandas
    frame_base = pd.DataFrame({"a": rng.normal(0, 1, 3000), "b": rng.uniform(0, 1, 3000)})
    frame_comparison = pd.DataFrame({"a": rng.normal(0, 1, 3000), "b": rng.uniform(0, 1, 3000)})
    frame_comparison.loc[frame_comparison["b"] > 0.7, "a"] += 2.0
    edges = np.linspace(-4, 6, 21)
    frame_segments = {}
    for name, measure in [("row", added), ("python", python_total_variation)]:
        tree = PellarDriftDecisionTreePandas(x=frame_base, y=frame_comparison, score_feature="a", measure=measure,
                                             continuous=["a", "b"], categorical=[], threshold=0.4, min_samples=100,
                                             max_depth=2, breakpoints=edges, is_categorical=False)
        tree.build_decision_tree()
        frame_segments[name] = sorted(tree.get_segments())
        frame_segments[name + "_scores"] = [None if node.score is None else round(float(node.score), 12)
                                            for node in tree.nodes]
    facts["frame_tree"] = frame_segments

    # The daemon's feature drift test, through its message handler, names the measure.
    folder = sys.argv[1]
    from pellar_navlet.core.db.models.session import _use_dsn
    from pellar_navlet.engine.daemons.full.daemon import handle_message
    from pellar_navlet.engine.daemons.utils import DaemonContext
    from pellar_navlet.engine.db import db
    from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

    db._use_dsn(f"sqlite:///{folder}/engine.db")
    _use_dsn(f"sqlite:///{folder}/core.db")
    scan = DebuggerCodeScanner().scan_code(DAEMON_SCRIPT)
    frames = {name: s for s in scan.get_dataframes() for name in s.names}

    class Recorder:
        def __init__(self):
            self.sent = []

        def send_json(self, obj, flags=0, **kwargs):
            self.sent.append(obj)

    context = DaemonContext(publisher=Recorder(), telemetry=None)
    context.scan_results["p.py"] = scan
    config = {"name": "scan_drift_metrics", "alias": "feature_drift", "category": "distribution_differences",
              "parameters": {"dataset": frames["raw"].object_id, "comparison_dataset": frames["moved"].object_id,
                             "features": ["age", "income", "visits"], "drift_measures": ["total_variation"]},
              "number_of_datasets_required": 2, "number_of_models_required": 0, "description": "",
              "feature_type": ["numerical"], "version": "1.0.0", "active": True}
    asyncio.run(handle_message({"action": "test", "test_id": "t1", "path": "p.py", "line_no": 5,
                                "test_config": config}, context))
    reply = context.publisher.sent[-1]
    facts["daemon_reply"] = reply["type"]
    if reply["type"] == "test_result":
        result = reply["result"]["result"]
        facts["daemon_features"] = sorted({issue["feature"] for issue in result["issues"]})
        facts["daemon_measures"] = sorted({issue.get("measure") for issue in result["issues"]})
        facts["daemon_tested"] = sorted({row["total_issues_tested"] for row in result["issue_summary"]})
    else:
        facts["daemon_error"] = str(reply.get("result"))
    print(json.dumps(facts))
''')


@pytest.fixture(scope="module")
def facts(tmp_path_factory):
    folder = tmp_path_factory.mktemp("added_measure")
    ran = subprocess.run([sys.executable, "-c", SCRIPT % DAEMON_SCRIPT, str(folder)], capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr[-4000:]
    return json.loads(ran.stdout.strip().splitlines()[-1])


def test_the_row_makes_one_registered_measure(facts):
    assert facts["registered"] and facts["added_once"]


def test_the_scan_tests_the_added_measure_at_its_rows_bound_and_finds_the_plants(facts):
    assert facts["scan_features"] == ["kind", "moved"]
    assert facts["scan_thresholds"] == [[0.0, 0.15]]
    assert facts["scan_features"] == facts["python_features"]
    for (feature, value), (other, expected) in zip(facts["scan_values"], facts["python_values"]):
        assert feature == other and value == pytest.approx(expected, rel=1e-12, abs=1e-15)


def test_the_tree_finds_the_planted_segment_with_the_added_measure(facts):
    tree = facts["tree"]
    assert any("`region`" in rule and '"north"' in rule and "`age` > 6" in rule for rule in tree["row"]), tree
    assert tree["row"] == tree["python"]
    assert tree["row_scores"] == pytest.approx(tree["python_scores"], rel=1e-9)


def test_the_frame_tree_sweeps_the_added_measures_kernel_over_the_breakpoints(facts):
    tree = facts["frame_tree"]
    # The segments cut the planted region, b above 0.7, and nothing else.
    assert any("`b` > 0.7" in rule for rule in tree["row"]), tree
    assert all("`b`" in rule and "`a`" not in rule for rule in tree["row"]), tree
    assert tree["row"] == tree["python"]
    assert tree["row_scores"] == pytest.approx(tree["python_scores"], rel=1e-9)


def test_the_daemons_feature_drift_test_uses_the_added_measure(facts):
    assert facts["daemon_reply"] == "test_result", facts.get("daemon_error")
    assert facts["daemon_features"] == ["age"] and facts["daemon_measures"] == ["total_variation"]
    assert facts["daemon_tested"] == [3]
