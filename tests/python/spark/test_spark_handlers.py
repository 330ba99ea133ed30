"""The Spark handlers of the calculations and the accuracy and bias metrics answer as the in-memory path
does on the same rows, the registrations are the handlers themselves, and no handler brings rows back."""

import math
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from pyspark.sql.classic.dataframe import DataFrame as ClassicFrame
from scipy import stats

import pellar_navlet.spark  # noqa: F401  (registers the handlers)
from pellar_navlet.core import calculation_handlers
from pellar_navlet.core.measures.drift_measures import jensen_shannon, kolmogorov_smirnov, psi
from pellar_navlet.core.metrics.accuracy import accuracy, true_neg_rate, true_pos_rate
from pellar_navlet.core.metrics.bias import demographic_parity, equal_odds_tnr, equal_odds_tpr, equal_opportunity
from pellar_navlet.core.metrics.metrics import metric_diff
from pellar_navlet.spark import metrics as spark_metrics
from pellar_navlet.spark.calculation_handlers import spark_histogram_handler, spark_ks_2samp
from spark_jobs import jobs_run

pytestmark = pytest.mark.spark

SCHEMA = "p long, y long, x double, g string"
NAN = float("nan")
RATES = [accuracy, true_pos_rate, true_neg_rate, demographic_parity, equal_odds_tpr, equal_odds_tnr,
         equal_opportunity]


def table(name):
    rng = np.random.default_rng(11)
    if name == "seeded":
        rows = 200
        return pd.DataFrame({"p": rng.integers(0, 2, rows), "y": rng.integers(0, 2, rows),
                             "x": rng.normal(0.0, 1.0, rows), "g": rng.choice(["a", "b", "c"], rows)})
    if name == "ties":
        return pd.DataFrame({"p": [1, 1, 0, 0, 1, 0], "y": [1, 0, 0, 1, 1, 0], "x": [1.0, 1.0, 2.0, 2.0, 2.0, 3.0],
                             "g": ["a", "a", "b", "b", "c", "a"]})
    if name == "one row":
        return pd.DataFrame({"p": [1], "y": [1], "x": [0.5], "g": ["a"]})
    if name == "all-null":
        # Missing as NaN in memory and as null in Spark: a miss on both sides.
        return pd.DataFrame({"p": [np.nan] * 5, "y": [np.nan] * 5, "x": [np.nan] * 5, "g": ["a", "b", "a", "c", "b"]})
    return pd.DataFrame({"p": pd.Series([], dtype="int64"), "y": pd.Series([], dtype="int64"),
                         "x": pd.Series([], dtype="float64"), "g": pd.Series([], dtype="object")})


TABLES = ["seeded", "ties", "one row", "empty", "all-null"]


def to_spark(spark, frame, schema=SCHEMA):
    rows = [tuple(None if v is None or (isinstance(v, float) and math.isnan(v)) else (v.item() if hasattr(v, "item")
                                                                                    else v) for v in row)
            for row in frame.astype(object).itertuples(index=False)]
    return spark.createDataFrame(rows, schema)


