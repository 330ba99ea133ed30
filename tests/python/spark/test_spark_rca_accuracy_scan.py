"""The accuracy root-cause scan of a Spark dataset, as a new user runs it: the scan grows its tree through
the Spark dataset, the model run on the executors and the Spark handlers, and finds the wrongly taught
group."""

import numpy as np
import pandas as pd
import pytest

from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core import models
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

from rca_rules import age_lower_bounds, segment_rules

# The scan carries thousands of rows through each plan, with the model's predictions: under generated
# code (tests/python/spark/conftest.py), as in a user's session, it costs less processor time.
pytestmark = [pytest.mark.spark, pytest.mark.usefixtures("generated_code"),
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]


@pytest.fixture
def project(library_file):
    return open_project("spark trees")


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
    lower_bounds = age_lower_bounds(rules)
    assert rules and len(lower_bounds) == len(rules) and min(lower_bounds) >= 59, rules
    assert list(aggregates["name"]) == ["accuracy_RCA_below_threshold"]
