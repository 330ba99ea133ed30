"""The outcome labels of the accuracy scans are checked on a Spark dataset as on a pandas one: a
label the target does not hold is refused with the values it holds, before any scan is stored,
and labels it holds run."""

import sqlite3

import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core import models
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

pytestmark = [pytest.mark.spark]


@pytest.fixture
def snapshot(spark, library_file):
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"age": rng.integers(18, 90, 400).astype(float)})
    # Classes coded 2 and 3: the default outcome labels 1 and 0 are held by no row.
    answered = frame.assign(y=np.where(frame["age"] > 40, 3, 2))
    model = models.Model(DecisionTreeClassifier(max_depth=2, random_state=0)).fit(frame, answered["y"])
    data = SimpleSparkDataset(training_data=spark.createDataFrame(answered.iloc[:200]),
                              validation_data=spark.createDataFrame(answered.iloc[200:]), target_name="y",
                              feature_names=["age"], categorical_features=[], continuous_features=["age"],
                              name="answers")
    return open_project("spark labels").snapshots.create(name="labels", dataset=data, model=model)


def stored_scans(library_file):
    with sqlite3.connect(library_file) as connection:
        return connection.execute("SELECT count(*) FROM scan").fetchone()[0]


@pytest.mark.parametrize("options, sentence", [
    (dict(positive_outcome_label=7),
     "The outcome label 7 (positive_outcome_label) for scan_accuracy_metrics is held by no row of the label 'y'; "
     "its values are: '2', '3'. Give one of them."),
    (dict(thresholds={"true_pos_rate": (0.5, 1.0)}),
     "The outcome label 1 (the default of positive_outcome_label) for scan_accuracy_metrics is held by no row of the "
     "label 'y'; its values are: '2', '3'."),
])
def test_a_label_the_spark_target_does_not_hold_is_refused_with_its_values(library_file, snapshot, options, sentence):
    before = stored_scans(library_file)
    with pytest.raises(ValueError) as refused:
        snapshot.scan_accuracy_metrics(**options)
    assert str(refused.value).startswith(sentence), str(refused.value)
    assert stored_scans(library_file) == before


def test_labels_the_spark_target_holds_run(snapshot):
    _, issues, aggregates = snapshot.scan_accuracy_metrics(positive_outcome_label=3, negative_outcome_label=2)
    assert "true_pos_rate_below_threshold" in set(aggregates["name"]) and issues.empty


@pytest.mark.parametrize("classes", [("no", "yes"), ("0", "1")], ids=["words", "digits"])
def test_a_label_of_texts_leaves_the_default_outcome_rates_unmeasured_on_both_backends(spark, library_file, ansi,
                                                                                      caplog, classes):
    # The default outcome labels 1 and 0 are numbers, which no text of the label equals ("1" == 1 is
    # false, as NumPy compares the elements): on pandas and on Spark alike the two rates are NaN, the
    # scan says so in one sentence each that lists the label's values, and the accuracy is measured and
    # tested. Spark cast the texts to numbers once: "yes" stopped an ANSI session, and "1" counted as 1.
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    rng = np.random.default_rng(6)
    frame = pd.DataFrame({"age": rng.integers(18, 90, 600).astype(float)})
    inverted = np.asarray(classes, dtype=object)[(frame["age"] <= 40).astype(int)]
    model = models.Model(DecisionTreeClassifier(max_depth=2, random_state=0)).fit(
        frame, np.asarray(classes, dtype=object)[(frame["age"] > 40).astype(int)])
    answered = spark.createDataFrame(frame.assign(y=inverted))
    kinds = dict(target_name="y", feature_names=["age"], categorical_features=[], continuous_features=["age"],
                 name="texts")
    datasets = {"spark": SimpleSparkDataset(training_data=answered.limit(0), validation_data=answered, **kinds),
                "pandas": SimplePandasDataset(x_train=frame.iloc[:0], y_train=pd.Series(inverted[:0], name="y"),
                                              x_valid=frame, y_valid=pd.Series(inverted, name="y"), **kinds)}
    project = open_project("spark text labels")
    values = ", ".join(f"'{c}'" for c in sorted(classes))
    said = {}
    for backend, data in datasets.items():
        snapshot = project.snapshots.create(name=backend, dataset=data, model=model)
        caplog.clear()
        with caplog.at_level("WARNING"):
            _, issues, aggregates = snapshot.scan_accuracy_metrics()
        assert list(issues["name"]) == ["accuracy_below_threshold"] and issues["record"][0]["p_value"] < 1e-9
        rates = dict(zip(aggregates["name"], aggregates["issues_found"]))
        assert rates["true_pos_rate_below_threshold"] == 0 and rates["true_neg_rate_below_threshold"] == 0
        said[backend] = [r.getMessage() for r in caplog.records if "is held by no row" in r.getMessage()]
    assert said["spark"] == said["pandas"] and len(said["spark"]) == 2
    for sentence, rate in zip(said["spark"], ("true_pos_rate", "true_neg_rate")):
        assert f"its values are: {values}. '{rate}' is NaN without it" in sentence
