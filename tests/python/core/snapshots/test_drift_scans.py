"""The feature and target drift scans: thresholds and aggregates, the defaults on each
measure's own scale, the refusals, and a planted drift found end to end."""

import logging
import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.measures import DriftMeasure, jensen_shannon, kolmogorov_smirnov, psi
from pellar_navlet.core.snapshots.snapshot_scans.concept_drift_metrics_scan import ConceptDriftMetricScan
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import (
    DriftMetricScan,
    TargetDriftMetricScan,
    calculate_threshold_from_value,
    create_issue_aggregate_dict,
)
from pellar_navlet.core.snapshots.types import SnapshotScanType

NAN = float("nan")
PARTS = {"psi": (0.5, 1.0), "jensen_shannon": (0.5, 1.0), "kolmogorov_smirnov": (0.5, 1.0)}


def same(a, b):
    return all((isinstance(x, float) and math.isnan(x) and math.isnan(y)) or x == y for x, y in zip(a, b))


@pytest.mark.parametrize(
    "value, flags, expected",
    [
        (0.3, (True, False), (0.3, 1.0)),
        (0.7, (True, False), (0.5, 1.0)),
        (1.4, (False, True), (0.5, 1.4)),
        (0.3, (True, True), (0.3, 1.0)),
        (1.4, (True, True), (0.5, 1.4)),
        (NAN, (True, False), (NAN, 1.0)),
        (NAN, (False, False), (0.5, 1.0)),
    ],
)
def test_threshold_from_value_widens_the_ignored_sides(value, flags, expected):
    low, high, interval = calculate_threshold_from_value(value, "psi", PARTS, flags)
    assert same((low, high), expected) and interval == (0.5, 1.0)


def test_aggregate_dict_keys_name_the_measure_and_names_the_side():
    aggregates = create_issue_aggregate_dict([psi, jensen_shannon], None, (False, False), prefix="target_drift")
    assert list(aggregates) == ["target_drift_(psi)_below_threshold", "target_drift_(psi)_above_threshold",
                                "target_drift_(jensen_shannon)_below_threshold",
                                "target_drift_(jensen_shannon)_above_threshold"]
    assert [a.name for a in aggregates.values()] == ["target_drift_below_threshold", "target_drift_above_threshold"] * 2
    assert aggregates["target_drift_(psi)_above_threshold"].measure is psi
    assert create_issue_aggregate_dict([psi], None, (True, True)) == {}


@pytest.mark.parametrize(
    "name, interval, tested_side",
    [("psi", (0.0, 0.2), "above"), ("jensen_shannon", (0.0, 0.1), "above"),
     ("kolmogorov_smirnov", (0.05, 1.0), "below")],
)
def test_default_thresholds_test_each_measure_on_its_own_scale(name, interval, tested_side):
    measure = {"psi": psi, "jensen_shannon": jensen_shannon, "kolmogorov_smirnov": kolmogorov_smirnov}[name]
    aggregates = create_issue_aggregate_dict([measure], None, (None, None))
    assert list(aggregates) == [f"feature_drift_({name})_{tested_side}_threshold"]
    assert next(iter(aggregates.values())).threshold == interval
    assert DriftMetricScan.get_scan_parameters()["thresholds"][name] == interval


def computed(values):
    return {feature: {"psi": DriftMeasure(name="psi", value=value)} for feature, value in values.items()}