def same(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return b == pytest.approx(a, rel=1e-12, abs=0.0)


@pytest.fixture
def inside_spark(monkeypatch):
    """Rows may not come back to the driver: the frame's row-bringing operations raise."""
    def refuse(*args, **kwargs):
        raise AssertionError("a handler brought rows back to the driver")
    monkeypatch.setattr(ClassicFrame, "toPandas", refuse)
    monkeypatch.setattr(ClassicFrame, "toLocalIterator", refuse)
    monkeypatch.setattr(ClassicFrame, "rdd", property(refuse))


@pytest.mark.parametrize("name", TABLES)
def test_rates_and_group_differences_agree_with_the_in_memory_metrics(spark, ansi, inside_spark, name):
    frame = table(name)
    data = to_spark(spark, frame)
    outcomes = dict(positive_outcome_label=1, negative_outcome_label=0)
    for metric in RATES:
        expected = metric(pred=frame.p, label=frame.y, **outcomes)
        got = metric(data=data, pred="p", label="y", **outcomes)
        assert got.name == expected.name == metric.__name__
        assert same(expected.value, got.value), (metric.__name__, expected, got)
    for metric in [accuracy, true_pos_rate, demographic_parity, equal_odds_tnr]:
        groups = dict(privileged="a", unprivileged=["b", "c"], **outcomes)
        expected = metric_diff(metric, pred=frame.p, label=frame.y, protected=frame.g, **groups)
        got = metric_diff(metric, pred="p", label="y", protected="g", data=data, **groups)
        assert list(got) == list(expected) == [metric.__name__]
        assert same(expected[metric.__name__], got[metric.__name__]), (metric.__name__, expected, got)


@pytest.mark.parametrize("name", ["seeded", "all-null"])
def test_a_group_difference_of_a_rate_is_one_job_for_both_groups(spark, name):
    frame = table(name)
    data = to_spark(spark, frame)
    groups = dict(privileged=["a", "c"], unprivileged="b", positive_outcome_label=1, negative_outcome_label=0)
    for metric in RATES:
        expected = metric_diff(metric, pred=frame.p, label=frame.y, protected=frame.g, **groups)
        got, jobs = jobs_run(spark, lambda: metric_diff(metric, pred="p", label="y", protected="g", data=data,
                                                        **groups))
        assert jobs == 1, metric.__name__
        assert same(expected[metric.__name__], got[metric.__name__]), (metric.__name__, expected, got)


def test_rate_edge_cases(spark):
    data = spark.createDataFrame([(1, 1), (0, 1), (1, 0), (None, 0)], "p long, y long")
    assert demographic_parity(data=data, pred="p", positive_outcome_label=1).value == 0.5
    assert math.isnan(true_pos_rate(data=data, pred="p", label="y", positive_outcome_label=None).value)
    assert spark_metrics.spark_equal_odds_tpr("p", "y", 1, data) == spark_metrics.spark_equal_opportunity(
        pred="p", label="y", positive_outcome_label=1, data=data, unrelated=3) == 0.5
    # The plain difference: an unprivileged rate of 0 is the largest disparity, not an unknown.
    groups = spark.createDataFrame([(1, 1, "m"), (0, 1, "f")], "p long, y long, s string")
    assert metric_diff(accuracy, pred="p", label="y", protected="s", data=groups, privileged="m",
                       unprivileged="f", positive_outcome_label=1, negative_outcome_label=0) == {"accuracy": 1.0}


def numeric_samples(spark, name):
    rng = np.random.default_rng(5)
    if name == "seeded":
        a, b = rng.normal(0.0, 1.0, 200), rng.normal(0.4, 1.3, 180)
    elif name == "ties":
        a, b = np.array([1.0, 1.0, 2.0, 2.0, 3.0]), np.array([2.0, 2.0, 3.0, 3.0, 3.0, 4.0])
    elif name == "one row":
        a, b = np.array([2.0]), np.array([2.0])
    elif name == "nan":
        a, b = np.array([0.0, np.nan, 29.0, 3.5]), np.array([np.nan, 7.0, 1.0])
    else:
        a, b = np.array([0.0, 1.0, 2.0]), np.array([], dtype=float)
    frames = [spark.createDataFrame([(float(v),) for v in s], "`we``ird.x` double") for s in (a, b)]
    return (a, b), frames


@pytest.mark.parametrize("name", ["seeded", "ties", "one row", "nan", "empty new"])
@pytest.mark.parametrize("options", [{}, {"number_of_bins": 4}, {"breakpoints": [-3.0, -1.0, 0.0, 2.5, 30.0]},
                                     {"bucket_type": "fixed", "number_of_bins": 5}], ids=["derived", "four",
                                                                                          "breakpoints", "fixed"])
def test_numeric_histograms_are_the_in_memory_shares(spark, inside_spark, name, options):
    (a, b), (fa, fb) = numeric_samples(spark, name)
    expected = calculation_handlers.default_histogram_handler(a, b, **options)
    got = spark_histogram_handler(fa, fb, **options)
    assert [list(side) for side in got] == [list(side) for side in expected]
    if len(b) and not options:
        assert same(psi(a, b).value, psi(fa, fb).value)
        assert same(jensen_shannon(a, b).value, jensen_shannon(fa, fb).value)


@pytest.mark.parametrize("options, most", [({}, 2), ({"number_of_bins": 4}, 2), ({"bucket_type": "quantiles"}, 3)],
                         ids=["derived", "four", "quantiles"])
def test_numeric_histograms_read_both_samples_together_in_each_job(spark, options, most):
    # Each job reads both samples: their extremes in one aggregate and their counts in one grouping.
    (a, b), (fa, fb) = numeric_samples(spark, "seeded")
    got, jobs = jobs_run(spark, lambda: spark_histogram_handler(fa, fb, **options))
    assert jobs == most
    if "bucket_type" not in options:
        expected = calculation_handlers.default_histogram_handler(a, b, **options)
        assert [list(side) for side in got] == [list(side) for side in expected]


@pytest.mark.parametrize("edges", [np.linspace(-2.7, 3.1, 41), np.linspace(0.1, 0.7, 7), np.cumsum([0.0, 1, 1, 5, 1])],
                         ids=["even", "even-inexact", "uneven"])
def test_values_on_and_beside_every_edge_fall_in_the_in_memory_buckets(spark, inside_spark, edges):
    values = np.concatenate([edges, np.nextafter(edges, -np.inf), np.nextafter(edges, np.inf), [np.nan]])
    frame = spark.createDataFrame([(float(v),) for v in values], "v double")
    expected = calculation_handlers.default_histogram_handler(values, values, breakpoints=list(edges))
    got = spark_histogram_handler(frame, frame, breakpoints=list(edges))
    assert [list(side) for side in got] == [list(side) for side in expected]


INF = math.inf
INFINITIES_ON_GIVEN_EDGES = [
    # (case, first sample, second sample, breakpoints, shares on both paths: an infinity counts in the
    # outer bucket on its side only where no finite value of either sample lies beyond that edge)
    ("edges wider than every finite value", [1.0, 5.0, 30.0, INF, -INF], [2.0, 15.0, INF], [-5.0, 0.0, 10.0, 40.0],
     ([0.2, 0.4, 0.4], [0.0, 1 / 3, 2 / 3])),
    ("a finite value above the last edge", [1.0, 5.0, 30.0, INF, -INF], [2.0, 15.0, INF], [0.0, 10.0, 20.0],
     ([0.6, 0.0], [1 / 3, 1 / 3])),
    ("finite values beyond both edges", [1.0, 5.0, 30.0, INF, -INF], [2.0, 15.0, INF], [2.0, 10.0, 20.0],
     ([0.2, 0.0], [1 / 3, 1 / 3])),
    ("only the other sample beyond", [1.0, 5.0, INF, -INF, NAN], [25.0, 3.0], [0.0, 10.0, 20.0],
     ([0.75, 0.0], [0.5, 0.0])),
]


@pytest.mark.parametrize("case, first, second, edges, shares", INFINITIES_ON_GIVEN_EDGES,
                         ids=[c[0] for c in INFINITIES_ON_GIVEN_EDGES])
def test_infinities_beside_given_breakpoints_fall_where_the_in_memory_shares_put_them(spark, case, first, second,
                                                                                       edges, shares):
    frames = [spark.createDataFrame([(float(v),) for v in s], "v double") for s in (first, second)]
    expected = calculation_handlers.default_histogram_handler(np.array(first), np.array(second), breakpoints=edges)
    got = spark_histogram_handler(*frames, breakpoints=edges)
    assert [list(side) for side in got] == [list(side) for side in expected]
    for side, answer in zip(got, shares):
        assert list(side) == pytest.approx(answer)


@pytest.mark.parametrize("first, second", [([1.0, 5.0, 30.0, INF, -INF], [2.0, 15.0, INF, NAN]), ([INF, -INF], [INF])],
                         ids=["finite values beside", "infinities alone"])
@pytest.mark.parametrize("options", [{}, {"number_of_bins": 4}], ids=["derived", "four"])
def test_edges_made_of_the_samples_leave_their_infinities_out_as_in_memory(spark, first, second, options):
    # The edges span the finite values alone (none when there are none): each infinity in the outer bucket
    # on its side.
    frames = [spark.createDataFrame([(float(v),) for v in s], "v double") for s in (first, second)]
    expected = calculation_handlers.default_histogram_handler(np.array(first), np.array(second), **options)
    got = spark_histogram_handler(*frames, **options)
    assert [list(side) for side in got] == [list(side) for side in expected]
    assert all(side[0] + side[-1] > 0 for side in got)


# Given edges and infinities: an infinity counts in the outer bucket on its side only where no
# finite value of either sample lies beyond that edge; elsewhere it is beyond the edges as that
# value is, as numpy.histogram counts it.
BEYOND_GIVEN_EDGES = [
    ("+inf beside a finite value above", [1.0, 5.0, 12.0, 30.0, math.inf], [1.0, 5.0, 12.0, 15.0, 18.0]),
    ("-inf beside a finite value below", [-math.inf, 5.0, 12.0], [-3.0, 5.0, 18.0]),
    ("both beside finite values", [-math.inf, -3.0, 5.0, math.inf], [5.0, 25.0, math.nan]),
    ("edges reaching every finite value", [-math.inf, 0.0, 5.0, math.inf], [12.0, 20.0, math.inf]),
]


@pytest.mark.parametrize("case, a, b", BEYOND_GIVEN_EDGES, ids=[c[0] for c in BEYOND_GIVEN_EDGES])
def test_infinities_beyond_given_edges_fall_in_the_in_memory_buckets(spark, inside_spark, case, a, b):
    edges = [0.0, 10.0, 20.0]
    frames = [spark.createDataFrame([(float(v),) for v in s], "v double") for s in (a, b)]
    expected = calculation_handlers.default_histogram_handler(np.array(a), np.array(b), breakpoints=edges)
    got = spark_histogram_handler(*frames, breakpoints=edges)
    assert [list(side) for side in got] == [list(side) for side in expected]
    assert same(psi(np.array(a), np.array(b), breakpoints=edges).value, psi(*frames, breakpoints=edges).value)


def test_histogram_decisions(spark):
    (_, _), (fa, _) = numeric_samples(spark, "seeded")
    empty = fa.limit(0)
    assert spark_histogram_handler(empty, empty) == ([], [])
    with pytest.raises(ValueError, match="Unknown bucket type"):
        spark_histogram_handler(fa, fa, bucket_type="deciles")
    # The largest value is counted in the last bucket.
    whole = spark.range(30).selectExpr("cast(id as double) as v")
    shares, _ = spark_histogram_handler(whole, whole, number_of_bins=10)
    assert sum(shares) == pytest.approx(1.0) and shares[-1] == pytest.approx(3 / 30)
    # Missing cells are one category (first in value order), and the shares are over all rows.
    expected = spark.createDataFrame([("a",), ("a",), ("b",), (None,)], "c string")
    new = spark.createDataFrame([("b",), ("c",)], "c string")
    assert spark_histogram_handler(expected, new, is_categorical=True) == ([0.25, 0.5, 0.25, 0.0], [0.0, 0.0, 0.5, 0.5])
    assert spark_histogram_handler(expected, new.limit(0), is_categorical=True) == ([0.25, 0.5, 0.25], [])
    # NaN and null in a floating column are the one missing category.
    floats = spark.createDataFrame([(1.0,), (float("nan"),), (None,)], "x double")
    assert spark_histogram_handler(floats, floats.limit(2), is_categorical=True) == ([2 / 3, 1 / 3], [0.5, 0.5])
    # Categorical drift measures agree with the in-memory ones on the same rows, missing cells included.
    pa, pb = ["a", "a", "b", None], ["b", "c"]
    assert same(psi(pa, pb, is_categorical=True).value, psi(expected, new, is_categorical=True).value)
    assert same(jensen_shannon(pa, pb, is_categorical=True).value, jensen_shannon(expected, new, is_categorical=True).value)
    # Equal shares of missing cells are no drift.
    gaps = spark.createDataFrame([("a",), (None,), ("b",), (None,)], "c string")
    assert psi(gaps, gaps, is_categorical=True).value == 0.0


def ks_reference(a, b):
    # The in-memory test's: scipy's statistic and p-value (exact up to 10,000 values a side).
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    a, b = a[~np.isnan(a)], b[~np.isnan(b)]
    found = stats.ks_2samp(a, b)
    return found.statistic, found.pvalue


@pytest.mark.parametrize("a, b", [
    ([1, 1, 2, 4], [2, 3]), ([1, 2], [5, 6]), ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]), ([3.0, np.nan, 1.0], [2.0]),
    (list(np.random.default_rng(3).normal(0, 1, 200)), list(np.random.default_rng(4).normal(0.3, 1, 150))),
    (list(np.random.default_rng(3).integers(0, 5, 200)), list(np.random.default_rng(4).integers(1, 6, 200))),
], ids=["worked", "apart", "identical", "nan", "seeded", "ties"])
def test_ks_statistic_and_p_value_are_scipys(spark, ansi, inside_spark, monkeypatch, a, b):
    frames = [spark.createDataFrame([(float(v),) for v in s], "v double") for s in (a, b)]
    # The measure reads the registered handler's answer: the test is computed once, through it.
    answers = []

    def handler(*samples):
        answers.append(spark_ks_2samp(*samples))
        return answers[-1]

    monkeypatch.setitem(calculation_handlers.GENERIC_CALCULATION_HANDLERS["ks_2samp"], type(frames[0]), handler)
    measured, jobs = jobs_run(spark, lambda: kolmogorov_smirnov(*frames))
    [(d, p)] = answers
    expected_d, expected_p = ks_reference(a, b)
    assert d == expected_d
    assert p == pytest.approx(expected_p, rel=1e-12)
    assert measured.value == p
    # Sizes and cut points, the totals below each range, the running counts' extremes: a job each,
    # whatever the session's adaptive execution would split them into.
    assert jobs <= 3


