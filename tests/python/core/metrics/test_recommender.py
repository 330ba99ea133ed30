"""The recommender metric family: registry, dispatch, the fourteen metrics against references."""

import math
import re

import numpy as np
import pandas as pd
import pytest
from sklearn import metrics as skm
from sklearn.metrics.pairwise import cosine_similarity

from pellar_navlet.core.metrics import recommender as package
from pellar_navlet.core.metrics.recommender import metrics as rec

EXPORTS = ["RECOMMENDER_METRICS_REGISTRY", "RecommenderMetric", "concept_drift", "coverage", "f1_score",
           "intra_list_similarity", "mae", "map_at_k", "mar_at_k", "ndcg", "personalisation", "precision",
           "prediction_drift", "proxy_recommender_metric", "recall_score", "recommender_metric",
           "reconstruction_loss", "register_recommender_metric", "reset_recommender_metric_registry", "rmse"]


def frame(users, items, scores, name="score"):
    return pd.DataFrame({"user_id": users, "item_id": items, name: scores})


def value(metric, **kwargs):
    record = metric(**kwargs)
    assert record.name == metric.__name__
    return record.value


def test_package_exports_exactly_the_twenty_names_in_order_and_shares_the_registry():
    assert package.__all__ == EXPORTS
    assert package.RECOMMENDER_METRICS_REGISTRY is rec.RECOMMENDER_METRICS_REGISTRY
    assert type(rec.RECOMMENDER_METRICS_REGISTRY) is list
    assert rec.RecommenderMetric.__doc__ == "Recommender Metric dataclass storing name and value."
    assert rec.get_proxy_metric_handler("precision", pd.DataFrame) is None
    assert rec.RECOMMENDER_METRICS_REGISTRY[0] is rec.precision


def test_score_column_and_binary_positives():
    assert rec._get_score_column(pd.DataFrame(columns=["user_id", "item_id", "rating", "extra"]),
                                 "user_id", "item_id") == "rating"
    assert rec._get_score_column(pd.DataFrame(columns=["score", "user_id", "item_id"]), "user_id", "item_id") == "score"
    with pytest.raises(ValueError, match="^DataFrame must contain at least one column that is not a user or item "
                                         "column to be used as the score column.$"):
        rec._get_score_column(pd.DataFrame(columns=["user_id", "item_id"]), "user_id", "item_id")
    flags = rec._get_binary_positives(pd.DataFrame({"s": [0.5, 0.49, np.nan, 3.0]}), "s", 0.5)
    assert flags.tolist() == [True, False, False, True]


def test_dispatch_errors_and_exact_type_handlers():
    with pytest.raises(ValueError, match=r"^None of the specified argument names \('data', 'pred'\) were found in "
                                         r"kwargs.$"):
        rec.precision(label=frame([1], [1], [1.0]))
    with pytest.raises(TypeError, match=f"^Argument pred must be of type {re.escape(repr(pd.DataFrame))}.$"):
        rec.precision(pred=[1], label=[1])
    with pytest.raises(TypeError, match="^First positional argument must be of type "):
        rec.precision([1], [1])

    class Fake:
        pass

    class SubFake(Fake):
        pass

    saved = dict(rec.__RECOMMENDATION_METRIC_HANDLER_REGISTRY)
    try:
        seen = []
        handler = rec.proxy_recommender_metric("precision", Fake)(lambda *a, **k: seen.append(k) or 0.75)
        assert rec.get_proxy_metric_handler("precision", Fake) is handler
        assert rec.precision(pred=Fake(), label=Fake(), k=2) == rec.RecommenderMetric("precision", 0.75)
        assert set(seen[0]) == {"pred", "label", "k"}
        with pytest.raises(TypeError, match="Argument pred"):
            rec.precision(pred=SubFake(), label=Fake())
    finally:
        rec.__RECOMMENDATION_METRIC_HANDLER_REGISTRY.clear()
        rec.__RECOMMENDATION_METRIC_HANDLER_REGISTRY.update(saved)


