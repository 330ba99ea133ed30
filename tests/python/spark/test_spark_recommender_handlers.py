"""The Spark handlers of the recommender metrics answer as the in-memory metrics do on the same rows,
whatever the session's ANSI mode; the worked values, checks and messages; the registrations."""

import math

import numpy as np
import pandas as pd
import pytest
from pyspark.sql.classic.dataframe import DataFrame as ClassicFrame
from pyspark.sql.dataframe import DataFrame as PlainFrame

import pellar_navlet.spark  # noqa: F401  (registers the handlers)
from pellar_navlet.core.metrics.recommender import metrics as family
from pellar_navlet.core.metrics.recommender import (
    RecommenderMetric, concept_drift, coverage, f1_score, intra_list_similarity, mae, map_at_k, mar_at_k, ndcg,
    personalisation, precision, prediction_drift, recall_score, reconstruction_loss, rmse)
from pellar_navlet.spark.metrics import recommender
from pellar_navlet.spark.metrics.recommender import metrics as handlers

pytestmark = pytest.mark.spark

PAIRED = [precision, recall_score, f1_score, map_at_k, mar_at_k, ndcg, mae, rmse, coverage, personalisation,
          intra_list_similarity]
SCORES = "user_id long, item_id long, score double"
LABELS = "user_id long, item_id long, rating double"
METADATA = "item_id long, a double, b double, c double"


def ratings(name):
    """(predictions, ground truth, item metadata) as pandas frames, the ground truth holding
    exactly the predicted pairs in the same order (the in-memory metrics pair rows by position)."""
    rng = np.random.default_rng(17)
    items = np.arange(40)
    metadata = pd.DataFrame({"item_id": items, "a": rng.normal(1.0, 1.0, 40), "b": rng.normal(0.0, 1.0, 40),
                             "c": rng.uniform(0.1, 2.0, 40)})
    if name == "seeded":  # 20 users with 10 distinct items each: 200 rows, continuous scores
        users = np.repeat(np.arange(20), 10)
        chosen = np.concatenate([rng.choice(items, 10, replace=False) for _ in range(20)])
        score, rating = rng.uniform(0.0, 5.0, 200), rng.uniform(0.0, 5.0, 200)
    elif name == "ties":  # scores tie within a user only among items alike in rating and metadata
        users = np.repeat(np.arange(4), 6)
        chosen = np.tile(np.arange(6), 4) + np.repeat(np.arange(4) * 6, 6)
        kind = chosen % 3
        metadata[["a", "b", "c"]] = np.array([[1.0, 0.0, 2.0], [0.5, 1.5, 0.0], [2.0, 2.0, 1.0]])[items % 3]
        score = (kind + users) % 3 + 1.0
        rating = (2 * kind + users) % 5 + 0.5
    elif name == "one row":
        users, chosen, score, rating = np.array([3]), np.array([7]), np.array([4.0]), np.array([3.0])
    elif name == "all null":  # at most k rows per user, so no cut depends on the order of ties
        users, chosen = np.array([0, 0, 1, 1, 2]), np.array([1, 2, 1, 3, 4])
        score, rating = np.full(5, np.nan), np.full(5, np.nan)
    else:
        users, chosen, score, rating = (np.array([], dtype="int64"), np.array([], dtype="int64"), np.array([]),
                                        np.array([]))
    pred = pd.DataFrame({"user_id": users.astype("int64"), "item_id": chosen.astype("int64"), "score": score})
    label = pd.DataFrame({"user_id": users.astype("int64"), "item_id": chosen.astype("int64"), "rating": rating})
    return pred, label, metadata


TABLES = ["seeded", "ties", "one row", "all null", "empty"]


def to_spark(spark, frame, schema):
    rows = [tuple(None if isinstance(v, float) and math.isnan(v) else v for v in row)
            for row in frame.astype(object).itertuples(index=False)]
    return spark.createDataFrame(rows, schema)


def same(a, b):
    if math.isnan(a):
        return math.isnan(b)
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
def test_handlers_answer_as_the_in_memory_metrics(spark, ansi, inside_spark, name):
    pred, label, metadata = ratings(name)
    spark_frames = dict(pred=to_spark(spark, pred, SCORES), label=to_spark(spark, label, LABELS),
                        item_metadata=to_spark(spark, metadata, METADATA))
    options = dict(relevance_threshold=2.5, k=3)
    for metric in PAIRED:
        got = metric(**spark_frames, **options)
        assert isinstance(got, RecommenderMetric) and got.name == metric.__name__
        if metric is personalisation and name == "empty":
            assert math.isnan(got.value)  # the in-memory metric refuses a frame without users
            continue
        expected = metric(pred=pred, label=label, item_metadata=metadata, **options)
        assert same(expected.value, got.value), (metric.__name__, expected, got)