@pytest.mark.parametrize(
    "value, flags, issue, tested",
    [
        (1.2, (True, False), "feature_drift_above_threshold", {"feature_drift_(psi)_above_threshold": (1, 1)}),
        (0.3, (True, False), None, {"feature_drift_(psi)_above_threshold": (1, 0)}),
        (0.4, (False, False), "feature_drift_below_threshold",
         {"feature_drift_(psi)_below_threshold": (1, 1), "feature_drift_(psi)_above_threshold": (1, 0)}),
        (0.5, (False, False), None,
         {"feature_drift_(psi)_below_threshold": (1, 0), "feature_drift_(psi)_above_threshold": (1, 0)}),
        # A NaN value (the measure could not compare the samples) is never an issue.
        (NAN, (True, False), None, {"feature_drift_(psi)_above_threshold": (1, 0)}),
        (NAN, (False, True), None, {"feature_drift_(psi)_below_threshold": (1, 0)}),
        (None, (False, False), None,
         {"feature_drift_(psi)_below_threshold": (1, 0), "feature_drift_(psi)_above_threshold": (1, 0)}),
    ],
)
def test_values_are_judged_against_the_widened_bounds(caplog, value, flags, issue, tested):
    result = DriftMetricScan.test_metrics(drift_measures=[psi], calculated_measures=computed({"x": value}),
                                          threshold_lookup=PARTS, ignore_thresholds=flags)
    assert [i.name for i in result.issues] == ([issue] if issue else [])
    counts = dict(zip(create_issue_aggregate_dict([psi], PARTS, flags),
                      [(a.total_issues_tested, a.issues_found) for a in result.aggregate_issues]))
    assert counts == tested
    if issue:
        assert (result.issues[0].feature, result.issues[0].threshold, result.issues[0].measure) == ("x", (0.5, 1.0), psi)
    uncomparable = value is None or (isinstance(value, float) and math.isnan(value))
    assert any(r.levelno == logging.WARNING for r in caplog.records) == uncomparable
    assert result.metrics == {} and [s.name for s in result.segments] == ["all"]


@pytest.mark.parametrize("flags", [(None, None), (True, None), (None, False), (False, False), (True, True)])
@pytest.mark.parametrize("lookup", [None, {"psi": (0.1, 0.3), "kolmogorov_smirnov": (0.01, 1.0)}])
def test_the_threshold_functions_and_the_scans_test_resolve_each_measure_alike(flags, lookup):
    measures = [psi, kolmogorov_smirnov, jensen_shannon]
    aggregates = create_issue_aggregate_dict(measures, lookup, flags)
    values = {"x": {m.__name__: DriftMeasure(name=m.__name__, value=0.01) for m in measures}}
    result = DriftMetricScan.test_metrics(drift_measures=measures, calculated_measures=values,
                                          threshold_lookup=lookup, ignore_thresholds=flags)
    made = [(a.name, a.measure, tuple(a.threshold)) for a in aggregates.values()]
    tested = [(a.name, a.measure, tuple(a.threshold)) for a in result.aggregate_issues]
    assert made == tested
    for key, aggregate in aggregates.items():
        name = aggregate.measure.__name__
        assert key == f"feature_drift_({name})_{aggregate.name.split('_')[2]}_threshold"
        assert tuple(calculate_threshold_from_value(0.01, name, lookup, flags)[2]) == tuple(aggregate.threshold)
        assert tuple(aggregate.threshold) == (lookup or {}).get(name, DriftMetricScan.get_scan_parameters()[
            "thresholds"][name])


def test_a_value_tested_without_being_judged_is_said_why(caplog):
    caplog.set_level(logging.INFO)
    values = {"x": {"psi": DriftMeasure(name="psi", value=None)}, "z": {"psi": DriftMeasure(name="psi", value=NAN)}}
    DriftMetricScan.test_metrics(drift_measures=[psi], calculated_measures=values, threshold_lookup=PARTS)
    concept = ConceptDriftMetricScan.test_metrics(drift_measures=[jensen_shannon],
                                                  calculated_measures={"age": {"jensen_shannon": 0.9}},
                                                  threshold_lookup={"jensen_shannon": (0.0, 0.2)}, pvalues={"age": 0.4})
    assert concept.issues == []
    said = [(r.name, r.levelname, r.getMessage()) for r in caplog.records if "counted as tested" in r.getMessage()]
    assert said == [
        ("scan_drift_metrics", "WARNING",
         "Drift measure 'psi' for x has no value; it is counted as tested without an issue."),
        ("scan_drift_metrics", "WARNING", "Drift measure 'psi' for z is NaN; it is counted as tested without an issue."),
        ("scan_concept_drift_metrics", "INFO",
         "Concept drift measure 'jensen_shannon' for age = 0.9 crosses its threshold, but the change of the target's "
         "distribution is within chance (p = 0.4); it is counted as tested without an issue."),
    ]