@pytest.fixture(scope="module")
def ks_samples(spark):
    """Pairs of samples of thousands of rows (a normal pair, integers with many ties, a heap of zeros
    with a tail), with their frames, built once for the partition counts below."""
    rng = np.random.default_rng(21)
    samples = [(rng.normal(0, 1, 3000), rng.normal(0.1, 1.2, 2500)),
               (rng.integers(0, 40, 3000).astype(float), rng.integers(3, 45, 2000).astype(float)),
               (np.r_[np.zeros(900), rng.normal(0, 1, 100)], np.r_[np.zeros(50), rng.normal(0.2, 1, 30)])]
    return [((a, b), [spark.createDataFrame([(float(v),) for v in s], "v double") for s in (a, b)])
            for a, b in samples]


@pytest.mark.parametrize("partitions", [1, 3, 8])
def test_ks_running_counts_over_value_ranges_match_one_ordered_pass(spark, inside_spark, ks_samples, partitions):
    # The statistic is scipy's, which takes one ordered pass over both sorted samples, to the last
    # bit, however many ranges the running counts are split into.
    previous = spark.conf.get("spark.sql.shuffle.partitions")
    spark.conf.set("spark.sql.shuffle.partitions", str(partitions))
    try:
        for (a, b), frames in ks_samples:
            d, _ = spark_ks_2samp(*frames)
            assert d == ks_reference(a, b)[0]
    finally:
        spark.conf.set("spark.sql.shuffle.partitions", previous)