def worked(spark):
    pred = spark.createDataFrame([("u", "i1", 4.5), ("u", "i2", 3.0), ("u", "i3", 4.0), ("v", "j1", 4.0)],
                                 "user_id string, item_id string, score double")
    label = spark.createDataFrame([("u", "i1", 4.0), ("u", "i2", 5.0), ("u", "i3", 2.0), ("v", "j1", 2.0)],
                                  "user_id string, item_id string, rating double")
    return pred, label


@pytest.mark.parametrize("k, expected", [(3, (2 / 3, 0.5, (7.7619 / 8.5237 + 1.0) / 2)),
                                         (2, (1.0, 1.0, (5.2619 / 7.5237 + 1.0) / 2))])
def test_ranking_worked_example(spark, ansi, k, expected):
    pred, label = worked(spark)
    # The handlers' own threshold default is 3.5.
    got = (handlers.spark_map_at_k(pred, label, k), handlers.spark_mar_at_k(pred, label, k=k),
           handlers.spark_ndcg(pred, label, k, item_metadata=None))
    assert got == pytest.approx(expected, abs=1e-4)
    assert map_at_k(pred=pred, label=label, k=k).value == got[0]


def test_guarded_divisions_give_the_in_memory_values_in_both_modes(spark, ansi):
    # A user whose ratings are all 0 has no ideal gain: it drops out of the mean.
    pred = pd.DataFrame({"user_id": [1, 1, 2, 2], "item_id": [1, 2, 3, 4], "score": [4.0, 3.0, 2.0, 1.0]})
    label = pd.DataFrame({"user_id": [1, 1, 2, 2], "item_id": [1, 2, 3, 4], "rating": [3.0, 5.0, 0.0, 0.0]})
    got = ndcg(pred=to_spark(spark, pred, SCORES), label=to_spark(spark, label, LABELS)).value
    assert got == pytest.approx((3.0 + 5.0 / math.log2(3)) / (5.0 + 3.0 / math.log2(3)), rel=1e-12)
    # A zero metadata vector has similarity 0; so has a user whose kept scores are all 0.
    pred = pd.DataFrame({"user_id": [1, 1, 2, 2, 3, 3], "item_id": [1, 2, 1, 3, 2, 3],
                         "score": [1.0, 2.0, 3.0, 1.0, 0.0, 0.0]})
    metadata = pd.DataFrame({"item_id": [1, 2, 3], "a": [0.0, 1.0, 2.0], "b": [0.0, 0.5, -1.0], "c": [0.0, 0.0, 3.0]})
    frames = dict(pred=to_spark(spark, pred, SCORES), item_metadata=to_spark(spark, metadata, METADATA))
    for metric in (personalisation, intra_list_similarity):
        expected = metric(pred=pred, item_metadata=metadata).value
        assert same(expected, metric(**frames).value), metric.__name__


def test_a_nan_score_is_missing_as_in_memory(spark):
    pred = spark.createDataFrame([(1, 1, float("nan")), (1, 2, 3.0), (2, 1, 1.0)], SCORES)
    label = spark.createDataFrame([(1, 1, 4.0), (1, 2, float("nan")), (2, 1, 4.0)], LABELS)
    # Only (1, 2) is predicted relevant and it has no rating: nothing is correct, nothing is a NaN hit.
    assert handlers.spark_precision(pred, label, 2.5) == 0.0
    assert handlers.spark_recall_score(pred, label, 2.5) == 0.0
    assert handlers.spark_coverage(pred, 2.5) == 0.5
    # The error means keep a NaN, as the in-memory means do.
    assert math.isnan(handlers.spark_mae(pred, label))


def test_relevance_edge_cases(spark):
    pred = spark.createDataFrame([(1, 1, 0.5), (1, 1, 0.9), (1, 2, 0.1)], SCORES)
    label = spark.createDataFrame([(1, 1, 0.7), (1, 1, 0.6), (1, 1, 0.2), (1, 2, 0.8)], LABELS)
    # Two prediction rows and three ground-truth rows of one pair make six pairs; the threshold counts.
    assert handlers.spark_precision(pred, label) == 4 / 6
    assert handlers.spark_recall_score(pred, label, 0.5) == 4 / 5
    assert math.isnan(handlers.spark_f1_score(pred, label, 0.95))
    same_names = label.withColumnRenamed("rating", "score")
    assert handlers.spark_f1_score(pred, same_names, relevance_threshold=0.5, k=4) == pytest.approx(2 * (4 / 6) * (4 / 5) / (4 / 6 + 4 / 5))
    assert handlers.spark_mae(pred, same_names) == pytest.approx((0.2 + 0.1 + 0.3 + 0.2 + 0.3 + 0.7 + 0.7) / 7)
    assert handlers.spark_rmse(spark.createDataFrame([(1, 1, 4.0), (1, 2, 3.0)], SCORES),
                               spark.createDataFrame([(1, 1, 2.0), (1, 2, 3.0)], LABELS)) == math.sqrt(2.0)
    cover = spark.createDataFrame([("u1", "i1", 0.9), ("u2", "i1", 0.2), ("u1", "i2", 0.4), ("u2", "i3", 0.5)],
                                  "user_id string, item_id string, score double")
    assert [handlers.spark_coverage(cover, t) for t in (0.5, 0.95, 0.0, None)] == [2 / 3, 0.0, 1.0, 0.0]
    assert math.isnan(handlers.spark_coverage(cover.limit(0)))


