"""Individual fairness on Spark frames answers as the in-memory metric does on the same rows: features
prepared as a pandas frame's (gaps filled by the mean, texts as codes, dates as nanoseconds), standard-scaled,
neighbours searched by a ball tree on the executors, one batch per partition; the frame it caches and the
search it broadcasts are freed when it returns."""

import math
import pickle

import numpy as np
import pandas as pd
import pytest
from pyspark.core.broadcast import Broadcast

import pellar_navlet.spark  # noqa: F401  (registers the handlers)
from pellar_navlet.core.metrics.bias import individual_fairness
from pellar_navlet.core.metrics.metrics import metric_diff
from pellar_navlet.spark.metrics import bias as bias_package
from pellar_navlet.spark.metrics.bias import metrics as bias_metrics

pytestmark = pytest.mark.spark

SCHEMA = "income double, age long, owner boolean, city string, g long, p double, y long"
FEATURES = ["income", "age", "owner", "g", "city"]  # the text column enters as codes on both sides


def table(name):
    rng = np.random.default_rng(21)
    rows = {"seeded": 200, "ties": 60, "grid": 200, "ten": 10, "nine": 9, "one row": 1, "empty": 0, "all-null": 30}[name]
    frame = pd.DataFrame({
        # Incomes in the 10^5 range would decide every neighbourhood without scaling.
        "income": rng.normal(1e5, 2e4, rows).round(2), "age": rng.integers(20, 70, rows),
        "owner": rng.random(rows) < 0.4, "city": rng.choice(["a", "b"], rows), "g": rng.integers(0, 2, rows),
        "p": rng.random(rows).round(3), "y": rng.integers(0, 2, rows)})
    if name == "ties":
        # Fifteen distinct rows, each four times with its own predictions: past a row's own copies
        # and the next nearest ones, two of four equally distant copies complete its ten.
        frame = pd.concat([frame.iloc[:15]] * 4, ignore_index=True)
        frame["p"] = rng.random(60).round(1)
    if name == "grid":
        # Features on a grid: distinct rows at equal distances, whose ties the scaler's last bits decide.
        frame["income"] = rng.choice(np.arange(3e4, 7.5e4, 5e3), rows)
        frame["age"] = rng.choice(np.arange(25, 85, 10), rows)
    if name == "ten":
        frame["p"] = [0.0] * 9 + [1.0]
    if name == "all-null":
        frame["p"] = np.nan
    return frame


def to_spark(spark, frame, schema=SCHEMA):
    rows = [tuple(None if isinstance(v, float) and math.isnan(v) else (v.item() if hasattr(v, "item") else v)
                  for v in row) for row in frame.astype(object).itertuples(index=False)]
    return spark.createDataFrame(rows, schema)


def same(a, b):
    if math.isnan(a):
        return math.isnan(b)
    return b == pytest.approx(a, rel=1e-12, abs=0.0)


@pytest.mark.parametrize("name", ["seeded", "ties", "grid", "ten", "nine", "one row", "empty", "all-null"])
def test_consistency_is_the_in_memory_one(spark, ansi, name):
    frame = table(name)
    data = to_spark(spark, frame)
    assert data.rdd.getNumPartitions() == 2 or len(frame) < 2
    expected = individual_fairness(data=frame[FEATURES], pred=frame.p)
    got = individual_fairness(data=data, pred="p", label="y")
    assert got.name == expected.name == "individual_fairness"
    assert same(expected.value, got.value), (expected, got)
    if name == "ten":
        assert got.value == pytest.approx(0.82, rel=1e-12)