def continuous(frame, target, name):
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                               categorical_features=[], continuous_features=list(frame.columns),
                               target_name=target.name, name=name)


class DriftSnapshot:
    def __init__(self, dataset, comparison_dataset, significant_features=()):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset
        self.significant_features = list(significant_features)


@pytest.fixture
def drifted():
    rng = np.random.default_rng(11)
    n, k = 20000, 20
    reference = pd.DataFrame({f"f{i:02d}": rng.normal(0, 1, n) for i in range(k)})
    current = pd.DataFrame({f"f{i:02d}": rng.normal(1.0 if i < 2 else 0, 1, n) for i in range(k)})
    return (DriftSnapshot(continuous(reference, pd.Series(rng.integers(0, 2, n), name="y"), "reference"),
                          continuous(current, pd.Series(rng.integers(0, 3, n), name="y"), "current")))


def test_the_drift_scan_with_its_defaults_flags_the_planted_features(bus, drifted):
    _, issues, aggregates = DriftMetricScan.scan(snapshot=drifted)
    by_measure = {name: sorted(issues[issues["measure"] == m.__name__]["feature"])
                  for name, m in [("psi", psi), ("jensen_shannon", jensen_shannon), ("ks", kolmogorov_smirnov)]}
    # the p-values are tested at the family-wise level 0.05 / 20: no control is flagged
    assert by_measure["psi"] == by_measure["jensen_shannon"] == by_measure["ks"] == ["f00", "f01"]
    assert set(issues["name"]) == {"feature_drift_above_threshold", "feature_drift_below_threshold"}
    assert bus.records[0].status == "COMPLETED" and bus.records[0].scan_type == SnapshotScanType.DRIFT_METRICS


def test_a_share_that_hardly_moves_in_a_large_sample_is_no_drift():
    # 46 more ones among 130,396 rows a side (a share of 30% moved by 0.035 points): the
    # statistic 46 / 130,396 at the effective size 65,198, where the Kolmogorov-Smirnov
    # distribution function is below 1e-56. It lies between 44 and 49 / 130,396, where
    # scipy.stats.kstwo.sf answers 1.0, and the survival function falls as the statistic grows.
    rows = 130396
    rng = np.random.default_rng(3)

    def shares(ones):
        flag = np.zeros(rows, dtype=np.int64)
        flag[:ones] = 1
        return pd.DataFrame({"flag": rng.permutation(flag), "amount": rng.normal(0.0, 1.0, rows)})

    snapshot = DriftSnapshot(continuous(shares(39000), pd.Series(rng.integers(0, 2, rows), name="y"), "reference"),
                             continuous(shares(39046), pd.Series(rng.integers(0, 2, rows), name="y"), "current"))
    neighbours = [stats.kstwo.sf(k / rows, rows // 2) for k in (44, 49)]
    assert neighbours == [1.0, 1.0]
    measured = kolmogorov_smirnov(snapshot.dataset.feature("flag"), snapshot.comparison_dataset.feature("flag"))
    assert measured.value == 1.0
    result = DriftMetricScan.execute(snapshot=snapshot)
    assert result.issues == []


def test_the_parts_intervals_and_flags_still_win_when_given(drifted):
    result = DriftMetricScan.execute(snapshot=drifted, thresholds=PARTS, ignore_lower_threshold=True,
                                     ignore_upper_threshold=False, drift_measures=["jensen_shannon"])
    assert result.issues == [] and [a.threshold for a in result.aggregate_issues] == [(0.5, 1.0)]


def test_the_target_drift_scan_reports_on_the_target(drifted):
    result = TargetDriftMetricScan.execute(snapshot=drifted, drift_measures=["jensen_shannon"])
    assert [(i.name, i.feature) for i in result.issues] == [("target_drift_above_threshold", "y")]


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(drift_measures=["nothing"]), "^No appplicable drift measures available.$"),
        (dict(features=[]), "^Cannot run feature drift as the datasets  have no features in common present in  "
                            "specified feature list.$"),
        (dict(features=["f00", "zz"]), '^"zz" not present in both snapshot datasets. The features both hold are: '
                                         "'f00', "),
    ],
)
def test_refusals_come_before_any_measure(drifted, arguments, message):
    with pytest.raises(ValueError, match=message):
        DriftMetricScan.execute(snapshot=drifted, **arguments)