def test_checks_and_their_messages(spark):
    pred, label = worked(spark)
    with pytest.raises(ValueError, match='^Unable to find user column "who" in predictions.$'):
        handlers.spark_precision(pred.drop("item_id"), label, user_col="who")
    with pytest.raises(ValueError, match='^Unable to find item column "item_id" in predictions.$'):
        handlers.spark_coverage(pred.drop("item_id"))
    with pytest.raises(ValueError, match='^Unable to find user column "user_id" in labels/ground truth.$'):
        handlers.spark_mae(pred, label.drop("user_id"))
    with pytest.raises(ValueError, match='^Unable to find item column "item_id" in labels/ground truth.$'):
        handlers.spark_map_at_k(pred, label.drop("item_id"))
    with pytest.raises(ValueError, match="^k must be a positive number.$"):
        handlers.spark_ndcg(pred.drop("user_id"), label, k=0)
    with pytest.raises(IndexError):
        handlers.spark_rmse(pred.select("user_id", "item_id"), label)
    with pytest.raises(ValueError):  # one name for the user and the item column leaves nothing to remove
        handlers.spark_recall_score(pred, label, user_col="item_id", item_col="item_id")
    metadata = spark.createDataFrame([("i1", 1.0)], "item_id string, a double")
    with pytest.raises(ValueError, match="^metadata is not a dataframe.$"):
        personalisation(pred=pred, item_metadata=metadata.toPandas())
    with pytest.raises(ValueError, match="^Item metadata does not contain the index column item_id.$") as caught:
        handlers.spark_intra_list_similarity(pred, metadata.withColumnRenamed("item_id", "id"))
    assert isinstance(caught.value.__cause__, ValueError)
    with pytest.raises(ValueError, match="^Item metadata does not contain any columns other than item_id.$"):
        handlers.spark_intra_list_similarity(pred, metadata.select("item_id"))
    assert math.isnan(handlers.spark_personalisation(pred, metadata, k=0))


def drift_frame(spark, rows):
    return spark.createDataFrame(rows, "timestamp long, p double, l double")


def test_drift_over_time_is_the_change_between_windows(spark, ansi, inside_spark, monkeypatch):
    collected = []
    collect = ClassicFrame.collect

    def counted(frame):
        rows = collect(frame)
        collected.append(len(rows))
        return rows
    monkeypatch.setattr(ClassicFrame, "collect", counted)
    rng = np.random.default_rng(9)
    frame = pd.DataFrame({"timestamp": rng.integers(0, 6, 200), "p": rng.normal(3.0, 1.0, 200),
                          "l": rng.normal(3.0, 1.2, 200)})
    data = to_spark(spark, frame, "timestamp long, p double, l double")
    windows = frame.assign(e=(frame.p - frame.l) ** 2).groupby("timestamp")
    rmse_by_window = np.sqrt(windows.e.mean()).to_numpy()
    assert concept_drift(pred="p", label="l", data=data).value == round(np.abs(np.diff(rmse_by_window)).mean(), 2)
    means, stds = windows.p.mean().to_numpy(), windows.p.std(ddof=1).to_numpy()
    steps = (np.abs(np.diff(means)) / np.maximum(np.abs(means[:-1]), 1e-10)
             + np.abs(np.diff(stds)) / np.maximum(stds[:-1], 1e-10)) / 2
    assert prediction_drift(pred="p", data=data).value == round(steps.mean(), 2)
    assert reconstruction_loss(pred="p", label="l", data=data).value == round(((frame.p - frame.l) ** 2).mean(), 2)
    assert max(collected) <= 6  # one row per time window comes back


