"""Recommendations with planted faults and a clean control, scanned as a new user would as pandas and
as Spark recommender datasets: the recommender scan flags the same issues on both."""

import numpy as np
import pandas as pd
import pytest

import pellar_navlet.spark  # noqa: F401  (registers the handlers)
from pellar_navlet.core.datasets.pandas import PandasRecommenderDataset
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SparkRecommenderDataset

pytestmark = pytest.mark.spark


def recommendations(seed, faulty):
    """60 users with 8 distinct items each; the engagement follows the score closely, except in
    the faulty table, whose scores ignore what users engage with."""
    rng = np.random.default_rng(seed)
    users = np.repeat(np.arange(60), 8)
    items = np.concatenate([rng.choice(100, 8, replace=False) for _ in range(60)])
    engagement = rng.uniform(0.0, 5.0, len(users))
    score = rng.uniform(0.0, 5.0, len(users)) if faulty else np.clip(engagement + rng.normal(0, 0.05, len(users)),
                                                                     0.0, 5.0)
    frame = pd.DataFrame({"user_id": users, "item_id": items, "recommendation_score": score,
                          "engagement_score": engagement})
    metadata = pd.DataFrame({"item_id": np.arange(100), "year": rng.uniform(1990, 2020, 100),
                             "length": rng.uniform(80, 180, 100), "rating": rng.uniform(1, 5, 100)})
    return frame, metadata


def scanned_issues(snapshot):
    _, issues, _ = snapshot.scan_accuracy_metrics()
    return dict(zip(issues["name"], issues["metric_value"]))


PLANTED = {"precision_below_threshold", "recall_score_below_threshold", "f1_score_below_threshold",
           "map_at_k_below_threshold", "mae_above_threshold", "rmse_above_threshold"}


@pytest.mark.parametrize("faulty", [True, False], ids=["planted", "control"])
def test_the_recommender_scan_flags_the_same_issues_on_both_backends(spark, library_file, faulty):
    frame, metadata = recommendations(5, faulty)
    project = open_project("recommendations")
    found = {}
    for kind in ("pandas", "spark"):
        if kind == "pandas":
            dataset = PandasRecommenderDataset(frame, metadata)
        else:
            dataset = SparkRecommenderDataset(spark.createDataFrame(frame), spark.createDataFrame(metadata))
        snapshot = project.recommender_snapshots.create(name=f"recommendations-{kind}", dataset=dataset)
        found[kind] = scanned_issues(snapshot)
    assert list(found["spark"]) == list(found["pandas"])
    assert list(found["spark"].values()) == pytest.approx(list(found["pandas"].values()), rel=1e-12)
    # Good predictions have small errors, which the scan's one interval also reports; the
    # raw metadata points every user the same way, so personalisation is low in both tables.
    assert (set(found["spark"]) & PLANTED) == (PLANTED if faulty else set())


def test_item_metadata_holding_a_genre_is_refused_on_both_backends_alike(spark, library_file):
    frame, metadata = recommendations(5, True)
    metadata["genre"] = np.random.default_rng(1).choice(["rock", "jazz", "folk"], len(metadata))
    project = open_project("recommendations")
    said = {}
    for kind in ("pandas", "spark"):
        dataset = (PandasRecommenderDataset(frame, metadata) if kind == "pandas" else
                   SparkRecommenderDataset(spark.createDataFrame(frame), spark.createDataFrame(metadata)))
        snapshot = project.recommender_snapshots.create(name=f"genres-{kind}", dataset=dataset)
        with pytest.raises(ValueError, match="^The item metadata columns 'genre' hold values that are not numbers") \
                as refused:
            snapshot.scan_accuracy_metrics()
        said[kind] = str(refused.value)
        _, issues, _ = snapshot.scan_accuracy_metrics(metric_filter=["precision", "mae"])
        assert set(issues["name"]) == {"precision_below_threshold", "mae_above_threshold"}
    assert said["spark"] == said["pandas"]