@pytest.mark.parametrize("pred, label, expected", [
    ([0.9, 0.2, 0.7, 0.6], [1.0, 0.8, 0.1, 0.2], (1 / 3, 0.5, 0.4)),
    ([0.1, 0.2, 0.3, 0.4], [1.0, 0.8, 0.1, 0.2], (math.nan, 0.0, math.nan)),
    ([0.9, 0.9, 0.1, 0.1], [0.1, 0.1, 0.1, 0.1], (0.0, math.nan, math.nan)),
    ([0.9, 0.1, 0.9, 0.1], [0.1, 0.9, 0.1, 0.9], (0.0, 0.0, math.nan)),
    ([0.5, np.nan, 0.7, 0.2, 0.8], [0.5, 0.9, np.nan, 0.6, 0.8], None),
    ([], [], (math.nan, math.nan, math.nan)),
], ids=["worked", "no-predicted", "no-actual", "disjoint", "ties-and-nan", "empty"])
def test_relevance_metrics_against_scikit_learn(pred, label, expected):
    p = frame(range(len(pred)), range(len(pred)), pred, "recommendation_score")
    l_ = frame(range(len(label)), range(len(label)), label, "engagement_score")
    got = tuple(value(m, pred=p, label=l_, item_metadata=None, k=9) for m in
                (rec.precision, rec.recall_score, rec.f1_score))
    if expected is None:
        yt = np.nan_to_num(np.asarray(label, float), nan=-1) >= 0.5
        yp = np.nan_to_num(np.asarray(pred, float), nan=-1) >= 0.5
        expected = tuple(f(yt, yp, zero_division=np.nan) for f in (skm.precision_score, skm.recall_score,
                                                                     skm.f1_score))
    np.testing.assert_allclose(got, expected, equal_nan=True)


def test_position_paired_metrics_refuse_frames_of_different_lengths():
    for metric in (rec.precision, rec.mae, rec.rmse):
        with pytest.raises(ValueError, match="same number of rows"):
            metric(pred=frame([1, 2], [1, 2], [1.0, 2.0]), label=frame([1], [1], [1.0]))
    with pytest.raises(TypeError, match="^pred and label must be pandas dataframes.$"):
        rec.mae(pred=frame([1], [1], [1.0]), label=[1.0])


def transcribed_ranking(pred, label, k, t):
    """The ranking metrics in plain pandas, positions as the 1-based place in the sorted list."""
    joined = pred.rename(columns={"score": "p"}).merge(label.rename(columns={"score": "o"}),
                                                       on=["user_id", "item_id"], how="left")
    joined = joined.sort_values(["user_id", "p"], ascending=False, kind="stable", na_position="last")
    top = joined.groupby("user_id").head(k).copy()
    top["pos"] = top.groupby("user_id").cumcount() + 1
    top["ar"] = (top["o"] >= t).astype(int)
    top["hit"] = ((top["p"] >= t) & (top["o"] >= t)).astype(int)
    top["cum"] = top.groupby("user_id")["hit"].cumsum()
    top["tot"] = top.groupby("user_id")["ar"].transform("sum")
    rel = top[top["ar"] > 0]
    map_ = (rel["cum"] / rel["pos"]).groupby(rel["user_id"]).mean().mean()
    mar = (rel["cum"] / rel["tot"]).groupby(rel["user_id"]).mean().mean()
    return map_, mar


@pytest.fixture
def ranking_frames():
    rng = np.random.default_rng(7)
    rows = []
    for user in range(40):
        for item in rng.choice(60, size=rng.integers(3, 9), replace=False):
            rows.append((user, int(item)))
    users, items = zip(*rows)
    pred = frame(users, items, rng.permutation(len(rows)) / len(rows))
    label = frame(users, items, rng.random(len(rows)))
    return pred, label


def test_ranking_metrics_worked_values_and_short_or_tied_lists():
    pred, label = frame([1, 1, 1], ["a", "b", "c"], [0.9, 0.8, 0.7]), frame([1, 1, 1], ["a", "b", "c"], [1.0, 0.0, 1.0])
    assert value(rec.map_at_k, pred=pred, label=label) == pytest.approx(0.8333333333333334)
    assert value(rec.mar_at_k, pred=pred, label=label) == pytest.approx(0.75)
    assert value(rec.ndcg, pred=pred, label=label) == pytest.approx(0.9197207891481876)
    # A short list and a tied pair: each row sits at its own place, so the average precision is 1.
    short = frame([1, 1], ["a", "b"], [0.9, 0.8])
    assert value(rec.map_at_k, pred=short, label=frame([1, 1], ["a", "b"], [1.0, 1.0])) == 1.0
    tied = frame([1, 1], ["a", "b"], [0.9, 0.9])
    assert value(rec.map_at_k, pred=tied, label=frame([1, 1], ["a", "b"], [1.0, 1.0]), k=2) == 1.0
    empty = frame([], [], [])
    for metric in (rec.map_at_k, rec.mar_at_k, rec.ndcg):
        assert math.isnan(value(metric, pred=empty, label=empty))