def test_label_predictions_groups_and_what_takes_no_part(spark):
    frame = table("seeded")
    frame["p"] = np.where(frame.p > 0.5, "yes", "no")
    data = to_spark(spark, frame, SCHEMA.replace("p double", "p string"))
    expected = individual_fairness(data=frame[FEATURES], pred=frame.p, positive_outcome_label="yes")
    got = individual_fairness(data=data, pred="p", label="y", positive_outcome_label="yes")
    assert same(expected.value, got.value) and 0.0 < got.value < 1.0
    with pytest.raises(ValueError, match="positive outcome label"):
        individual_fairness(data=data, pred="p", label="y")
    # The label column plays no part; nor does a column named like the assembled vector.
    relabelled = data.withColumn("y", data.y * 0 + 7).withColumnRenamed("age", "feature")
    assert bias_metrics.spark_individual_fairness("p", "y", relabelled, positive_outcome_label="yes") == got.value
    # Through the group difference, each protected group is compared on its own rows.
    numeric = table("seeded")
    groups = dict(privileged=[1], unprivileged=[0], positive_outcome_label=1, negative_outcome_label=0)
    expected = metric_diff(individual_fairness, pred=numeric.p, label=numeric.y, protected=numeric.g,
                           data=numeric[FEATURES], **groups)
    got = metric_diff(individual_fairness, pred="p", label="y", protected="g", data=to_spark(spark, numeric), **groups)
    assert same(expected["individual_fairness"], got["individual_fairness"])


def test_missing_cells_texts_and_dates_are_prepared_as_in_memory(spark):
    frame = table("seeded")
    frame.loc[3, "income"] = np.nan
    frame.loc[[4, 9], "city"] = None
    frame["since"] = pd.to_datetime("2020-01-01") + pd.to_timedelta(rng_days(len(frame)), unit="D")
    frame.loc[7, "since"] = pd.NaT
    expected = individual_fairness(data=frame[FEATURES + ["since"]], pred=frame.p)
    data = to_spark(spark, frame.assign(since=frame.since.dt.date.where(frame.since.notna(), None)),
                    SCHEMA + ", since date")
    got = individual_fairness(data=data, pred="p", label="y")
    assert same(expected.value, got.value) and 0.0 < got.value < 1.0
    # A text column of one value is a constant feature; a column of nulls takes no part.
    only_text = spark.createDataFrame([("a", None, float(i % 2), 1) for i in range(12)],
                                      "city string, empty double, p double, y long")
    expected = individual_fairness(data=pd.DataFrame({"city": ["a"] * 12}), pred=pd.Series([i % 2 for i in range(12)]))
    assert bias_metrics.spark_individual_fairness("p", "y", only_text) == pytest.approx(expected.value, rel=1e-12)
    assert math.isnan(bias_metrics.spark_individual_fairness("p", "y", only_text.select("empty", "p", "y")))


def rng_days(rows):
    return np.random.default_rng(5).integers(0, 900, rows)


def test_the_cache_and_the_broadcast_are_freed(spark, monkeypatch):
    destroyed = []
    original = Broadcast.destroy
    monkeypatch.setattr(Broadcast, "destroy", lambda self, *a, **k: (destroyed.append(self), original(self, *a, **k)))
    cached = spark.sparkContext._jsc.getPersistentRDDs().size()
    data = to_spark(spark, table("seeded"))
    individual_fairness(data=data, pred="p", label="y")
    assert len(destroyed) == 1 and spark.sparkContext._jsc.getPersistentRDDs().size() == cached
    # A failing pass frees them too.
    from sklearn.neighbors import NearestNeighbors

    def refuse(self, *args, **kwargs):
        raise ValueError("no search today")
    monkeypatch.setattr(NearestNeighbors, "fit", refuse)
    with pytest.raises(Exception, match="no search today"):
        individual_fairness(data=data, pred="p", label="y")
    assert spark.sparkContext._jsc.getPersistentRDDs().size() == cached