def test_a_snapshot_without_its_comparison_dataset_is_refused(drifted):
    with pytest.raises(ValueError, match="^A drift scan requires a snapshot with a dataset and a matching comparison "
                                         "dataset.$"):
        TargetDriftMetricScan.execute(snapshot=DriftSnapshot(drifted.dataset, None))


def test_significant_features_are_scanned_when_no_features_are_given(drifted):
    drifted.significant_features = ["f05", "f01"]
    result = DriftMetricScan.execute(snapshot=drifted, drift_measures=["psi"], issue_storage_limit=0)
    assert result.issues == [] and result.aggregate_issues[0].issues_found == 1


# --- concept drift


def categorical(frame, target, name):
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                               categorical_features=list(frame.columns), continuous_features=[],
                               target_name=target.name, name=name)


@pytest.fixture
def flipped_relation():
    rng = np.random.default_rng(2)
    n = 6000

    def make(positive_class, name):
        frame = pd.DataFrame({"flips": rng.integers(0, 3, n), "control": rng.integers(0, 3, n)})
        return categorical(frame, pd.Series((frame["flips"] == positive_class).astype(int), name="y"), name)

    return DriftSnapshot(make(1, "reference"), make(2, "current"))


def test_the_concept_drift_scan_flags_the_feature_whose_relation_flips(bus, flipped_relation):
    _, issues, aggregates = ConceptDriftMetricScan.scan(snapshot=flipped_relation)
    assert set(issues["feature"]) == {"flips"}
    assert set(issues["name"]) == {"concept_drift_above_threshold"}
    assert list(aggregates["threshold"]) == [(0.0, 0.2)] * 3
    assert bus.records[0].scan_type == SnapshotScanType.CONCEPT_DRIFT_METRICS


def test_the_concept_drift_scan_calls_a_replaced_conditional_probs_once_and_answers_alike(flipped_relation):
    from pellar_navlet.core.datasets import utils

    def answer(result):
        return ([(i.feature, i.measure_value) for i in result.issues],
                [(a.features, a.total_issues_tested, a.issues_found) for a in result.aggregate_issues])

    shared = ConceptDriftMetricScan.execute(snapshot=flipped_relation)
    original = utils.calculate_conditional_probs
    calls = []

    def counted(*args, **kwargs):
        calls.append(kwargs.get("number_of_bins"))
        return original(*args, **kwargs)

    utils.calculate_conditional_probs = counted
    try:
        replaced = ConceptDriftMetricScan.execute(snapshot=flipped_relation, number_of_bins=10)
    finally:
        utils.calculate_conditional_probs = original
    assert calls == [10]
    assert answer(replaced) == answer(shared)
    assert {feature for feature, _ in answer(shared)[0]} == {"flips"}


def test_concept_drift_keeps_the_largest_class_value():
    class Measure:
        __name__ = "m"

        def __init__(self, values):
            self.values = iter(values)

        def __call__(self, base, comparison):
            return DriftMeasure(name="m", value=next(self.values))

    class Snapshot:
        dataset = comparison_dataset = None

    def run(values):
        import pellar_navlet.core.snapshots.snapshot_scans.concept_drift_metrics_scan as module
        from pellar_navlet.core.datasets import utils
        original = utils.calculate_conditional_probs
        matrix = np.zeros((2, len(values)))
        utils.calculate_conditional_probs = lambda *a, **k: {"x": (matrix, matrix)}
        try:
            return module.calculate_concept_drift_measures(
                snapshot=Snapshot(), drift_functions=[Measure(values)], log=logging.getLogger("t"))["x"]["m"]
        finally:
            utils.calculate_conditional_probs = original

    assert run([0.1, NAN, 0.4]) == 0.4
    assert run([NAN, 0.2]) == 0.2
    assert math.isnan(run([NAN]))
    assert run([0.3, NAN]) == 0.3