def test_ranking_metrics_against_a_pandas_transcription_and_ndcg_score(ranking_frames):
    pred, label = ranking_frames
    for k in (1, 3, 5):
        expected_map, expected_mar = transcribed_ranking(pred, label, k, 0.5)
        assert value(rec.map_at_k, pred=pred, label=label, k=k) == pytest.approx(expected_map)
        assert value(rec.mar_at_k, pred=pred, label=label, k=k) == pytest.approx(expected_mar)
        per_user = [skm.ndcg_score([g["score_y"].to_numpy()], [g["score_x"].to_numpy()], k=k)
                    for _, g in pred.merge(label, on=["user_id", "item_id"]).groupby("user_id")]
        assert value(rec.ndcg, pred=pred, label=label, k=k) == pytest.approx(np.mean(per_user))


def test_ranking_metrics_join_frames_whose_score_columns_share_a_name_and_refuse_subclasses(ranking_frames):
    pred, label = ranking_frames
    assert "score" in pred.columns and "score" in label.columns
    assert not math.isnan(value(rec.ndcg, pred=pred, label=label))

    class Sub(pd.DataFrame):
        pass

    with pytest.raises(TypeError, match="^pred and label must be pandas dataframes.$"):
        rec.map_at_k(pred=Sub(pred), label=label)


def test_error_and_coverage_metrics():
    pred, label = frame([1, 2], [1, 2], [4.0, 3.0]), frame([1, 2], [1, 2], [3.0, 5.0])
    assert value(rec.mae, pred=pred, label=label) == 1.5
    assert value(rec.rmse, pred=pred, label=label) == pytest.approx(math.sqrt(2.5))
    rng = np.random.default_rng(3)
    p, o = rng.random(50), rng.random(50)
    assert value(rec.mae, pred=frame(range(50), range(50), p), label=frame(range(50), range(50), o)) == \
        pytest.approx(skm.mean_absolute_error(o, p))
    assert value(rec.rmse, pred=frame(range(50), range(50), p), label=frame(range(50), range(50), o)) == \
        pytest.approx(skm.root_mean_squared_error(o, p))
    assert math.isnan(value(rec.mae, pred=frame([1], [1], [np.nan]), label=frame([1], [1], [1.0])))
    cov = frame([1, 2, 3, 4], ["a", "a", "b", "c"], [0.2, 0.7, 0.5, 0.4])
    assert value(rec.coverage, pred=cov) == pytest.approx(2 / 3)
    assert math.isnan(value(rec.coverage, pred=frame([], [], [])))
    with pytest.raises(TypeError, match="^pred must be  a pandas dataframes.$"):
        rec.coverage.__wrapped__.__wrapped__(pred=[1])


def reference_personalisation(pred, meta, k):
    top = pred.sort_values(["user_id", "score"], ascending=False, kind="stable").groupby("user_id").head(k)
    top = top.assign(w=top["score"] / top.groupby("user_id")["score"].transform("sum")).merge(meta, on="item_id",
                                                                                            how="left")
    features = [c for c in meta.columns if c != "item_id"]
    x = top[features].mul(top["w"], axis=0).groupby(top["user_id"]).sum().to_numpy()
    m = cosine_similarity(x)
    n = len(x)
    ils = []
    for _, g in top.groupby("user_id"):
        if len(g) > 1:
            s = cosine_similarity(g[features].to_numpy())
            ils.append((s.sum() - np.trace(s)) / (len(g) * (len(g) - 1)))
    return 1.0 - (m.sum() - np.trace(m)) / (n * (n - 1)), np.mean(ils)


def test_diversity_metrics_against_cosine_similarity():
    rng = np.random.default_rng(11)
    rows = [(u, int(i)) for u in range(30) for i in rng.choice(20, size=rng.integers(1, 6), replace=False)]
    users, items = zip(*rows)
    pred = frame(users, items, rng.random(len(rows)) + 0.1)
    meta = pd.DataFrame({"item_id": range(20), **{f"f{j}": rng.random(20) for j in range(6)}})
    meta.loc[3, ["f0", "f1", "f2", "f3", "f4", "f5"]] = 0.0
    expected_p, expected_ils = reference_personalisation(pred, meta, 3)
    assert value(rec.personalisation, pred=pred, item_metadata=meta) == pytest.approx(expected_p, abs=1e-12)
    assert value(rec.intra_list_similarity, pred=pred, item_metadata=meta) == pytest.approx(expected_ils, abs=1e-12)


@pytest.mark.parametrize("metric", [rec.personalisation, rec.intra_list_similarity])
def test_item_metadata_of_texts_is_refused_naming_the_columns_and_numbers_held_as_objects_are_read(metric):
    pred = frame([1, 1, 2, 2], ["a", "b", "a", "c"], [1.0, 0.9, 1.0, 0.8])
    meta = pd.DataFrame({"item_id": ["a", "b", "c"], "x": [1.0, 0.0, 2.0], "y": [0.0, 1.0, 0.0]})
    expected = value(metric, pred=pred, item_metadata=meta)
    # The same numbers held as Python objects give the same value.
    assert value(metric, pred=pred, item_metadata=meta.astype({"x": object})) == pytest.approx(expected)
    with pytest.raises(ValueError, match="^The item metadata columns 'genre' hold values that are not numbers; "
                                         ".* or leave both metrics out with metric_filter.$"):
        metric(pred=pred, item_metadata=meta.assign(genre=["rock", "jazz", "rock"]))


