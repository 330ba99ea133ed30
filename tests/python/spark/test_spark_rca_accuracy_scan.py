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

from noisy_loans import CATEGORICAL, FEATURES, noisy_loans
from rca_rules import age_lower_bounds, segment_rules

pytestmark = [pytest.mark.spark,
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


@pytest.mark.parametrize("size", [20000, 6000])
@pytest.mark.parametrize("planted", [True, False], ids=["planted", "clean"])
def test_accuracy_scan_of_a_spark_dataset_reports_only_what_chance_does_not_explain(spark, project, planted, size):
    """Labels 30% noise everywhere: small segments of a model right 70% of the time fall under 0.6 by
    chance alone and are not reported; a region the model was taught wrong (northerners over 75) is."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    # On 3,000 validation rows `age` over 75 for both regions, where the plant is diluted to about
    # 0.53, is within chance of 0.6 at the segment's level: the tree splits it further, down to the
    # northerners there (0.31 on 283 rows).
    rows, model = noisy_loans(size, 2, planted)
    h = len(rows) // 2
    schema = "age double, north long, channel string, y long"
    data = SimpleSparkDataset(training_data=spark.createDataFrame(rows.iloc[:h], schema),
                              validation_data=spark.createDataFrame(rows.iloc[h:], schema), target_name="y",
                              feature_names=FEATURES, categorical_features=CATEGORICAL, continuous_features=["age"],
                              name="loans")
    snapshot = project.snapshots.create(name="accuracy", dataset=data, model=model)
    segments, issues, _ = snapshot.scan_accuracy_metrics_rca(metric_filter=["accuracy"],
                                                             thresholds={"accuracy": (0.6, 1.0)})
    rules = segment_rules(segments, issues)
    if planted:
        lower_bounds = age_lower_bounds(rules)
        assert rules and len(lower_bounds) == len(rules) and min(lower_bounds) >= 74, rules
    else:
        assert rules == []
