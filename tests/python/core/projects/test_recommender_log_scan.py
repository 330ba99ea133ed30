"""The recommender scan as a user runs it on a rating log (users, items, ratings, time stamps)
and item metadata: a model blind to the users' tastes is reported and one that follows them
is not, the errors are scikit-learn's, the scan is stored and read back by a new process, and
metadata holding texts is refused with a sentence that names its columns."""

import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import mean_absolute_error, mean_squared_error

from pellar_navlet.core.datasets.pandas import PandasRecommenderDataset
from pellar_navlet.core.projects import open as open_project

READ_BACK = """
import json, sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    scans = db.execute("SELECT id, status FROM scan").fetchall()
    issues = db.execute("SELECT issue, metric, metric_value FROM issue ORDER BY issue").fetchall()
print(json.dumps({"scans": [s[1] for s in scans], "issues": issues}))
"""
# What a model that ignores the users' tastes misses (the default interval (0.5, 1) for the
# rates, the errors above 1). Personalisation compares the users' score-weighted metadata, which
# the items' prices dominate here for every model.
BLIND = {"precision_below_threshold", "recall_score_below_threshold", "f1_score_below_threshold",
         "mae_above_threshold", "rmse_above_threshold"}
ALWAYS = {"personalisation_below_threshold"}


def rating_log(seed, model, users=400, items=250, per_user=20):
    rng = np.random.default_rng(seed)
    taste, traits = rng.normal(size=(users, 4)), rng.normal(size=(items, 4))
    user = np.repeat(np.arange(users), per_user)
    item = np.concatenate([rng.choice(items, per_user, replace=False) for _ in range(users)])
    affinity = (taste[user] * traits[item]).sum(axis=1)
    rating = np.clip(np.round(3 + 0.8 * affinity + rng.normal(0, 0.5, len(user))), 1, 5)
    score = 3 + 0.8 * affinity + rng.normal(0, 0.3, len(user)) if model == "follows tastes" else \
        rng.uniform(1, 5, len(user))
    log = pd.DataFrame({"user_id": user, "item_id": item, "recommendation_score": score, "engagement_score": rating,
                        "rated_at": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 90 * 86400, len(user)),
                                                                                  unit="s")})
    metadata = pd.DataFrame({"item_id": range(items), "price": rng.gamma(2.0, 10.0, items),
                             **{f"trait_{i}": traits[:, i] for i in range(4)}})
    return log, metadata


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("model, expected", [("follows tastes", set()), ("blind", BLIND)])
def test_a_blind_recommender_is_reported_and_one_that_follows_the_tastes_is_not(library_file, seed, model,
                                                                                 expected):
    log, metadata = rating_log(seed, model)
    snapshot = open_project("ratings").recommender_snapshots.create(
        name=model, dataset=PandasRecommenderDataset.create_from_denormalized(log, metadata))
    _, issues, _ = snapshot.scan_accuracy_metrics()
    assert set(issues["name"]) == expected | ALWAYS
    errors = dict(zip(issues["metric"], issues["metric_value"]))
    if model == "blind":
        assert errors["mae"] == pytest.approx(mean_absolute_error(log.engagement_score, log.recommendation_score))
        assert errors["rmse"] == pytest.approx(
            mean_squared_error(log.engagement_score, log.recommendation_score) ** 0.5)
    done = subprocess.run([sys.executable, "-c", READ_BACK, str(library_file)], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    stored = json.loads(done.stdout)
    assert stored["scans"] == ["COMPLETED"]
    assert sorted({issue for issue, _, _ in stored["issues"]}) == sorted(expected | ALWAYS)


def test_item_metadata_holding_a_genre_is_refused_naming_it_and_the_other_metrics_still_run(library_file):
    log, metadata = rating_log(0, "blind")
    dataset = PandasRecommenderDataset.create_from_denormalized(
        log, metadata.assign(genre=np.random.default_rng(1).choice(["rock", "jazz", "folk"], len(metadata))))
    snapshot = open_project("ratings").recommender_snapshots.create(name="genres", dataset=dataset)
    with pytest.raises(ValueError, match="^The item metadata columns 'genre' hold values that are not numbers"):
        snapshot.scan_accuracy_metrics()
    _, issues, _ = snapshot.scan_accuracy_metrics(metric_filter=["precision", "mae"])
    assert set(issues["name"]) == {"precision_below_threshold", "mae_above_threshold"}