def test_ks_of_one_source_and_of_an_empty_sample(spark):
    frame = spark.createDataFrame([(float(v),) for v in np.random.default_rng(8).normal(0, 1, 200)], "v double")
    low, high = frame.filter("v < 0.3"), frame.filter("v >= -0.3")
    values = np.array([r[0] for r in frame.collect()])
    assert spark_ks_2samp(low, high)[0] == ks_reference(values[values < 0.3], values[values >= -0.3])[0]
    assert spark_ks_2samp(spark.createDataFrame([(1.0,), (1.0,), (2.0,), (4.0,)], "v double"),
                          spark.createDataFrame([(2.0,), (3.0,)], "v double"))[1] == pytest.approx(14 / 15, rel=1e-12)
    # A sample without a present value: nothing to compare, as the in-memory measure answers.
    from pellar_navlet.core.measures.drift_measures import kolmogorov_smirnov

    nulls = spark.createDataFrame([(None,), (float("nan"),)], "v double")
    for first, second in ((frame, frame.limit(0)), (frame.limit(0), frame), (frame, nulls), (nulls, nulls)):
        assert all(math.isnan(value) for value in spark_ks_2samp(first, second))
        assert math.isnan(kolmogorov_smirnov(first, second).value)
    assert math.isnan(kolmogorov_smirnov(np.array(values), np.array([])).value)


