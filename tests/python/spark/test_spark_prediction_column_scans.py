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