def test_the_concept_drift_scan_refuses_a_continuous_target_and_bad_snapshots(drifted):
    frame = pd.DataFrame({"a": np.arange(100.0)})
    amount = continuous(frame, pd.Series(np.linspace(0, 1, 100), name="amount"), "d")
    with pytest.raises(ValueError, match="requires a categorical target; the target amount is continuous"):
        ConceptDriftMetricScan.execute(snapshot=DriftSnapshot(amount, amount))
    with pytest.raises(ValueError, match="^A concept drift scan requires a snapshot with a dataset and a matching "
                                         "comparison dataset.$"):
        ConceptDriftMetricScan.execute(snapshot=DriftSnapshot(drifted.dataset, None))
    with pytest.raises(ValueError, match="^No appplicable concept drift measures available.$"):
        ConceptDriftMetricScan.execute(snapshot=drifted, concept_drift_measures=[])


@pytest.mark.parametrize("target", [
    pd.Series([0.0, 1.0, np.nan, 2.0] * 25),
    pd.Series([0.0, 1.0, -0.5, 2.0] * 25),
    pd.Series([0.0, 1.0, np.inf, 2.0] * 25),
    pd.Series([0.0, 1.0, 1.25, 2.0] * 25, dtype="float32"),
    pd.Series([0.0, 1.0, None, 2.0] * 25, dtype="Float64"),
    pd.Series([0.0, 1.5, None, 2.0] * 25, dtype="Float64"),
    pd.Series([0, 1, 3, 2] * 25),
    pd.Series([0, 1, None, 2] * 25, dtype="Int64"),
], ids=["whole", "negative-fraction", "infinity", "float32-fraction", "nullable-whole", "nullable-fraction", "ints",
        "nullable-ints"])
def test_a_target_counted_by_value_is_refused_when_pandas_finds_a_fraction_in_it(target):
    frame = pd.DataFrame({"a": np.arange(100.0)})
    dataset = continuous(frame, target.rename("amount"), "d")
    fractional = target.dtype.kind == "f" and bool((target % 1).ne(0).__and__(target.notna()).any())
    try:
        ConceptDriftMetricScan.execute(snapshot=DriftSnapshot(dataset, dataset))
        refused = False
    except ValueError as error:
        refused = "requires a categorical target; the target amount is continuous" in str(error)
        if not refused:
            raise
    assert refused == fractional


# --- the column run against the plain loop


def mixed_kinds(rows, shift, seed):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "normal": rng.normal(shift, 1.0, rows),
        "mild": rng.normal(shift * 0.05, 1.0, rows),  # p-values in Smirnov's tail
        "ties": rng.integers(0, 5, rows).astype(float),
        "ints": rng.integers(-3, 9, rows),
        "flags": rng.integers(0, 2, rows).astype(bool),
        "gaps": np.where(rng.random(rows) < 0.1, np.nan, rng.normal(0.0, 1.0, rows)),
        "single": np.float32(1.5) * np.ones(rows, dtype=np.float32),
        "region": rng.choice([1, 2, 3], rows),
    })


