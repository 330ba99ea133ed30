"""Root-cause scans of Spark datasets, as a new user runs them: the feature drift and the accuracy
scans grow their trees through the Spark dataset and handlers and find the planted regions."""

import re

import numpy as np
import pandas as pd
import pytest

from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core import models
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]


@pytest.fixture
def project(library_file):
    return open_project("spark trees")


def segment_rules(segments, issues):
    by_name = dict(zip(segments["name"], segments["business_rule"]))
    return [by_name[s] for s in issues["segment"]]


def test_feature_drift_scan_of_spark_datasets_finds_the_planted_region(spark, project):
    rng = np.random.default_rng(0)
    n = 1500

    def dataset(shift, name):
        age = rng.integers(18, 90, n).astype(float)
        region = rng.choice(["north", "south", "east"], n).astype(object)
        income = rng.normal(50, 10, n)
        if shift:
            income[(age > 75) & (region == "north")] += 12
        frame = pd.DataFrame({"age": age, "region": region, "income": income, "t": np.zeros(n, dtype=int)})
        return SimpleSparkDataset(training_data=spark.createDataFrame(frame), target_name="t",
                                  feature_names=["age", "region", "income"], categorical_features=["region"],
                                  continuous_features=["age", "income"], name=name)

    snapshot = project.snapshots.create(name="drift", dataset=dataset(False, "reference"),
                                        comparison_dataset=dataset(True, "current"), model=None)
    segments, issues, _ = snapshot.scan_drift_metrics_rca(features=["income"], drift_measures=["psi"],
                                                          max_tree_depth=1)
    above = issues[issues["name"] == "feature_drift_RCA_above_threshold"]
    rules = segment_rules(segments, above)
    lower_bounds = [float(a or b) for r in rules for a, b in re.findall(r"([\d.]+) < `age`|`age` > ([\d.]+)", r)]
    assert rules and max(lower_bounds) >= 70, rules


def test_accuracy_scan_of_a_spark_dataset_finds_the_wrong_group(spark, project):
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    rng = np.random.default_rng(3)
    n = 4000
    frame = pd.DataFrame({"age": rng.integers(18, 90, n).astype(float), "north": rng.integers(0, 2, n)})
    truth = (frame["age"] > 40).astype(int)
    h = n // 2
    # Trained on labels that are wrong for northerners over 60, checked on the right ones.
    taught = truth.copy()
    wrong = (frame["age"] > 60) & (frame["north"] == 1)
    taught[wrong] = 1 - taught[wrong]
    model = models.Model(DecisionTreeClassifier(max_depth=4, random_state=0)).fit(frame.iloc[:h], taught.iloc[:h])
    rows = frame.assign(y=truth)
    data = SimpleSparkDataset(training_data=spark.createDataFrame(rows.iloc[:h]),
                              validation_data=spark.createDataFrame(rows.iloc[h:]), target_name="y",
                              feature_names=["age", "north"], categorical_features=["north"],
                              continuous_features=["age"], name="loans")
    snapshot = project.snapshots.create(name="accuracy", dataset=data, model=model)
    segments, issues, aggregates = snapshot.scan_accuracy_metrics_rca(metric_filter=["accuracy"],
                                                                      thresholds={"accuracy": (0.6, 1.0)})
    rules = segment_rules(segments, issues)
    lower_bounds = [float(a or b) for r in rules for a, b in re.findall(r"([\d.]+) < `age`|`age` > ([\d.]+)", r)]
    assert rules and len(lower_bounds) == len(rules) and min(lower_bounds) >= 59, rules
    assert list(aggregates["name"]) == ["accuracy_RCA_below_threshold"]