# Its two hundred thousand rows cost far less processor time through generated code than interpreted.
def test_large_recommendations_stay_in_spark(spark, inside_spark, generated_code):
    from pyspark.sql import functions as F
    # 2 * 10^5 rows of 2 * 10^4 users: pairing every two users would make 2 * 10^8 pairs.
    rows = spark.range(200_000).select(F.floor(F.col("id") / 10).alias("user_id"),
                                       ((F.col("id") * 7919) % 5_000).alias("item_id"),
                                       (F.rand(1) * 5).alias("score"), (F.rand(2) * 5).alias("rating"))
    pred, label = rows.select("user_id", "item_id", "score"), rows.select("user_id", "item_id", "rating")
    metadata = spark.range(5_000).select(F.col("id").alias("item_id"), F.rand(3).alias("a"), F.randn(4).alias("b"))
    values = [metric(pred=pred, label=label, item_metadata=metadata, relevance_threshold=2.5).value
              for metric in PAIRED]
    assert all(math.isfinite(value) for value in values), [(m.__name__, v) for m, v in zip(PAIRED, values) if not math.isfinite(v)]


def test_drift_over_time_edge_cases(spark):
    two = drift_frame(spark, [(1, 1.0, 1.5), (2, 1.0, 1.8)])
    assert handlers.spark_concept_drift("p", "l", two) == 0.3
    three = drift_frame(spark, [(1, 1.0, 2.0), (2, 1.0, 3.0), (3, 1.0, 2.0)])
    assert handlers.spark_concept_drift("p", "l", three) == 1.0
    # A window without an error is skipped rather than failing.
    assert handlers.spark_concept_drift("p", "l", three.union(drift_frame(spark, [(4, None, 1.0)]))) == 1.0
    assert handlers.spark_concept_drift("p", "l", two.limit(1)) == 0.0
    assert handlers.spark_prediction_drift("p", drift_frame(spark, [(1, 1.0, 0.0), (1, 3.0, 0.0), (2, 2.0, 0.0),
                                                                    (2, 4.0, 0.0)])) == 0.25
    # A negative previous mean divides by its magnitude.
    assert handlers.spark_prediction_drift("p", drift_frame(spark, [(1, -1.0, 0.0), (1, -3.0, 0.0), (2, -2.0, 0.0),
                                                                    (2, -4.0, 0.0)])) == 0.25
    assert handlers.spark_prediction_drift("p", drift_frame(spark, [])) == 0.0
    loss = drift_frame(spark, [(0, 1.0, 1.0), (0, 2.0, 3.0), (0, 3.0, 5.0)])
    assert handlers.spark_reconstruction_loss("p", "l", loss, relevance_threshold=1) == 1.67
    assert handlers.spark_reconstruction_loss("p", "l", drift_frame(spark, [(0, 0.0, 0.0), (0, 0.5, 0.0)])) == 0.12
    assert math.isnan(handlers.spark_reconstruction_loss("p", "l", drift_frame(spark, [(0, None, 1.0)])))


def test_registrations_are_the_handlers_themselves(spark):
    names = ["precision", "recall_score", "f1_score", "map_at_k", "mar_at_k", "ndcg", "mae", "rmse", "coverage",
             "personalisation", "intra_list_similarity", "concept_drift", "prediction_drift", "reconstruction_loss"]
    for name in names:
        handler = getattr(handlers, "spark_" + name)
        assert all(family.get_proxy_metric_handler(name, kind) is handler for kind in (ClassicFrame, PlainFrame))
    assert recommender.__all__ == [
        "spark_concept_drift", "spark_coverage", "spark_f1_score", "spark_intra_list_similarity", "spark_mae",
        "spark_map_at_k", "spark_mar_at_k", "spark_ndcg", "spark_personalisation", "spark_precision",
        "spark_prediction_drift", "spark_recall_score", "spark_rmse"]
    assert not hasattr(recommender, "spark_reconstruction_loss")
    # The vector helpers build expressions.
    from pyspark.sql import functions as F
    row = spark.range(1).select(handlers._mynorm([F.lit(3.0), F.lit(4.0)]).alias("n"),
                                handlers._cos_sim_ps([F.lit(1.0), F.lit(2.0)], [F.lit(1.0), F.lit(2.0)]).alias("s"),
                                handlers._mydot([F.lit(1.0), F.lit(2.0), F.lit(3.0)], [F.lit(2.0), F.lit(5.0)]).alias("d"),
                                handlers._cos_sim_ps([F.lit(0.0)], [F.lit(2.0)]).alias("z")).first()
    assert (row.n, row.d, row.z) == (5.0, 12.0, 0.0) and row.s == pytest.approx(1.0)

    class Sub(ClassicFrame):
        pass

    pred, _ = worked(spark)
    with pytest.raises(TypeError, match="must be of type"):
        coverage(pred=Sub(pred._jdf, pred.sparkSession))
    # Dispatch on `data` before `pred`.
    data = drift_frame(spark, [(1, 1.0, 1.5), (2, 1.0, 1.8)])
    assert concept_drift(pred="p", label="l", data=data) == RecommenderMetric("concept_drift", 0.3)
