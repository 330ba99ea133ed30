"""Benchmark: the fourteen recommender metrics against plain pandas and scikit-learn.

Usage: .venv/bin/python bench/recommender_metrics.py [--rows 1000000] [--users 100000] [--dims 32]
       [--peer-users 20000] [--repeat 1]

The native side runs every metric of the registry on `rows` user-item rows of `users` users with
`dims` metadata columns. The peer side computes the same quantities with pandas group operations
and scikit-learn; its `personalisation` builds the n x n cosine matrix, so it runs on the first
`peer-users` users only, where the native side is timed again for the ratio. Each line prints the
best time of both sides and the ratio (peer / native). The values are checked to agree.
"""

import argparse
import time

import numpy as np
import pandas as pd
from sklearn.metrics import mean_absolute_error, root_mean_squared_error
from sklearn.metrics.pairwise import cosine_similarity

from pellar_navlet.core.metrics import recommender as rec


def best(repeat, function):
    times, result = [], None
    for _ in range(repeat):
        started = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - started)
    return min(times), result


def top_k(pred, k):
    ordered = pred.sort_values(["user_id", "score"], ascending=False, kind="stable", na_position="last")
    return ordered.groupby("user_id", sort=False).head(k)


def peer_ranking(pred, label, k, t):
    joined = pred.merge(label.rename(columns={"score": "observed"}), on=["user_id", "item_id"], how="left")
    top = top_k(joined, k).copy()
    top["pos"] = top.groupby("user_id", sort=False).cumcount() + 1
    top["ar"] = (top["observed"] >= t).astype(int)
    top["hit"] = ((top["score"] >= t) & (top["observed"] >= t)).astype(int)
    top["cum"] = top.groupby("user_id", sort=False)["hit"].cumsum()
    top["tot"] = top.groupby("user_id", sort=False)["ar"].transform("sum")
    rel = top[top["ar"] > 0]
    map_ = (rel["cum"] / rel["pos"]).groupby(rel["user_id"]).mean().mean()
    mar = (rel["cum"] / rel["tot"]).groupby(rel["user_id"]).mean().mean()
    top["dcg"] = top["observed"] / np.log2(top["pos"] + 1.0)
    ideal = joined.sort_values(["user_id", "observed"], ascending=False, kind="stable")
    ideal = ideal.groupby("user_id", sort=False).head(k).copy()
    ideal["pos"] = ideal.groupby("user_id", sort=False).cumcount() + 1
    ideal["idcg"] = ideal["observed"] / np.log2(ideal["pos"] + 1.0)
    ndcg = (top.groupby("user_id")["dcg"].sum() / ideal.groupby("user_id")["idcg"].sum()).mean()
    return map_, mar, ndcg


def peer_vectors(pred, meta, k):
    top = top_k(pred, k)
    top = top.assign(w=top["score"] / top.groupby("user_id")["score"].transform("sum")).merge(meta, on="item_id",
                                                                                            how="left")
    features = [c for c in meta.columns if c != "item_id"]
    return top, features


def peer_personalisation(pred, meta, k):
    top, features = peer_vectors(pred, meta, k)
    x = top[features].mul(top["w"], axis=0).groupby(top["user_id"]).sum().to_numpy()
    m = cosine_similarity(x)
    n = len(x)
    return 1.0 - (m.sum() - np.trace(m)) / (n * (n - 1))


def peer_intra_list(pred, meta, k):
    top, features = peer_vectors(pred, meta, k)

    def mean_similarity(group):
        s = cosine_similarity(group[features].to_numpy())
        n = len(group)
        return (s.sum() - np.trace(s)) / (n * (n - 1)) if n > 1 else np.nan

    return top.groupby("user_id")[features].apply(mean_similarity).mean()