def test_diversity_metrics_worked_values_and_errors():
    meta = pd.DataFrame({"item_id": ["a", "b", "c"], "x": [1.0, 0.0, 2.0], "y": [0.0, 1.0, 0.0]})
    assert value(rec.personalisation, pred=frame([1, 2], ["a", "c"], [1.0, 1.0]), item_metadata=meta) == \
        pytest.approx(0.0)
    assert value(rec.personalisation, pred=frame([1, 2], ["a", "b"], [1.0, 1.0]), item_metadata=meta) == \
        pytest.approx(1.0)
    assert math.isnan(value(rec.personalisation, pred=frame([1], ["a"], [1.0]), item_metadata=meta))
    assert value(rec.intra_list_similarity, pred=frame([1, 1, 2], ["a", "c", "b"], [1.0, 0.9, 1.0]),
                 item_metadata=meta) == pytest.approx(1.0)
    assert math.isnan(value(rec.intra_list_similarity, pred=frame([], [], []), item_metadata=meta))
    with pytest.raises(ValueError, match="^Item metadata does not contain the index column item_id.$") as caught:
        rec.personalisation(pred=frame([1], ["a"], [1.0]), item_metadata=meta.rename(columns={"item_id": "id"}))
    assert isinstance(caught.value.__cause__, ValueError)
    with pytest.raises(TypeError, match="^pred and item_metadata must be pandas dataframes.$"):
        rec.intra_list_similarity(pred=frame([1], ["a"], [1.0]), item_metadata=None)


def test_personalisation_scales_linearly_in_users():
    rng = np.random.default_rng(5)
    n = 100_000
    pred = frame(np.repeat(np.arange(n), 2), rng.integers(0, 500, 2 * n), rng.random(2 * n))
    meta = pd.DataFrame({"item_id": range(500), **{f"f{j}": rng.random(500) for j in range(8)}})
    result = value(rec.personalisation, pred=pred, item_metadata=meta)
    assert 0.0 <= result <= 1.0


def test_drift_metrics_against_numpy_and_round():
    one = pd.DataFrame({"v": [1.0, 2.0]})
    assert value(rec.concept_drift, pred=one, label=pd.DataFrame({"v": [1.0, 4.0]}),
                 pred_test=pd.DataFrame({"v": [3.0]}), label_test=pd.DataFrame({"v": [3.0]})) == \
        pytest.approx(math.sqrt(2))
    cases = [([1, 3], [2, 6], 1.0), ([2, 4], [2, 5], 0.33), ([0, 0], [1, 1], 500000.0), ([-2, -2], [-1, -1], 0.25)]
    for train, test, expected in cases:
        got = value(rec.prediction_drift, pred=pd.DataFrame({"v": train}), pred_test=pd.DataFrame({"v": test}))
        a, b = np.asarray(train, float), np.asarray(test, float)
        reference = round((abs(a.mean() - b.mean()) / max(abs(a.mean()), 1e-6) +
                           abs(a.std() - b.std()) / max(a.std(), 1e-6)) / 2, 2)
        assert got == expected == reference
    assert value(rec.reconstruction_loss, pred=pd.DataFrame({"v": [1, 2, 3]}),
                 pred_test=pd.DataFrame({"v": [2, 2]})) == 0.5
    rng = np.random.default_rng(1)
    for _ in range(20):
        a, b = rng.random(7), rng.random(5)
        assert value(rec.reconstruction_loss, pred=pd.DataFrame({"v": a}), pred_test=pd.DataFrame({"v": b})) == \
            round(float(np.mean(np.abs(a[:5] - b))), 2)
    for metric, kwargs in ((rec.prediction_drift, {}), (rec.reconstruction_loss, {})):
        assert math.isnan(value(metric, pred=pd.DataFrame({"v": []}), pred_test=one, **kwargs))
    with pytest.raises(TypeError):
        rec.concept_drift(pred=one, label=one)


def test_drift_metrics_leave_the_id_columns_out():
    train = frame(["u1", "u2"], ["i1", "i2"], [1.0, 3.0])
    test = frame(["u1", "u2"], ["i1", "i2"], [2.0, 6.0])
    assert value(rec.prediction_drift, pred=train, pred_test=test, user_col="user_id", item_col="item_id") == 1.0
    assert value(rec.reconstruction_loss, pred=train, pred_test=test) == 2.0
