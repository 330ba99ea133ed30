"""The categorical-data and mixed-datatypes scans: per-feature metric scans that share the
threshold engine with the distribution-change scan."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.metrics.mixed_datatypes.metrics import MIXED_DATATYPES_METRICS_REGISTRY
from pellar_navlet.core.snapshots.snapshot_scans import (
    AbstractSnapshotScan,
    CategoricalDataMetricsScan,
    MixedDatatypesMetricScan,
)
from pellar_navlet.core.snapshots.snapshot_scans.categorical_data_metrics_scan import (
    CategoricalDataMetricsScan as CategoricalFromItsModule,
)
from pellar_navlet.core.snapshots.types import SnapshotScanType


def dataset_of(frame, target, categorical, name="ds"):
    half = len(frame) // 2
    return SimplePandasDataset(x_train=frame.iloc[:half], y_train=target.iloc[:half], x_valid=frame.iloc[half:],
                               y_valid=target.iloc[half:], feature_names=list(frame.columns),
                               categorical_features=categorical,
                               continuous_features=[c for c in frame.columns if c not in categorical],
                               target_name=target.name, name=name)


def colours(n, palette):
    return [palette[i % len(palette)] for i in range(n)]


def test_the_classes_carry_their_names_types_and_parameters():
    assert CategoricalFromItsModule is CategoricalDataMetricsScan
    assert issubclass(CategoricalDataMetricsScan, AbstractSnapshotScan)
    assert issubclass(MixedDatatypesMetricScan, AbstractSnapshotScan)
    assert CategoricalDataMetricsScan.get_scan_type() == SnapshotScanType.DATA_ISSUES
    assert MixedDatatypesMetricScan.get_scan_type() == SnapshotScanType.MIXED_DATATYPES
    assert CategoricalDataMetricsScan.get_scan_name() == "scan_categorical_data_metrics"
    assert MixedDatatypesMetricScan.get_scan_name() == "scan_mixed_datatypes_metrics"
    assert CategoricalDataMetricsScan.get_description() == (
        "Scan for categorical data issues. This scan analyzes categorical features in the dataset for issues such "
        "as missing categories.")
    assert MixedDatatypesMetricScan.get_description().startswith("Scan for mixed datatypes issues. This scans")
    parameters = CategoricalDataMetricsScan.get_scan_parameters()
    assert parameters == {"thresholds": {"missing_categories": (0, 1)}, "ignore_lower_threshold": True,
                          "ignore_upper_threshold": False, "metric_filter": ["missing_categories"],
                          "features": None, "comparison_dataset": None}
    mixed = MixedDatatypesMetricScan.get_scan_parameters()
    assert mixed["metric_filter"][:2] == ["proportion_of_invalid_dates", "count_date_string_formats"]
    assert mixed["thresholds"]["check_mixed_capitalisation"] == (0.0, 0.0)
    assert mixed["thresholds"]["different_separators_count"] == (0.0, 1.0)
    assert mixed["thresholds"]["count_date_string_formats"] == (0.0, 2.0)
    assert mixed["thresholds"]["check_valid_uuid"] == (0.0, 1.0)
    assert (mixed["ignore_lower_threshold"], mixed["ignore_upper_threshold"]) == (True, False)


def test_categorical_scan_finds_the_planted_missing_categories_only(bus, make_snapshot, caplog):
    n = 200
    label = pd.Series([i % 2 for i in range(n)], name="y")
    base = pd.DataFrame({"colour": colours(n, ["red", "blue"]), "size": colours(n, ["s", "m", "l"])})
    comparison = pd.DataFrame({"colour": colours(n, ["red", "blue", "green", "pink"]),
                               "size": colours(n, ["l", "m", "s"])})
    snapshot = make_snapshot(dataset=dataset_of(base, label, ["colour", "size"], "base"),
                             comparison_dataset=dataset_of(comparison, label, ["colour", "size"], "current"))
    caplog.set_level(logging.DEBUG, logger="scan_categorical_data_metrics")
    _, issues, aggregates = CategoricalDataMetricsScan.scan(snapshot=snapshot, features=None)
    assert list(issues["feature"]) == ["colour"]
    assert list(issues["name"]) == ["missing_categories_above_threshold"]
    assert list(aggregates["name"]) == ["missing_categories_above_threshold"]
    debug = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG]
    assert debug[0].startswith("Categorical data metric 'missing_categories' for colour - ")
    assert bus.records[0].status == "COMPLETED"


def test_categorical_scan_clean_control_and_a_tighter_interval(make_snapshot):
    n = 100
    label = pd.Series([i % 2 for i in range(n)], name="y")
    base = pd.DataFrame({"colour": colours(n, ["red", "blue", "green"])})
    same = pd.DataFrame({"colour": colours(n, ["green", "red", "blue"])})
    one_new = pd.DataFrame({"colour": colours(n, ["red", "blue", "green", "pink"])})
    clean = CategoricalDataMetricsScan.execute(
        snapshot=make_snapshot(dataset=dataset_of(base, label, ["colour"]),
                               comparison_dataset=dataset_of(same, label, ["colour"])), features=None)
    assert clean.issues == []
    snapshot = make_snapshot(dataset=dataset_of(base, label, ["colour"]),
                             comparison_dataset=dataset_of(one_new, label, ["colour"]))
    # One new category sits on the default bound; a caller's interval (0, 0) flags it.
    assert CategoricalDataMetricsScan.execute(snapshot=snapshot, features=None).issues == []
    flagged = CategoricalDataMetricsScan.execute(snapshot=snapshot, features=None,
                                                 thresholds={"missing_categories": (0, 0)})
    assert [(i.name, i.feature) for i in flagged.issues] == [("missing_categories_above_threshold", "colour")]


def test_categorical_scan_names_a_missing_dataset(make_snapshot):
    with pytest.raises(ValueError, match="^Unable to scan for categorical data issues on this snapshot as it "
                                         "missing datasets to run on.$"):
        CategoricalDataMetricsScan.execute(snapshot=make_snapshot(), features=None)


def test_mixed_datatypes_scan_flags_the_mixed_column_and_reads_the_base_alone(bus, make_snapshot):
    n = 100
    label = pd.Series([i % 2 for i in range(n)], name="y")
    frame = pd.DataFrame({"mixed": [str(i) if i % 3 else f"x{i}" for i in range(n)],
                          "clean": [str(i) for i in range(n)]})
    snapshot = make_snapshot(dataset=dataset_of(frame, label, ["mixed", "clean"]))
    _, issues, aggregates = MixedDatatypesMetricScan.scan(
        snapshot=snapshot, features=None, metric_filter=["check_mixed_numbers_characters"],
        thresholds={"check_mixed_numbers_characters": (0.0, 0.1)}, ignore_lower_threshold=True,
        ignore_upper_threshold=False)
    assert list(issues["feature"]) == ["mixed"]
    assert list(issues["name"]) == ["check_mixed_numbers_characters_above_threshold"]
    assert list(aggregates["name"]) == ["check_mixed_numbers_characters_above_threshold"]
    computed = MixedDatatypesMetricScan.calculate_metrics(
        snapshot=snapshot, features=["mixed", "clean"],
        mixed_datatypes_metric_functions=[f for f in MIXED_DATATYPES_METRICS_REGISTRY
                                          if f.__name__ == "check_mixed_numbers_characters"],
        log=logging.getLogger("t"))
    assert computed["clean"]["check_mixed_numbers_characters"].value == 0.0
    assert computed["mixed"]["check_mixed_numbers_characters"].value > 0.1


def test_mixed_datatypes_checks_after_a_metric_that_rewrites_the_column_read_the_new_values(make_snapshot):
    # The checks of one feature share what they read of its column, unless its values change.
    label = pd.Series([0, 1] * 50, name="y")
    snapshot = make_snapshot(dataset=dataset_of(pd.DataFrame({"clean": [str(i) for i in range(100)]}), label,
                                                ["clean"]))
    checks = {f.__name__: f for f in MIXED_DATATYPES_METRICS_REGISTRY}

    def rewrite(column):
        column[:] = ["x"] * len(column)
        return 0.0

    computed = MixedDatatypesMetricScan.calculate_metrics(
        snapshot=snapshot, features=["clean"], log=logging.getLogger("t"),
        mixed_datatypes_metric_functions=[checks["check_unique_integers"], rewrite,
                                          checks["check_mixed_numbers_characters"]])
    assert computed["clean"]["check_unique_integers"].value == 1
    assert computed["clean"]["check_mixed_numbers_characters"].value == 1.0


def test_mixed_datatypes_scan_on_its_defaults_flags_mixed_columns_and_no_clean_one(make_snapshot):
    n = 200
    rng = np.random.default_rng(4)
    label = pd.Series([i % 2 for i in range(n)], name="y")
    frame = pd.DataFrame({
        "capitals": [["Yes", "no", "YES", "No"][i % 4] for i in range(n)],
        "separators": [["a-b", "a b", "a,b", "a/b"][i % 4] for i in range(n)],
        "dates": [["2024-01-05", "05/01/2024", "20240105", None][i % 4] for i in range(n)],
        "amount": rng.normal(0.0, 1.0, n),
        "gappy": np.where(np.arange(n) % 7 == 0, np.nan, rng.normal(0.0, 1.0, n)),
        "counts": rng.integers(0, 9, n),
        "codes": [["aa", "bb", "cc"][i % 3] for i in range(n)],
    })
    result = MixedDatatypesMetricScan.execute(snapshot=make_snapshot(dataset=dataset_of(frame, label, [])),
                                              features=None)
    found = {(issue.feature, issue.metric.__name__) for issue in result.issues}
    assert {feature for feature, _ in found} == {"capitals", "separators", "dates"}
    assert {("capitals", "check_mixed_capitalisation"), ("separators", "different_separators_count"),
            ("dates", "count_date_string_formats")} <= found
    assert {issue.name.endswith("_above_threshold") for issue in result.issues} == {True}


def test_mixed_datatypes_checks_of_a_built_dataset_agree_with_the_checks_on_its_stacked_columns(make_snapshot):
    # A dataset cut from one frame: typed columns of every kind are answered from the frame's
    # columns in place, and each answer is what the check gives on the stacked column.
    from pellar_navlet.core.datasets import SimpleDatasetBuilder

    n = 120
    rng = np.random.default_rng(8)
    frame = pd.DataFrame({
        "floats": rng.normal(0.0, 1.0, n),
        "gappy": np.where(np.arange(n) % 5 == 0, np.nan, rng.normal(0.0, 1.0, n)),
        "whole": np.arange(n, dtype="float64") * 3.0,
        "repeats": (np.arange(n) % 7).astype("float64"),
        "ids": np.arange(n, dtype="int64") * 11 - 400,
        "small": (np.arange(n) % 3).astype("int32"),
        "flags": np.arange(n) % 2 == 0,
        "when": pd.to_datetime(np.where(np.arange(n) % 6 == 0, None, "2024-03-01")),
        "texts": [["a-b", "c d", "E"][i % 3] for i in range(n)],
        # pandas' nullable numbers and truth values with gaps, categories, texts with gaps and
        # dates among them: the checks count values, so the frame's rows in their own order
        # answer as the stacked column does
        "months": pd.array(np.where(np.arange(n) % 4 == 0, None, np.arange(n) % 13), dtype="Int64"),
        "tenths": pd.array(np.where(np.arange(n) % 9 == 0, None, np.arange(n) / 10.0), dtype="Float64"),
        "answered": pd.array(np.where(np.arange(n) % 8 == 0, None, np.arange(n) % 3 == 0), dtype="boolean"),
        "shop": pd.Categorical([f"shop {i % 17:02d}" for i in range(n)]),
        "notes": [["2024-01-05", None, "", "Plan A", "05/01/2024", "x@y.co"][i % 6] for i in range(n)],
        "target": np.arange(n) % 2,
    })
    dataset = SimpleDatasetBuilder.dataset(frame, label="target")
    checks = list(MIXED_DATATYPES_METRICS_REGISTRY)
    features = [c for c in frame.columns if c != "target"] + ["target"]
    computed = MixedDatatypesMetricScan.calculate_metrics(
        snapshot=make_snapshot(dataset=dataset), features=features, mixed_datatypes_metric_functions=checks,
        log=logging.getLogger("t"))
    for feature in features:
        column = dataset.get_segment_data(feature)
        for check in checks:
            expected = check(column)
            got = computed[feature][check.__name__]
            assert type(got) is type(expected) and got.name == expected.name, (feature, check.__name__)
            assert type(got.value) is type(expected.value), (feature, check.__name__)
            assert got.value == expected.value or (np.isnan(got.value) and np.isnan(expected.value)), \
                (feature, check.__name__, got.value, expected.value)
    assert computed["ids"]["check_unique_integers"].value == 1
    assert computed["repeats"]["check_unique_integers"].value == 0
    assert computed["gappy"]["check_mixed_numbers_characters"].value == pytest.approx(24 / 120)
