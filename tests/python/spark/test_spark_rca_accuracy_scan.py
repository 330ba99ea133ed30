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

from local_spark import GENERATED
from noisy_loans import noisy_loans_on_both
from rca_rules import accuracy_segments_found, age_lower_bounds, segment_rules

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]


@pytest.fixture(scope="module", autouse=True)
def generated_code(spark):
    """These scans carry thousands of rows through each plan, with the model's predictions: here
    generated code costs less processor time than interpreted expressions, as in a user's session.
    The session's own settings are back after the module."""
    conf = spark.conf
    kept = {key: conf.get(key, None) for key in GENERATED}
    for key, value in GENERATED.items():
        conf.set(key, value)
    yield
    for key, value in kept.items():
        conf.unset(key) if value is None else conf.set(key, value)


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
    chance alone and are not reported; a region the model was taught wrong (northerners over 75) is. The
    pandas tree of the same rows reports the same segments, rows and accuracies."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    # On 3,000 validation rows (6,000 in all) `age` over 75 for both regions, where the plant is
    # diluted to about 0.53, is within chance of 0.6 at the segment's level: the tree splits it
    # further, down to the northerners there, on both backends.
    on_pandas, on_spark, model = noisy_loans_on_both(spark, size, 2, planted)
    reported = {kind: accuracy_segments_found(project.snapshots.create(name=f"accuracy {kind}", dataset=data,
                                                                       model=model))
                for kind, data in (("pandas", on_pandas), ("spark", on_spark))}
    assert reported["spark"] == reported["pandas"]
    if planted:
        lower_bounds = age_lower_bounds([rule for rule, _, _ in reported["spark"]])
        assert reported["spark"] and len(lower_bounds) == len(reported["spark"]) and min(lower_bounds) >= 74
        assert all(accuracy < 0.6 for _, _, accuracy in reported["spark"])
    else:
        assert reported["spark"] == []
