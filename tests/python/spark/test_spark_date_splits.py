"""A date-time or date feature of a Spark dataset is cut at quantiles of its instants, as a pandas
dataset's is (a date as its midnight): the tree writes the same conditions on both, and a root-cause scan
over a thousand days runs a few jobs per node rather than one per day."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset, SimpleSparkDatasetBuilder

from mean_tree import MeanTree
from rca_rules import segment_rules
from spark_jobs import jobs_run

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]


def visits(n, seed, missing_days, whole_days):
    """Visits over some 630 days, at hours and odd seconds or on whole days, a few missing; the score
    is higher for late visits, and highest for late visits of the "web" channel."""
    rng = np.random.default_rng(seed)
    day = pd.Timestamp("2019-12-30 06:00:00") + pd.to_timedelta(rng.integers(0, 90 * 86400, n) * 7 + 3, unit="s")
    day = pd.Series(day.normalize() if whole_days else day)
    day[rng.random(n) < missing_days] = pd.NaT
    channel = rng.choice(np.array(["web", "store", None], dtype=object), n)
    late = day > pd.Timestamp("2020-04-01")
    score = 0.5 * late + np.where(late & (channel == "web"), 0.5, 0.0) + rng.normal(0, 0.01, n).round(3)
    return pd.DataFrame({"day": day, "channel": channel, "score": score, "target": np.zeros(n)})


def spark_rows(frame, day_type):
    """The frame's rows for Spark: a date column holds the days of the frame's midnights."""
    if day_type != "date":
        return frame
    days = np.array([None if pd.isna(d) else d.date() for d in frame["day"]], dtype=object)
    return frame.assign(day=days)


@pytest.mark.parametrize("n, seed, missing_days, min_samples, day_type", [
    (150, 4, 0.1, 10, "timestamp"), (97, 5, 0.0, 7, "timestamp"), (80, 6, 0.2, 8, "timestamp"),
    (400, 7, 0.1, 12, "date"), (160, 8, 0.0, 9, "date"), (90, 9, 0.25, 8, "date")])
def test_a_date_feature_is_cut_at_the_thresholds_of_the_pandas_tree(spark, n, seed, missing_days, min_samples,
                                                                      day_type):
    frame = visits(n, seed, missing_days, whole_days=day_type == "date")
    names = ["day", "channel", "score"]
    kinds = dict(target_name="target", feature_names=names, categorical_features=["day", "channel"],
                 continuous_features=["score"])
    on_pandas = SimplePandasDataset(x_train=frame[names], y_train=frame["target"], **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(
        spark_rows(frame, day_type), f"day {day_type}, channel string, score double, target double"), **kinds)

    def grow(dataset):
        tree = MeanTree(dataset, threshold=2.0, min_samples=min_samples, max_depth=2)
        tree.candidates = []
        tree.is_split_feature = lambda column: column != "score"
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes], tree.candidates

    expected_nodes, expected_candidates = grow(on_pandas)
    nodes, candidates = grow(on_spark)
    day_cuts = [c for c in expected_candidates if c[1] == "day"]
    # The pandas tree cuts the day at instants between visits (its quantiles interpolate), never at
    # one day alone.
    assert len(day_cuts) > 3 and any("`day` <=" in mask or "`day` >" in mask for mask, _, _ in expected_nodes)
    assert not any("`day` ==" in mask for mask, _, _ in expected_nodes)
    assert candidates == expected_candidates
    assert nodes == expected_nodes and len(nodes) > 1


@pytest.mark.parametrize("n, latest, day_type", [
    (40, 30, "timestamp"),  # the median is the latest instant: cut at the mean
    (40, 30, "date"),
    (41, 21, "timestamp"),  # just over half at the latest, odd rows
    (40, 12, "timestamp"),  # even rows: the median between the two middle instants
    (41, 5, "date"),
])
def test_a_node_too_small_for_a_quantile_cuts_a_date_where_the_pandas_tree_does(spark, n, latest, day_type):
    """With fewer rows than two minimum segments there is no quantile step: the node's dates are cut at
    their median, or at their mean where the median is the latest date, as the pandas dataset's tree
    cuts them."""
    rng = np.random.default_rng(n + latest)
    seconds = rng.integers(0, 300 * 86400, n) * 7 + 3
    seconds[:latest] = 400 * 86400 * 7
    day = pd.Series(pd.Timestamp("2020-01-01 06:00:00") + pd.to_timedelta(seconds, unit="s"))
    if day_type == "date":
        day = day.dt.normalize()
    frame = pd.DataFrame({"day": day, "score": rng.normal(0, 1, n).round(3), "target": np.zeros(n)})
    names = ["day", "score"]
    kinds = dict(target_name="target", feature_names=names, categorical_features=[], continuous_features=names)
    on_pandas = SimplePandasDataset(x_train=frame[names], y_train=frame["target"], **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(
        spark_rows(frame, day_type), f"day {day_type}, score double, target double"), **kinds)

    def grow(dataset):
        tree = MeanTree(dataset, threshold=5.0, min_samples=25, max_depth=1)
        tree.is_split_feature = lambda column: column == "day"
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    expected = grow(on_pandas)
    assert len(expected) == 3
    assert grow(on_spark) == expected


def days_table(spark, shift, seed, name, day_type):
    """1,500 rows over 1,000 days (time stamps at midnight, or dates); the amount drifts upwards over
    its last 60 days when `shift`."""
    rng = np.random.default_rng(seed)
    n = 1500
    day = pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 1000, n), unit="D")
    amount = rng.normal(50, 10, n)
    if shift:
        amount[day >= pd.Timestamp("2021-01-01") + pd.Timedelta(days=940)] += 25
    frame = pd.DataFrame({"day": day, "store": rng.choice(["north", "south", "east"], n), "amount": amount,
                          "t": rng.integers(0, 2, n)})
    rows = spark.createDataFrame(spark_rows(frame, day_type), f"day {day_type}, store string, amount double, t long")
    return SimpleSparkDatasetBuilder.dataset(features=rows, label="t", name=name)


@pytest.mark.parametrize("day_type", ["timestamp", "date"])
@pytest.mark.parametrize("shift", [True, False], ids=["drifted", "clean"])
def test_a_drift_scan_over_a_thousand_days_cuts_the_days_at_the_late_drift(spark, library_file, shift, day_type):
    project = open_project("days")
    snapshot = project.snapshots.create(name="drift", dataset=days_table(spark, False, 1, "reference", day_type),
                                        comparison_dataset=days_table(spark, shift, 2, "current", day_type),
                                        model=None)
    (segments, issues, _), jobs = jobs_run(
        spark, lambda: snapshot.scan_drift_metrics_rca(features=["amount"], drift_measures=["psi"],
                                                       max_tree_depth=1))
    # The day is cut at an instant, not compared with each of its thousand days: a few jobs per
    # candidate group, not one per day.
    assert len(segments) == 3 and not any("==" in rule for rule in segments["business_rule"])
    assert jobs < 300, jobs
    rules = segment_rules(segments, issues[issues["name"] == "feature_drift_RCA_above_threshold"])
    if shift:
        # The reported segment lies within the drifted days.
        start = pd.Timestamp("2021-01-01")
        assert len(rules) == 1 and "`day` >" in rules[0], rules
        assert start + pd.Timedelta(days=930) <= pd.Timestamp(rules[0].split('"')[1]) < start + pd.Timedelta(days=999)
    else:
        # A clean control: no segment is reported.
        assert rules == []


DAY_CONDITIONS = ["`day` {op} '2021-03-05 14:24:00'", "`day` {op} '2021-03-05'", "`day` {op} '2021-03-04 23:59:59.5'",
                  "`day` {op} '2021-03-06T00:00:00'", "not (`day` {op} '2021-03-05 14:24:00') and `n` > 1"]


@pytest.mark.parametrize("op", ["<", "<=", ">", ">=", "==", "!="])
def test_a_date_compares_with_a_text_as_its_midnight_with_the_instant_the_text_names(spark, ansi, op):
    days = [pd.Timestamp("2021-03-04"), pd.Timestamp("2021-03-05"), pd.NaT, pd.Timestamp("2021-03-06"),
            pd.Timestamp("2021-03-05")]
    frame = pd.DataFrame({"day": pd.Series(days, dtype="datetime64[ns]"), "n": [1, 2, 3, 4, 5], "y": [0.0] * 5})
    kinds = dict(target_name="y", feature_names=["day", "n"], categorical_features=["day"],
                 continuous_features=["n"])
    on_pandas = SimplePandasDataset(x_train=frame[["day", "n"]], y_train=frame["y"], **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(
        spark_rows(frame, "date"), "day date, n long, y double"), **kinds)
    for condition in (c.format(op=op) for c in DAY_CONDITIONS):
        assert on_spark.filter_count(condition) == on_pandas.filter_count(condition), condition


class FeatureByFeature(SimpleSparkDataset):
    """Replaces a statistic with itself: the scan measures such datasets one feature at a time."""

    def feature_min(self, *arguments, **options):
        return SimpleSparkDataset.feature_min(self, *arguments, **options)


class TwoSamples:
    significant_features = []

    def __init__(self, base, comparison):
        self.dataset, self.comparison_dataset = base, comparison


def dated_frame(n, seed, shift):
    """Days (some missing), instants at odd seconds (some missing) and amounts; the comparison's
    days and instants run a little later."""
    rng = np.random.default_rng(seed)
    day = pd.Series(pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 300 + shift, n), unit="D"))
    day[::9] = pd.NaT
    at = pd.Series(pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 10**6, n) * 7 + 3 + shift * 10**5,
                                                                unit="s"))
    at[::13] = pd.NaT
    return pd.DataFrame({"day": day, "at": at, "amount": rng.normal(50 + shift / 10, 10, n), "y": rng.integers(0, 2, n)})


def test_a_date_or_time_feature_is_tested_in_about_the_jobs_of_a_number_with_the_values_of_the_one_feature_test(
        spark):
    from pellar_navlet.core.measures import DRIFT_MEASURES
    from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as module

    ks = [m for m in DRIFT_MEASURES if m.__name__ == "kolmogorov_smirnov"]
    names = ["day", "at", "amount"]
    kinds = dict(feature_names=names, categorical_features=[], continuous_features=names, target_name="y")
    frames = [dated_frame(n, seed, shift) for n, seed, shift in ((400, 1, 0), (300, 2, 40))]

    def samples(dataset_class):
        return TwoSamples(*(dataset_class(training_data=spark.createDataFrame(
            spark_rows(f, "date").assign(at=f["at"]), "day date, at timestamp, amount double, y long"), **kinds)
            for f in frames))

    def measured(snapshot, features):
        computed, jobs = jobs_run(spark, lambda: module.calculate_drift_measures(
            snapshot=snapshot, features=features, drift_functions=ks, log=logging.getLogger("date-splits")))
        return {f: records["kolmogorov_smirnov"].value for f, records in computed.items()}, jobs

    together, apart = samples(SimpleSparkDataset), samples(FeatureByFeature)
    number, number_jobs = measured(together, ["amount"])
    # The values of the features measured one at a time: the number's as the batch measures it.
    one_at_a_time = dict(number)
    for feature in ["day", "at"]:
        value, jobs = measured(together, [feature])
        # A date is its day and a time its microseconds: the same jobs as a number's, one more
        # for the breakpoints of its nanoseconds (was 13 against 3), and one for the deviation
        # over both datasets, which a number's builds measure and a date's do not.
        assert jobs <= number_jobs + 3, (feature, jobs, number_jobs)
        expected, _ = measured(apart, [feature])
        assert value == expected and 0 < value[feature] < 1, (value, expected)
        one_at_a_time.update(expected)
    all_of_them, _ = measured(together, names)
    assert all_of_them == one_at_a_time
    # scipy's p-value over the present values (the instants' nanoseconds), as the in-memory test gives it.
    from scipy import stats
    for feature in names:
        first, second = (f[feature].dropna() for f in frames)
        if feature != "amount":
            first, second = first.astype("int64"), second.astype("int64")
        expected = stats.ks_2samp(first, second).pvalue
        assert all_of_them[feature] == pytest.approx(expected, rel=1e-9), feature