ACTIVATION = """
import pyspark.sql.classic.dataframe as classic, pyspark.sql.dataframe as plain
from pellar_navlet.core import calculation_handlers as ch
from pellar_navlet.core.metrics.accuracy import metrics as accuracy
from pellar_navlet.core.metrics.bias import metrics as bias
frames = (classic.DataFrame, plain.DataFrame)
assert all(ch.get_calculation_handler("ks_2samp", f) is None for f in frames)
assert all(ch.get_histogram_calculator(f) is ch.default_histogram_handler for f in frames)
import pellar_navlet.spark as plugin
import pellar_navlet.spark
from pellar_navlet.spark import calculation_handlers as handlers, metrics
from pellar_navlet.spark.metrics.accuracy import metrics as acc
from pellar_navlet.spark.metrics.bias import metrics as bia
assert (plugin.SparkClassicDataFrame, plugin.SparkDataFrame) == frames
for f in frames:
    assert ch.get_histogram_calculator(f) is plugin.spark_histogram_handler is handlers.spark_histogram_handler
    assert ch.get_calculation_handler("ks_2samp", f) is handlers.spark_ks_2samp
    assert ch.get_calculation_handler("metric_diff", f) is bia.spark_metric_diff
    for name in ["accuracy", "true_pos_rate", "true_neg_rate"]:
        assert accuracy.get_proxy_metric_handler(name, f) is getattr(acc, "spark_" + name)
    for name in ["demographic_parity", "equal_odds_tpr", "equal_odds_tnr", "equal_opportunity"]:
        assert bias.get_proxy_metric_handler(name, f) is getattr(bia, "spark_" + name)
assert list(ch.GENERIC_CALCULATION_HANDLERS["ks_2samp"]) == list(frames)
assert list(ch.HISTOGRAM_CALCULATION_HANDLERS) == [frames[1], frames[0]]
assert ch.get_calculation_handler("predictions", frames[0]) is None
import pellar_navlet.spark.models as models
assert all(ch.get_calculation_handler("predictions", f) is models.predictions_from_sklearn for f in frames)
class Sub(classic.DataFrame):
    pass
assert ch.get_histogram_calculator(Sub) is ch.default_histogram_handler
assert ch.get_calculation_handler("ks_2samp", Sub) is None
print(",".join(metrics.__all__))
"""


