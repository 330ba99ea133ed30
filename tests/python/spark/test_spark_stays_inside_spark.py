"""On a frame whose rows do not fit under the session's 16 MB result limit, every operation that is not a
contract collect runs: only aggregates come back to the driver."""

import pytest
from pyspark.sql import functions as F

from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.core.measures.drift_measures import psi
from pellar_navlet.spark.datasets import SimpleSparkDataset
from pellar_navlet.spark.datasets.utils import (computeNumericHistogram, computeNumericHistogram2,
                                                 guess_cont_cat_col, hash_df)

pytestmark = pytest.mark.spark

# Twice the rows the limit holds when they are collected (compressed, about 15 MiB a million rows; Arrow's
# batches take twice that): any operation that brings the rows back fails.
ROWS = 2 * 10**6


def large(spark, shift):
    return spark.range(ROWS).select(
        (F.col("id") % 97).alias("n"), (F.col("id") * 0.5 + shift).alias("x.v"),
        F.concat(F.lit("t"), (F.col("id") % 1000).cast("string")).alias("s"), (F.col("id") % 2).alias("y"))


# Every operation here carries two million rows through its plan, where generated code costs a
# fraction of the processor time of the session's interpreted expressions.
def test_a_large_dataset_answers_under_the_result_limit(spark, generated_code):
    assert spark.conf.get("spark.driver.maxResultSize") == "16m"
    frame = large(spark, 0.0)
    with pytest.raises(Exception, match="maxResultSize"):
        frame.toPandas()
    assert hash_df(frame) != 0
    edges, counts = computeNumericHistogram(frame, "x.v", 10)
    assert sum(counts) == ROWS and len(edges) == 11
    assert sum(computeNumericHistogram2(frame, "n", 97, 0, 97)[1]) == ROWS
    # 97 whole numbers are too many distinct values for codes: a number, as pandas guesses it.
    assert guess_cont_cat_col(frame) == (["s", "y"], ["n", "x.v"])
    kinds = dict(feature_names=["n", "x.v", "s"], categorical_features=["n", "s"], continuous_features=["x.v"],
                 target_name="y")
    dataset = SimpleSparkDataset(training_data=frame, **kinds)
    other = SimpleSparkDataset(training_data=large(spark, 1.0), **kinds)
    assert dataset.number_of_samples == ROWS
    assert dataset.filter_count("`x.v` > 100.0 and `s` != 't1'", DatasetSegment.TRAINING) > 0
    assert dataset.feature_max("x.v") == (ROWS - 1) * 0.5 and dataset.mean("n") > 0
    assert len(dataset.quantiles("x.v", [0.25, 0.5, 0.75])) == 3 and dataset.median("x.v") > 0
    assert dataset.histogram("x.v")[1] and dataset.histogram("n")[0][:3] == ["0", "1", "2"]
    assert dataset.get_feature_categories("n")[-1] == 96
    assert len(dataset.generate_data_profile().feature_profiles) == 4
    assert not dataset.compare_feature(other, "x.v") and dataset.compare_feature(other, "n")
    # A row check streams its rows; here few rows break the ordering.
    violations = list(dataset.check_column_ordering_violations("x.v", "n"))
    assert 0 < len(violations) < 200 and violations[-1][0] == len(violations) - 1


# --- every registered Spark handler, run under a guard: the row-bringing operations raise, and each
# collect brings back at most the buckets, categories or rows of one aggregate.

FAMILIES = ["accuracy", "bias", "encodings", "recommender", "anomaly", "categorical_data", "distribution_change",
            "mixed_datatypes", "timeseries"]


def registered(frame_class):
    """(registry, name) of every Spark handler registered for the frame class."""
    import importlib

    from pellar_navlet.core import calculation_handlers

    found = {("calculation", name) for name, handlers in calculation_handlers.GENERIC_CALCULATION_HANDLERS.items()
             if frame_class in handlers}
    if frame_class in calculation_handlers.HISTOGRAM_CALCULATION_HANDLERS:
        found.add(("histogram", "shares"))
    for family in FAMILIES:
        module = importlib.import_module(f"pellar_navlet.core.metrics.{family}.metrics")
        registry = next(getattr(module, name) for name in dir(module) if name.endswith("_METRIC_HANDLER_REGISTRY"))
        found |= {(family, name) for name, handlers in registry.items() if frame_class in handlers}
    return found


@pytest.fixture(scope="module")
def inputs(spark):
    import numpy as np
    import pandas as pd
    from pyspark.ml.linalg import Vectors
    from sklearn.linear_model import LogisticRegression

    rng = np.random.default_rng(17)
    rows = 200
    frame = pd.DataFrame({"p": rng.integers(0, 2, rows), "y": rng.integers(0, 2, rows), "x": rng.normal(0, 1, rows),
                          "g": rng.choice(["a", "b", "c"], rows)})
    data = spark.createDataFrame(frame)
    vectors = [(i, Vectors.dense(rng.normal(0, 1, 4).tolist())) for i in range(rows)]
    model = LogisticRegression().fit(frame[["x"]], frame.y)
    # Recommendations: 20 users with 10 of 40 items each, and six time windows.
    users, items = np.repeat(np.arange(20), 10), np.concatenate([rng.choice(40, 10, replace=False) for _ in range(20)])
    pairs = pd.DataFrame({"user_id": users, "item_id": items, "score": rng.uniform(0, 5, rows)})
    truth = pairs.assign(score=rng.uniform(0, 5, rows)).rename(columns={"score": "rating"})
    metadata = pd.DataFrame({"item_id": np.arange(40), "a": rng.normal(1, 1, 40), "b": rng.uniform(0.1, 2, 40)})
    windows = pd.DataFrame({"timestamp": rng.integers(0, 6, rows), "p": rng.normal(3, 1, rows),
                            "l": rng.normal(3, 1.2, rows)})
    return dict(data=data, x=data.select("x"), shifted=data.select((F.col("x") + 0.3).alias("x")), g=data.select("g"),
                embeddings=spark.createDataFrame(vectors, ["item_id", "embedding"]), model=model, rows=rows,
                recommendations=dict(pred=spark.createDataFrame(pairs), label=spark.createDataFrame(truth),
                                     item_metadata=spark.createDataFrame(metadata)),
                windows=spark.createDataFrame(windows))