def test_registration_and_the_executor_body():
    from pellar_navlet.core.metrics.bias import metrics as core_bias
    from pellar_navlet.spark import SparkClassicDataFrame, SparkDataFrame
    handler = bias_metrics.spark_individual_fairness
    for frame_class in (SparkClassicDataFrame, SparkDataFrame):
        assert core_bias.get_proxy_metric_handler("individual_fairness", frame_class) is handler
    assert "spark_individual_fairness" not in bias_package.__all__
    from pellar_navlet._native.spark.metrics.bias import NeighbourQueries
    body = NeighbourQueries(None)
    copy = pickle.loads(pickle.dumps(body))
    assert type(copy) is NeighbourQueries and list(body.__signature__.parameters) == ["rows"]
    assert body(iter([])) == []


@pytest.mark.parametrize("case, privileged, unprivileged", [
    ("two groups", [1], [0]), ("a group under ten rows", [2], [0]), ("groups that share rows", [0, 1], [1]),
    ("a missing protected value", [1], [0]), ("label predictions", [1], [0]), ("a group with no rows", [5], [0])])
def test_the_group_difference_answers_both_groups_from_one_pass_of_each_kind(spark, case, privileged, unprivileged):
    """Each group is prepared, scaled and searched on its own rows, as the in-memory difference does, but
    the rows of both come to the driver in one job and one job on the executors answers both groups."""
    from spark_jobs import jobs_run

    frame = table("seeded")
    schema = SCHEMA
    outcomes = dict(positive_outcome_label=1, negative_outcome_label=0)
    if case == "a group under ten rows":
        frame.loc[frame.index[:6], "g"] = 2
    if case == "a missing protected value":
        frame["g"] = frame.g.astype("float64")
        frame.loc[frame.index[::7], "g"] = np.nan
        schema = SCHEMA.replace("g long", "g double")
    if case == "label predictions":
        frame["p"] = np.where(frame.p > 0.5, "yes", "no")
        schema = SCHEMA.replace("p double", "p string")
        outcomes = dict(positive_outcome_label="yes", negative_outcome_label="no")
    groups = dict(privileged=privileged, unprivileged=unprivileged, **outcomes)
    expected = metric_diff(individual_fairness, pred=frame.p, label=frame.y, protected=frame.g,
                           data=frame[FEATURES], **groups)["individual_fairness"]
    data = to_spark(spark, frame, schema)
    got, jobs = jobs_run(spark, lambda: metric_diff(individual_fairness, pred="p", label="y", protected="g",
                                                     data=data, **groups)["individual_fairness"])
    assert same(expected, got), (expected, got)
    assert math.isnan(got) == (case in ("a group under ten rows", "a group with no rows"))
    # The rows of both groups in one job; the queries of every group that has ten rows in one more.
    assert jobs == 2, jobs


def test_a_replaced_handler_is_asked_for_each_group_of_the_difference(spark):
    """A handler registered in place of the library's own scores each group's rows itself, as the group
    difference asks any metric."""
    from pellar_navlet.core.metrics.bias import metrics as core_bias

    data = to_spark(spark, table("seeded"))
    frame_type = type(data)
    library_handler = core_bias.get_proxy_metric_handler("individual_fairness", frame_type)
    groups = dict(privileged=[1], unprivileged=[0], positive_outcome_label=1, negative_outcome_label=0)
    expected = metric_diff(individual_fairness, pred="p", label="y", protected="g", data=data, **groups)
    seen = []

    def counted(pred, label, data, **kwargs):
        seen.append(data.count())
        return library_handler(pred, label, data, **kwargs)

    core_bias.proxy_bias_metric(calculation_name="individual_fairness", atype=frame_type)(counted)
    try:
        replaced = metric_diff(individual_fairness, pred="p", label="y", protected="g", data=data, **groups)
    finally:
        core_bias.proxy_bias_metric(calculation_name="individual_fairness", atype=frame_type)(library_handler)
    assert core_bias.get_proxy_metric_handler("individual_fairness", frame_type) is library_handler
    frame = table("seeded")
    assert seen == [int((frame.g == 1).sum()), int((frame.g == 0).sum())]
    assert replaced == expected