def kinds_snapshot(base_rows, comparison_rows, built=False):
    def dataset(frame, name):
        columns = list(frame.columns)
        if built:
            # The builder's splits reorder the rows: the columns are read in place, in the
            # stacked order where it matters. Zeros of both signs make a zero extreme.
            zeros = np.where(np.arange(len(frame)) % 2 == 0, -0.0, 0.0)
            frame = frame.assign(signed=np.where(frame["ties"] == 0, zeros, frame["ties"]), y=np.arange(len(frame)) % 2)
            return SimpleDatasetBuilder.dataset(features=frame, label="y", name=name, cat_col=["region"])
        return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.zeros(len(frame), dtype=int), name="y"),
                                   feature_names=columns, categorical_features=["region"],
                                   continuous_features=[c for c in columns if c != "region"], target_name="y",
                                   name=name)

    return DriftSnapshot(dataset(mixed_kinds(base_rows, 0.0, 1), "reference"),
                         dataset(mixed_kinds(comparison_rows, 1.0, 2), "current"))


def same_value(a, b):
    return (a is None and b is None) or (a is not None and b is not None and (a == b or (math.isnan(a) and math.isnan(b))))


@pytest.mark.parametrize("rows,built", [((30000, 25000), False), ((4000, 3000), False), ((12000, 3), False),
                                        ((30000, 25000), True)],
                         ids=["large", "exact test", "tiny side", "built splits"])
def test_the_column_run_equals_the_plain_loop(caplog, rows, built):
    from pellar_navlet.core.datasets.utils import calculate_histogram_bin_breakpoints
    from pellar_navlet.core.measures import DRIFT_MEASURES
    from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as module

    snapshot = kinds_snapshot(*rows, built=built)
    base, comparison = snapshot.dataset, snapshot.comparison_dataset
    features = list(base.feature_names)
    log = logging.getLogger("drift-parity")
    caplog.set_level(logging.DEBUG, logger="drift-parity")
    computed = module.calculate_drift_measures(snapshot=snapshot, features=features, drift_functions=DRIFT_MEASURES,
                                               log=log)
    by_columns = [r.getMessage() for r in caplog.records]
    caplog.clear()
    # A further keyword argument (which the measures ignore) runs the column-by-column loop.
    module.calculate_drift_measures(snapshot=snapshot, features=features, drift_functions=DRIFT_MEASURES, log=log,
                                    unused_option=1)
    assert by_columns == [r.getMessage() for r in caplog.records]
    assert list(computed) == features
    for name in features:
        categorical = name == "region"
        breakpoints = None if categorical else calculate_histogram_bin_breakpoints(
            base_dataset=base, comparison_dataset=comparison, feature_name=name)
        for measure in DRIFT_MEASURES:
            expected = measure(base.feature(name), comparison.feature(name), is_categorical=categorical,
                               breakpoints=breakpoints)
            assert same_value(computed[name][measure.__name__].value, expected.value), (name, measure.__name__)
    assert list(computed["normal"]) == ["psi", "jensen_shannon", "kolmogorov_smirnov"]


def texts_snapshot(built):
    def frame(rows, seed, extra):
        rng = np.random.default_rng(seed)
        words = np.array(["north", "south", "é", "east"] + extra, dtype=object)
        missing = np.array(["a", None, "b", np.nan], dtype=object)
        return pd.DataFrame({"city": words[rng.integers(0, len(words), rows)],
                             "gappy": missing[rng.integers(0, len(missing), rows)],
                             "grade": rng.integers(0, 4 + len(extra), rows).astype(np.int16),
                             "x": rng.normal(0.0, 1.0, rows)})

    def dataset(data, name):
        if built:
            return SimpleDatasetBuilder.dataset(features=data.assign(y=np.arange(len(data)) % 2), label="y", name=name,
                                                cat_col=["city", "gappy", "grade"])
        return SimplePandasDataset(x_train=data, y_train=pd.Series(np.zeros(len(data), dtype=int), name="y"),
                                   feature_names=list(data.columns), categorical_features=["city", "gappy", "grade"],
                                   continuous_features=["x"], target_name="y", name=name)

    # The current data has a category the reference lacks.
    return DriftSnapshot(dataset(frame(20000, 3, []), "reference"), dataset(frame(15000, 4, ["west"]), "current"))