def _metric(family, name):
    import importlib
    return getattr(importlib.import_module(f"pellar_navlet.core.metrics.{family}"), name)


OUTCOMES = dict(positive_outcome_label=1, negative_outcome_label=0)


def _calculation(name):
    from pellar_navlet.core import calculation_handlers
    from pellar_navlet.spark import SparkClassicDataFrame
    return calculation_handlers.get_calculation_handler(name, SparkClassicDataFrame)


def _missing_categories(i):
    from pellar_navlet.core.metrics.categorical_data.metrics import missing_categories
    return missing_categories(dataset=i["g"].filter("g != 'c'"), comparison_dataset=i["g"])


def _predictions(i):
    frame, name = _calculation("predictions")(i["model"], i["data"].select("x", "y"), target_label="y")
    return frame.agg(F.sum(name)).first()


# (registry, name): [(call of the inputs, most rows one collect may bring back)]
HANDLER_CASES = {
    # One row per value range: the session's four shuffle partitions.
    ("calculation", "ks_2samp"): [(lambda i: _calculation("ks_2samp")(i["x"], i["shifted"]), 4)],
    ("calculation", "metric_diff"): [(lambda i: _calculation("metric_diff")(
        _metric("accuracy", "accuracy"), "p", "y", "g", i["data"], "a", ["b", "c"], 1, 0), 1)],
    ("calculation", "predictions"): [(_predictions, 1)],
    ("categorical_data", "check_missing_categories"): [(_missing_categories, 1)],
    # One row per sample and bucket: both samples' ten buckets of psi in one grouping.
    ("histogram", "shares"): [(lambda i: psi(i["x"], i["shifted"]), 20),
                              (lambda i: psi(i["g"], i["g"].filter("g != 'c'"), is_categorical=True), 3)],
    **{("accuracy", name): [(lambda i, name=name: _metric("accuracy", name)(data=i["data"], pred="p", label="y",
                                                                           **OUTCOMES), 1)]
       for name in ["accuracy", "true_pos_rate", "true_neg_rate"]},
    **{("bias", name): [(lambda i, name=name: _metric("bias", name)(data=i["data"], pred="p", label="y", **OUTCOMES), 1)]
       for name in ["demographic_parity", "equal_odds_tpr", "equal_odds_tnr", "equal_opportunity"]},
    # The one handler that brings rows to the driver, by design: its features and predictions.
    ("bias", "individual_fairness"): [(lambda i: _metric("bias", "individual_fairness")(
        data=i["data"], pred="p", label="y"), 200)],
    **{("encodings", name): [(lambda i, name=name: _metric("encodings", name)(
        base_embedding=i["embeddings"], comparison_embedding=i["embeddings"].limit(50), index_feature="item_id"), 1)]
       for name in ["encoding_drift", "hypercube_iou"]},
    **{("recommender", name): [(lambda i, name=name: _metric("recommender", name)(
        **i["recommendations"], relevance_threshold=2.5, k=3), 1)]
       for name in ["precision", "recall_score", "f1_score", "map_at_k", "mar_at_k", "ndcg", "mae", "rmse", "coverage",
                    "personalisation", "intra_list_similarity"]},
    # One row per time window.
    ("recommender", "concept_drift"): [(lambda i: _metric("recommender", "concept_drift")(
        pred="p", label="l", data=i["windows"]), 6)],
    ("recommender", "prediction_drift"): [(lambda i: _metric("recommender", "prediction_drift")(
        pred="p", data=i["windows"]), 6)],
    ("recommender", "reconstruction_loss"): [(lambda i: _metric("recommender", "reconstruction_loss")(
        pred="p", label="l", data=i["windows"]), 1)],
}
ROWS_ALLOWED = {("bias", "individual_fairness")}


def test_every_registered_handler_has_a_case():
    import pellar_navlet.spark.models  # noqa: F401  (registers the predictions)
    from pellar_navlet.spark import SparkClassicDataFrame, SparkDataFrame
    assert registered(SparkClassicDataFrame) == registered(SparkDataFrame) == set(HANDLER_CASES)


@pytest.mark.parametrize("key", list(HANDLER_CASES), ids=["/".join(key) for key in HANDLER_CASES])
def test_a_handler_brings_back_only_aggregates(spark, inputs, monkeypatch, key):
    import pellar_navlet.spark.models  # noqa: F401
    from pyspark.sql.classic.dataframe import DataFrame as ClassicFrame

    def refuse(*args, **kwargs):
        raise AssertionError(f"{'/'.join(key)} brought rows back to the driver")

    largest = []
    collect = ClassicFrame.collect

    def bounded(self):
        rows = collect(self)
        largest.append(len(rows))
        return rows

    for name in ("toPandas", "toLocalIterator", "toArrow", "tail"):
        if hasattr(ClassicFrame, name):
            monkeypatch.setattr(ClassicFrame, name, refuse)
    if key not in ROWS_ALLOWED:
        monkeypatch.setattr(ClassicFrame, "rdd", property(refuse))
    monkeypatch.setattr(ClassicFrame, "collect", bounded)
    for call, bound in HANDLER_CASES[key]:
        largest.clear()
        call(inputs)
        assert largest and max(largest) <= bound, (key, largest)