def peer_all(pred, label, test, meta, k, t):
    p, o = pred["score"].to_numpy(), label["score"].to_numpy()
    values = {"precision": ((p >= t) & (o >= t)).sum() / (p >= t).sum(),
              "recall_score": ((p >= t) & (o >= t)).sum() / (o >= t).sum()}
    values["f1_score"] = 2 * values["precision"] * values["recall_score"] / (values["precision"] +
                                                                            values["recall_score"])
    values["map_at_k"], values["mar_at_k"], values["ndcg"] = peer_ranking(pred, label, k, t)
    values["mae"], values["rmse"] = mean_absolute_error(o, p), root_mean_squared_error(o, p)
    values["coverage"] = pred.loc[pred["score"] >= t, "item_id"].nunique() / pred["item_id"].nunique()
    values["intra_list_similarity"] = peer_intra_list(pred, meta, k)
    pt, lt = test["score"].to_numpy(), test["score"].to_numpy() * 0.9
    values["concept_drift"] = abs(np.sqrt(np.mean((p - o) ** 2)) - np.sqrt(np.mean((pt - lt) ** 2)))
    values["prediction_drift"] = round((abs(p.mean() - pt.mean()) / max(abs(p.mean()), 1e-6) +
                                        abs(p.std() - pt.std()) / max(p.std(), 1e-6)) / 2, 2)
    n = min(len(p), len(pt))
    values["reconstruction_loss"] = round(float(np.mean(np.abs(p[:n] - pt[:n]))), 2)
    return values


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--users", type=int, default=100_000)
    parser.add_argument("--dims", type=int, default=32)
    parser.add_argument("--items", type=int, default=5_000)
    parser.add_argument("--peer-users", type=int, default=20_000)
    parser.add_argument("--repeat", type=int, default=1)
    options = parser.parse_args()

    rng = np.random.default_rng(0)
    users = np.sort(rng.integers(0, options.users, options.rows))
    items = rng.integers(0, options.items, options.rows)
    pred = pd.DataFrame({"user_id": users, "item_id": items, "score": rng.random(options.rows) * 5})
    pred = pred.drop_duplicates(["user_id", "item_id"]).reset_index(drop=True)
    label = pred[["user_id", "item_id"]].assign(score=np.clip(pred["score"] + rng.normal(size=len(pred)), 0, 5))
    test = pred.assign(score=pred["score"] * 1.1)
    meta = pd.DataFrame({"item_id": range(options.items),
                         **{f"f{j}": rng.random(options.items) for j in range(options.dims)}})
    k, t = 3, 2.5
    arguments = dict(pred=pred, label=label, item_metadata=meta, k=k, relevance_threshold=t, pred_test=test,
                     label_test=test.assign(score=test["score"] * 0.9))

    native_time, native = best(options.repeat, lambda: {m.__name__: m(**arguments).value
                                                        for m in rec.RECOMMENDER_METRICS_REGISTRY})
    peer_time, peer = best(options.repeat, lambda: peer_all(pred, label, test, meta, k, t))
    for name, value in peer.items():
        assert np.isclose(native[name], value, rtol=1e-9, equal_nan=True), (name, native[name], value)
    print(f"13 metrics (personalisation apart), {len(pred)} rows, {options.users} users, {options.dims} dimensions: "
          f"native {native_time:.3f} s, pandas/scikit-learn {peer_time:.3f} s, ratio {peer_time / native_time:.1f}")

    full_time, full = best(options.repeat, lambda: rec.personalisation(pred=pred, item_metadata=meta, k=k).value)
    print(f"personalisation at {pred['user_id'].nunique()} users: native {full_time:.3f} s "
          f"(the n x n matrix would hold {pred['user_id'].nunique() ** 2 * 8 / 2**30:.0f} GiB)")
    few = pred[pred["user_id"] < options.peer_users]
    small_time, small = best(options.repeat, lambda: rec.personalisation(pred=few, item_metadata=meta, k=k).value)
    matrix_time, matrix = best(options.repeat, lambda: peer_personalisation(few, meta, k))
    assert np.isclose(small, matrix, rtol=1e-9), (small, matrix)
    print(f"personalisation at {few['user_id'].nunique()} users: native {small_time:.3f} s, n x n cosine matrix "
          f"{matrix_time:.3f} s, ratio {matrix_time / small_time:.1f}")


if __name__ == "__main__":
    main()