@pytest.mark.parametrize("built", [False, True], ids=["given", "built splits"])
def test_category_shares_from_the_tables_equal_the_histograms(built):
    from pellar_navlet.core.measures import DRIFT_MEASURES
    from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as module

    snapshot = texts_snapshot(built)
    base, comparison = snapshot.dataset, snapshot.comparison_dataset
    binned = [m for m in DRIFT_MEASURES if m.__name__ != "kolmogorov_smirnov"]
    computed = module.calculate_drift_measures(snapshot=snapshot, features=["city", "gappy", "grade"],
                                               drift_functions=binned, log=logging.getLogger("drift-texts"))
    for name in ["city", "gappy", "grade"]:
        for measure in binned:
            expected = measure(base.feature(name), comparison.feature(name), is_categorical=True, breakpoints=None)
            assert computed[name][measure.__name__].value == expected.value, (name, measure.__name__)
    assert computed["city"]["psi"].value > 0.1  # the new category shows


def test_a_users_measure_runs_in_registry_order_with_the_built_ins(drifted):
    from pellar_navlet.core.measures import DRIFT_MEASURES, drift_measure

    calls = []

    @drift_measure
    def mean_gap(expected_dist, new_dist, breakpoints=None):
        calls.append(len(breakpoints))
        return float(abs(np.mean(new_dist) - np.mean(expected_dist)))

    try:
        result = DriftMetricScan.execute(snapshot=drifted, thresholds={"mean_gap": (0.0, 0.5)})
    finally:
        DRIFT_MEASURES.remove(mean_gap)
    assert len(calls) == 20
    assert sorted(i.feature for i in result.issues if i.measure is mean_gap) == ["f00", "f01"]


# --- the family-wise level of p-value measures


def test_p_values_left_to_the_defaults_are_tested_at_the_family_wise_level(drifted):
    ks = DriftMetricScan.execute(snapshot=drifted, drift_measures=["kolmogorov_smirnov"])
    (aggregate,) = ks.aggregate_issues
    assert aggregate.threshold == (0.05 / 20, 1.0) and aggregate.total_issues_tested == 20
    assert sorted(i.feature for i in ks.issues) == ["f00", "f01"]
    # A caller's interval, or a caller's flags, test each feature at the level as given.
    given = DriftMetricScan.execute(snapshot=drifted, drift_measures=["kolmogorov_smirnov"],
                                    thresholds={"kolmogorov_smirnov": (0.05, 1.0)})
    flags = DriftMetricScan.execute(snapshot=drifted, drift_measures=["kolmogorov_smirnov"],
                                    ignore_lower_threshold=False, ignore_upper_threshold=True)
    assert given.aggregate_issues[0].threshold == flags.aggregate_issues[0].threshold == (0.05, 1.0)
    assert {"f00", "f01"} <= {i.feature for i in given.issues}
    assert all(i.measure_value < 0.05 for i in given.issues)


def test_the_target_scan_tests_its_single_p_value_at_the_level(drifted):
    result = TargetDriftMetricScan.execute(snapshot=drifted, drift_measures=["kolmogorov_smirnov"])
    assert result.aggregate_issues[0].threshold == (0.05, 1.0)


# --- configuration sections fill what the caller leaves out


def test_the_scans_section_fills_left_out_arguments_of_execute(write_config, drifted):
    from pellar_navlet.core.config import get_function_config, load_config

    load_config(write_config("scans.json", {"scan_drift_metrics": {
        "drift_measures": ["psi"], "thresholds": {"psi": [0.0, 5.0]}, "features": ["f00", "f05"]}}))
    result = DriftMetricScan.execute(snapshot=drifted)
    assert [a.threshold for a in result.aggregate_issues] == [[0.0, 5.0]]
    assert result.issues == [] and result.aggregate_issues[0].total_issues_tested == 2
    assert get_function_config() is None
    # what the caller gives wins over the section
    given = DriftMetricScan.execute(snapshot=drifted, thresholds=None, features=["f00"])
    assert [(i.feature, i.measure) for i in given.issues] == [("f00", psi)]
