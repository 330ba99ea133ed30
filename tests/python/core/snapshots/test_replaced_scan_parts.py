"""A part of a scan that a user replaces is used wherever the scan reads it: a function patched
in the scan's public module, and a test (`test_metrics`, the leakage scans'
`test_correlation_measures`, the metric scans' `update_issues` that their test calls) overridden
by a subclass, whether the subclass runs its own `scan` or is placed in the public module and
reached through the snapshot's operation."""

import importlib

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

SCANS = "pellar_navlet.core.snapshots.snapshot_scans."
KEPT = "a"  # the one feature a replaced part keeps

# family, public module, scan class, snapshot operation, the module's computation (None: the
# class's own calculation) and the name of the test a subclass overrides.
FAMILIES = [
    ("drift", "drift_metrics_scan", "DriftMetricScan", "scan_drift_metrics", "calculate_drift_measures",
     "test_metrics"),
    ("metric", "distribution_change_snapshot", "DistributionChangeMetricScan", "scan_distribution_change", None,
     "test_metrics"),
    ("concept", "concept_drift_metrics_scan", "ConceptDriftMetricScan", "scan_concept_drift_metrics",
     "calculate_concept_drift_measures", "test_metrics"),
    ("leakage", "leakage_scans", "TargetLeakageScan", "scan_target_leakage",
     "calculate_feature_target_correlation_measures", "test_correlation_measures"),
]
# The argument of each test holding the computed values by feature.
COMPUTED = {"test_metrics": ("calculated_measures", "calulated_metrics"),
            "test_correlation_measures": ("calculated_measures",)}


def frame(rng, shift, rows=600):
    a = rng.normal(shift, 1.0, rows)
    return pd.DataFrame({"a": a, "b": rng.normal(0.0, 1.0, rows), "c": rng.choice(["u", "v", "w"], rows),
                         "y": (a + rng.normal(0.0, 0.5, rows) > shift).astype(int)})


@pytest.fixture
def snapshot(library_file):
    rng = np.random.default_rng(91)

    def dataset(data):
        return SimpleDatasetBuilder.dataset(features=data, label="y", cat_col=["c"])

    return open_project("replaced parts").snapshots.create(
        name="s", dataset=dataset(frame(rng, 0.0)), comparison_dataset=dataset(frame(rng, 0.5)), model=None)


def kept(values):
    """The computed values of the kept feature only."""
    return {feature: value for feature, value in dict(values).items() if feature == KEPT}


def counted_features(snapshot, operation):
    """The number of features each aggregate of the scan counts as tested."""
    _, _, aggregates = getattr(snapshot, operation)()
    return set(aggregates["total_issues_tested"])


@pytest.fixture(params=FAMILIES, ids=[family[0] for family in FAMILIES])
def family(request):
    return request.param


def test_every_family_tests_more_than_the_kept_feature_when_nothing_is_replaced(snapshot, family):
    _, _, _, operation, _, _ = family
    assert max(counted_features(snapshot, operation)) > 1


def test_a_function_patched_in_the_public_module_is_called_by_the_snapshot_operation(snapshot, family,
                                                                                        monkeypatch):
    _, module_name, class_name, operation, computation, _ = family
    module = importlib.import_module(SCANS + module_name)
    calls = []
    if computation is None:
        # The metric scans' calculation is an operation of the class the public module exports.
        scan = getattr(module, class_name)
        original = scan.calculate_metrics

        def calculate_metrics(**arguments):
            calls.append(arguments)
            return kept(original(**arguments))

        monkeypatch.setattr(scan, "calculate_metrics", staticmethod(calculate_metrics))
    else:
        original = getattr(module, computation)

        def patched(*arguments, **named):
            calls.append(named)
            return kept(original(*arguments, **named))

        monkeypatch.setattr(module, computation, patched)
    assert counted_features(snapshot, operation) == {1}
    assert calls


def subclass_keeping_one_feature(base, test_name, calls):
    original = getattr(base, test_name)
    names = COMPUTED[test_name]

    def narrowed(arguments):
        calls.append(sorted(arguments))
        return {key: kept(value) if key in names else value for key, value in arguments.items()}

    if test_name == "test_correlation_measures":
        class Sub(base):
            @classmethod
            def test_correlation_measures(cls, **arguments):
                return original(**narrowed(arguments))
    else:
        class Sub(base):
            @staticmethod
            def test_metrics(**arguments):
                return original(**narrowed(arguments))
    return Sub


@pytest.mark.parametrize("road", ["own scan", "placed in the public module"])
def test_a_subclass_overriding_the_test_has_it_used(snapshot, family, road, monkeypatch):
    _, module_name, class_name, operation, _, test_name = family
    module = importlib.import_module(SCANS + module_name)
    base = getattr(module, class_name)
    calls = []
    sub = subclass_keeping_one_feature(base, test_name, calls)
    if road == "own scan":
        # The per-feature metric scans take their feature list by name (None: the dataset's own).
        options = {"features": None} if family[0] == "metric" else {}
        _, _, aggregates = sub.scan(snapshot=snapshot, **options)
    else:
        monkeypatch.setattr(module, class_name, sub)
        _, _, aggregates = getattr(snapshot, operation)()
    assert set(aggregates["total_issues_tested"]) == {1}
    assert len(calls) == 1
    # The class itself is left as it was.
    monkeypatch.undo()
    assert max(counted_features(snapshot, operation)) > 1


# The metric scans' `test_metrics` reads `update_issues` from the class the scan runs as.
METRIC = FAMILIES[1]


def subclass_recording_issue_updates(base, calls):
    original = base.update_issues

    class Sub(base):
        @staticmethod
        def update_issues(**arguments):
            calls.append(arguments["feature"])
            return original(**arguments)
    return Sub


def frames_equal(left, right):
    for a, b in zip(left, right):
        pd.testing.assert_frame_equal(a, b)


@pytest.mark.parametrize("road", ["own scan", "placed in the public module"])
def test_a_subclass_overriding_update_issues_has_it_used_by_the_test(snapshot, road, monkeypatch):
    _, module_name, class_name, operation, _, _ = METRIC
    module = importlib.import_module(SCANS + module_name)
    base = getattr(module, class_name)
    expected = getattr(snapshot, operation)()
    calls = []
    sub = subclass_recording_issue_updates(base, calls)
    if road == "own scan":
        frames = sub.scan(snapshot=snapshot, features=None)
    else:
        monkeypatch.setattr(module, class_name, sub)
        frames = getattr(snapshot, operation)()
    # One call per feature and metric, and the same findings as the class's own test.
    _, _, aggregates = frames
    assert len(calls) == max(aggregates["total_issues_tested"]) * len(set(aggregates["metric"]))
    assert set(calls) >= {"a", "b"}
    frames_equal(frames[1:], expected[1:])


def test_the_static_test_metrics_called_directly_is_the_declaring_class_own(snapshot):
    _, module_name, class_name, _, _, _ = METRIC
    base = getattr(importlib.import_module(SCANS + module_name), class_name)
    given = []

    class Capturing(base):
        @staticmethod
        def test_metrics(**arguments):
            given.append(arguments)
            return base.test_metrics(**arguments)

    Capturing.scan(snapshot=snapshot, features=None)
    (arguments,) = given
    calls = []
    sub = subclass_recording_issue_updates(base, calls)
    # A static operation knows no class it is reached through: it tests with its own class's parts.
    direct = sub.test_metrics(**arguments)
    assert calls == []
    assert direct.aggregate_issues == base.test_metrics(**arguments).aggregate_issues
