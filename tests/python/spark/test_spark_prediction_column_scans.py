"""A Spark frame that carries a model's stored predictions beside its features, as a user keeps
them: the prediction column is the model's output, not a feature, so the data-quality scans test
the same columns as on the pandas dataset of the same rows and never report the predictions. A
regressor's predictions with a few extreme values beside a feature with planted outliers (found),
and the same predictions beside clean features (nothing found)."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder

pytestmark = pytest.mark.spark


def priced(rows, seed, planted):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"area": rng.normal(80.0, 15.0, rows), "rooms": rng.integers(1, 6, rows),
                          "district": rng.choice(["north", "south", "east"], rows).astype(object),
                          "predicted": rng.normal(300.0, 40.0, rows), "price": rng.normal(300.0, 50.0, rows)})
    frame.loc[:9, "predicted"] = 5000.0  # a few wild predictions: the model's fault, not the data's
    if planted:
        frame.loc[20:34, "area"] = 2000.0
    return frame


@pytest.mark.parametrize("planted, reported", [(True, ["area"]), (False, [])])
def test_the_outlier_scan_leaves_stored_predictions_out(spark, library_file, planted, reported):
    frame = priced(3000, 11, planted)
    project = open_project("stored predictions")
    datasets = {
        "pandas": SimpleDatasetBuilder.datasets(training_features=frame, label="price", prediction="predicted"),
        "spark": SimpleSparkDatasetBuilder.datasets(training_features=spark.createDataFrame(frame), label="price",
                                                    prediction="predicted"),
    }
    found = {}
    for kind, dataset in datasets.items():
        assert "predicted" not in dataset.all_feature_names
        snapshot = project.snapshots.create(name=kind, dataset=dataset, model=None)
        _, issues, aggregates = snapshot.scan_outliers()
        found[kind] = (sorted(issues.feature), issues.measure_value.tolist(), aggregates.total_issues_tested.tolist())
    # area, rooms and the continuous target.
    assert found["spark"] == found["pandas"] == (reported, [15] if planted else [], [3])


@pytest.mark.parametrize("new_answer, reported", [(None, []), ("maybe", []), ("rare", ["rare"])])
def test_the_category_scan_leaves_a_new_predicted_class_out(spark, library_file, new_answer, reported):
    # Predicted texts beside the label, in one frame as the single-frame builder takes it (which
    # lists a text prediction among the categorical names): a class the model answers only in
    # the comparison is no category of the data. "rare" is a district the base lacks (planted).
    def table(seed, later):
        rng = np.random.default_rng(seed)
        frame = pd.DataFrame({"area": rng.normal(80.0, 15.0, 3000),
                              "district": rng.choice(["north", "south"], 3000).astype(object),
                              "predicted": rng.choice(["no", "yes"], 3000).astype(object),
                              "churned": rng.choice(["no", "yes"], 3000).astype(object)})
        if later and new_answer:
            frame.loc[rng.random(3000) < 0.1, "predicted"] = new_answer
        if later and reported:
            frame.loc[rng.random(3000) < 0.1, "district"] = "rare"
        return frame

    base, later = table(1, False), table(2, True)
    project = open_project("stored predicted classes")
    found = {}
    for kind in ("pandas", "spark"):
        if kind == "pandas":
            pair = [SimpleDatasetBuilder.dataset(features=f, label="churned", prediction="predicted") for f in (base, later)]
        else:
            pair = [SimpleSparkDatasetBuilder.dataset(features=spark.createDataFrame(f), label="churned",
                                                      prediction="predicted") for f in (base, later)]
        snapshot = project.snapshots.create(name=kind, dataset=pair[0], comparison_dataset=pair[1], model=None)
        _, issues, aggregates = snapshot.unknown_missing_categories_scan()
        found[kind] = (sorted(issues.value.astype(str)), aggregates.total_issues_tested.tolist())
    assert found["spark"] == found["pandas"]
    assert found["spark"][0] == reported
