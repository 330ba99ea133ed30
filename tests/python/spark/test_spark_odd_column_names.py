"""Columns named with blanks, quotes and non-ASCII letters, a label of "yes"/"no" texts and a
`boolean` feature with gaps, as Spark datasets and as pandas ones of the same rows: the scans
Spark runs find the same plants, and nothing on a clean pair."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder

pytestmark = pytest.mark.spark

NUMBER, TEXT, COUNT, OTHER, LABEL = 'ténure "m"', "plan's tier", "calls per week", "größe", "churned?"


def table(seed, planted, rows=3000):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({NUMBER: rng.normal(10.0, 3.0, rows).round(1),
                          TEXT: rng.choice(["basic", "plus", "premium"], rows), COUNT: rng.poisson(2.0, rows),
                          OTHER: rng.normal(0.0, 1.0, rows), "paperless": pd.array(rng.random(rows) < 0.6, "boolean"),
                          LABEL: rng.choice(["yes", "no"], rows)})
    frame.loc[frame.index[::17], "paperless"] = pd.NA
    if planted:
        frame[NUMBER] += 3.0
        frame.loc[rng.random(rows) < 0.1, TEXT] = "gold"
        frame.loc[frame.index[:15], OTHER] = 30.0
        frame.loc[rng.random(rows) < 0.95, COUNT] = np.nan
        frame.iloc[-10:] = frame.iloc[:10].to_numpy()
    return frame


PLANTS = {
    "scan_drift_metrics": {("feature_drift_above_threshold", TEXT), ("feature_drift_above_threshold", NUMBER),
                           ("feature_drift_below_threshold", NUMBER)},
    "scan_data_issues": {("feature_value_above_maximum", OTHER), ("feature_value_above_maximum", NUMBER),
                         ("unrecognized_category", TEXT)},
    "unknown_missing_categories_scan": {("Unknown Category", TEXT)},
    "scan_target_drift_metrics": set(),
    "scan_missing_data": {("missing_data_above_threshold", COUNT)},
    "scan_outliers": {("zscore_above_threshold", OTHER)},
    "scan_duplicate_rows": {("duplicate_row_issue", "None")},
}
ALONE = {"scan_missing_data", "scan_outliers", "scan_duplicate_rows"}


def spark_rows(spark, frame):
    return spark.createDataFrame(frame.astype({"paperless": object}).where(frame.notna(), None))


@pytest.mark.parametrize("planted", [False, True], ids=["clean", "planted"])
def test_odd_names_get_the_same_findings_on_spark_as_on_pandas(spark, library_file, planted):
    base, later = table(0, False), table(1, planted)
    builds = {"pandas": lambda frame: SimpleDatasetBuilder.dataset(features=frame, label=LABEL),
              "spark": lambda frame: SimpleSparkDatasetBuilder.dataset(features=spark_rows(spark, frame), label=LABEL)}
    found = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for kind, build in builds.items():
            project = open_project("odd names")
            pair = project.snapshots.create(name=kind, dataset=build(base), comparison_dataset=build(later), model=None)
            alone = project.snapshots.create(name=f"{kind} alone", dataset=build(later), model=None)
            for operation in PLANTS:
                _, issues, _ = getattr(alone if operation in ALONE else pair, operation)()
                named = zip(issues["name"], issues["feature"])
                found[kind, operation] = {(name, str(feature)) for name, feature in named}
    for operation, plants in PLANTS.items():
        assert found["spark", operation] == found["pandas", operation], operation
        assert found["pandas", operation] == (plants if planted else set()), operation
