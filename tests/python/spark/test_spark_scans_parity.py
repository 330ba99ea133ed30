"""A credit-like table with planted drift, scanned as a new user would as pandas and as Spark datasets:
the drift snapshot scans flag the same issues on both."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

pytestmark = pytest.mark.spark

KINDS = dict(target_name="approved", categorical_features=["region"], continuous_features=["income", "age"])


def credit(rows, seed, income_shift):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(50.0 + income_shift, 10.0, rows), "age": rng.normal(40.0, 8.0, rows),
                          "region": rng.choice(["north", "south"], rows)})
    frame["approved"] = (frame.income + rng.normal(0, 5, rows) > 52).astype("int64")
    return frame


def dataset(spark, frame, kind):
    names = ["income", "age", "region"]
    if kind == "pandas":
        return SimplePandasDataset(x_train=frame[names], y_train=frame["approved"], feature_names=names, **KINDS)
    return SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, **KINDS)


def test_the_drift_scan_flags_the_same_issues_on_both_backends(spark, library_file):
    base, comparison = credit(400, 1, 0.0), credit(300, 2, 12.0)
    project = open_project("credit")
    found = {}
    for kind in ("pandas", "spark"):
        snapshot = project.snapshots.create(name=f"drift-{kind}", dataset=dataset(spark, base, kind),
                                            comparison_dataset=dataset(spark, comparison, kind), model=None)
        _, issues, _ = snapshot.scan_drift_metrics(drift_measures=["psi", "jensen_shannon"])
        found[kind] = sorted(map(repr, issues[["name", "feature"]].values.tolist()))
    assert found["spark"] == found["pandas"] and any("'income'" in row for row in found["spark"])


def test_the_accuracy_scan_runs_the_model_on_the_executors_and_flags_the_same_issues(spark, library_file):
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from pellar_navlet.core.models.model import Model
    from sklearn.linear_model import LogisticRegression

    frame = credit(300, 4, 0.0)
    names = ["income", "age"]
    # A model trained on flipped labels: accuracy well under the threshold.
    model = LogisticRegression().fit(frame[names], 1 - frame.approved)
    kinds = dict(target_name="approved", continuous_features=names, feature_names=names)
    found = {}
    project = open_project("credit-accuracy")
    for kind in ("pandas", "spark"):
        if kind == "pandas":
            data = SimplePandasDataset(x_train=frame[names], y_train=frame.approved, x_valid=frame[names],
                                       y_valid=frame.approved, **kinds)
        else:
            rows = spark.createDataFrame(frame[names + ["approved"]])
            data = SimpleSparkDataset(training_data=rows, validation_data=rows, **kinds)
        snapshot = project.snapshots.create(name=f"accuracy-{kind}", dataset=data, model=Model(model_fitted=model))
        _, issues, _ = snapshot.scan_accuracy_metrics()
        found[kind] = sorted(map(repr, issues[["name", "feature", "value"]].values.tolist()))
    assert found["spark"] == found["pandas"] and any("'accuracy_below_threshold'" in row for row in found["spark"])
