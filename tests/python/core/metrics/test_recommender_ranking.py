"""The ranking, diversity and coverage metrics on frames of every key kind, against pandas transcriptions."""

import math
import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.metrics.recommender import metrics as rec


def sorted_join(pred, label):
    """The predicted rows joined with the observed ones and sorted by user and score, in pandas."""
    joined = pred.rename(columns={"score": "p"}).merge(label.rename(columns={"score": "o"}),
                                                       on=["user_id", "item_id"], how="left")
    joined = joined.reset_index(drop=True)
    joined["order"] = np.arange(len(joined))
    return joined.sort_values(["user_id", "p"], ascending=False, kind="stable", na_position="last")


def user_lists(joined):
    return [g for _, g in joined.groupby("user_id", sort=False, dropna=True)]


def reference_map_mar(pred, label, k, t):
    means_p, means_r = [], []
    for g in user_lists(sorted_join(pred, label)):
        top = g.head(k)
        actual = (top["o"] >= t).to_numpy()
        if actual.sum() == 0:
            continue
        hits = np.cumsum(actual & (top["p"] >= t).to_numpy())
        places = np.arange(1, len(top) + 1)
        means_p.append(np.mean((hits / places)[actual]))
        means_r.append(np.mean((hits / actual.sum())[actual]))
    return (np.mean(means_p) if means_p else math.nan), (np.mean(means_r) if means_r else math.nan)


def reference_ndcg(pred, label, k):
    values = []
    for g in user_lists(sorted_join(pred, label)):
        gains = g["o"].to_numpy()
        dcg = sum(x / np.log2(i + 2) for i, x in enumerate(gains[:k]) if not np.isnan(x))
        ideal = g.sort_values(["o", "order"], ascending=[False, True], na_position="last")["o"].to_numpy()
        idcg = sum(x / np.log2(i + 2) for i, x in enumerate(ideal[:k]) if not np.isnan(x))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            values.append(np.float64(dcg) / np.float64(idcg))
    values = [v for v in values if not np.isnan(v)]
    return np.mean(values) if values else math.nan


def frames(kind, rng):
    users = rng.integers(0, 12, 90)
    items = rng.integers(0, 15, 90)
    pred = pd.DataFrame({"user_id": users, "item_id": items, "score": rng.random(90)})
    label = pd.DataFrame({"user_id": users, "item_id": items, "score": rng.random(90)}).sample(frac=0.8,
                                                                                           random_state=1)
    if kind == "texts":
        pred["user_id"] = pred["user_id"].map("u{:02d}".format)
        label["user_id"] = label["user_id"].map("u{:02d}".format)
        pred["item_id"] = pred["item_id"].map("i{}".format)
        label["item_id"] = label["item_id"].map("i{}".format)
    elif kind == "floats with missing users":
        pred["user_id"] = pred["user_id"].astype(float).where(rng.random(90) > 0.1)
        label["user_id"] = label["user_id"].astype(float)
    elif kind == "repeated observed rows and missing scores":
        label = pd.concat([label, label.head(20)])
        pred["score"] = pred["score"].where(rng.random(90) > 0.1)
        pred["score"] = pred["score"].round(1)
    elif kind == "object integers":
        pred["item_id"] = pred["item_id"].astype(object)
    elif kind == "numbers beside texts":
        pred["user_id"] = [f"u{u}" if u % 2 else int(u) for u in pred["user_id"]]
        label["user_id"] = [f"u{u}" if u % 2 else int(u) for u in label["user_id"]]
    return pred, label


KINDS = ["integers", "texts", "floats with missing users", "repeated observed rows and missing scores",
         "object integers", "numbers beside texts"]


class TestRankingParity:
    @pytest.mark.parametrize("kind", KINDS)
    def test_ranking_metrics_equal_the_pandas_transcription(self, kind):
        pred, label = frames(kind, np.random.default_rng(len(kind)))
        for k in (1, 3, 10):
            expected_map, expected_mar = reference_map_mar(pred, label, k, 0.5)
            assert rec.map_at_k(pred=pred, label=label, k=k).value == pytest.approx(expected_map, nan_ok=True)
            assert rec.mar_at_k(pred=pred, label=label, k=k).value == pytest.approx(expected_mar, nan_ok=True)
            assert rec.ndcg(pred=pred, label=label, k=k).value == pytest.approx(reference_ndcg(pred, label, k),
                                                                               nan_ok=True)

    def test_keys_that_cannot_match_are_refused_as_pandas_refuses_them(self):
        pred = pd.DataFrame({"user_id": [1, 2], "item_id": [1, 2], "score": [0.1, 0.2]})
        label = pd.DataFrame({"user_id": ["1", "2"], "item_id": [1, 2], "score": [0.1, 0.2]})
        with pytest.raises(ValueError) as ours:
            rec.ndcg(pred=pred, label=label)
        with pytest.raises(ValueError) as theirs:
            pred.merge(label, on=["user_id", "item_id"], how="left")
        assert str(ours.value) == str(theirs.value)


class TestListsAndCoverageParity:
    @pytest.mark.parametrize("kind", KINDS)
    def test_coverage_equals_pandas_distinct_counts(self, kind):
        pred, _ = frames(kind, np.random.default_rng(3))
        positive = pred["score"] >= 0.5
        expected = pred["item_id"][positive].nunique() / pred["item_id"].nunique()
        assert rec.coverage(pred=pred).value == pytest.approx(expected)

    @pytest.mark.parametrize("items", [range(15), [f"i{j}" for j in range(15)]])
    def test_diversity_metrics_join_the_listed_items_with_their_metadata(self, items):
        rng = np.random.default_rng(9)
        items = list(items)
        pred = pd.DataFrame({"user_id": rng.integers(0, 20, 80), "item_id": [items[j] for j in rng.integers(0, 15, 80)],
                             "score": rng.random(80) + 0.1})
        # Item 3 twice in the metadata (its listed rows count twice); the last item has none.
        meta = pd.DataFrame({"item_id": items[:-1] + [items[3]], **{f"f{j}": rng.random(15) for j in range(4)}})
        complete = pred[pred["item_id"] != items[-1]]
        top = complete.sort_values(["user_id", "score"], ascending=False, kind="stable").groupby("user_id").head(3)
        top = top.merge(meta, on="item_id", how="left")
        features = [f"f{j}" for j in range(4)]
        weights = top["score"] / top.groupby("user_id")["score"].transform("sum")
        vectors = top[features].mul(weights, axis=0).groupby(top["user_id"]).sum().to_numpy()
        unit = vectors / np.linalg.norm(vectors, axis=1, keepdims=True)
        sims = unit @ unit.T
        n = len(unit)
        expected = 1.0 - (sims.sum() - np.trace(sims)) / (n * (n - 1))
        assert rec.personalisation(pred=complete, item_metadata=meta).value == pytest.approx(expected, abs=1e-12)
        with pytest.raises(ValueError, match="^Input contains NaN.$"):
            rec.intra_list_similarity(pred=pred.assign(item_id=items[-1]), item_metadata=meta)