def test_activation_registers_the_handlers_themselves_once():
    result = subprocess.run([sys.executable, "-c", ACTIVATION], capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().split(",") == [
        "spark_accuracy", "spark_true_pos_rate", "spark_true_neg_rate", "spark_equal_odds_tnr",
        "spark_demographic_parity", "spark_equal_opportunity", "spark_equal_odds_tpr", "spark_hypercube_iou",
        "spark_encoding_drift", "spark_concept_drift", "spark_coverage", "spark_f1_score",
        "spark_intra_list_similarity", "spark_mae", "spark_map_at_k", "spark_mar_at_k", "spark_ndcg",
        "spark_personalisation", "spark_precision", "spark_prediction_drift", "spark_recall_score", "spark_rmse",
        "spark_metric_diff", "spark_missing_categories"]


def embeddings(spark, vectors):
    from pyspark.ml.linalg import Vectors
    frame = pd.DataFrame({"item_id": np.arange(len(vectors)), "embedding": [np.asarray(v, float) for v in vectors]})
    rows = [(int(i), Vectors.dense(v)) for i, v in zip(frame.item_id, frame.embedding)]
    return frame, spark.createDataFrame(rows, ["item_id", "embedding"])


@pytest.mark.parametrize("base, comparison", [
    ([[0, 0], [2, 2]], [[1, 1], [3, 3]]),
    ([[0.5, 1.0, -2.0]], [[0.5, 1.0, -2.0]]),
    (list(np.random.default_rng(1).normal(0, 1, (200, 8))), list(np.random.default_rng(2).normal(0.2, 1.1, (150, 8)))),
    ([[0, 0], [1, 1]], [[5, 5], [6, 6]]),
], ids=["worked", "identical one row", "seeded", "apart"])
def test_encodings_agree_with_the_in_memory_metrics(spark, inside_spark, base, comparison):
    from pellar_navlet.core.metrics.encodings import encoding_drift, hypercube_iou
    (pb, sb), (pc, sc) = embeddings(spark, base), embeddings(spark, comparison)
    for metric in (encoding_drift, hypercube_iou):
        expected = metric(base_embedding=pb, comparison_embedding=pc, index_feature="item_id")
        got = metric(base_embedding=sb, comparison_embedding=sc, index_feature="item_id")
        assert got.name == expected.name and same(float(expected.value), got.value), (metric, expected, got)


def test_encoding_messages(spark):
    _, frame = embeddings(spark, [[0, 1], [2, 3]])
    empty = frame.limit(0)
    with pytest.raises(ValueError, match="^No encoding columns found.$"):
        spark_metrics.spark_encoding_drift(frame.select("item_id"), frame, "item_id")
    with pytest.raises(ValueError, match="^No means calculated for base embeddings$"):
        spark_metrics.spark_encoding_drift(empty, frame, "item_id")
    with pytest.raises(ValueError, match="^No means calculated for comparison embeddings.$"):
        spark_metrics.spark_encoding_drift(frame, empty, index_feature="item_id")
    with pytest.raises(ValueError, match="^Empty embeddings.$"):
        spark_metrics.spark_hypercube_iou(frame, empty, "item_id")
    assert spark_metrics.spark_hypercube_iou(frame, frame, "item_id", other=1) == 1.0
