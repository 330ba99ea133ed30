"""The data-issue comparison of two Spark datasets weighs what one side lacks against chance
inside Spark, as the pandas datasets' comparison does: two random samples of one table report
nothing, a shifted range and a new category of a twentieth of the rows are each named, and the
Spark and pandas snapshots report the same issues."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

pytestmark = pytest.mark.spark

KINDS = dict(target_name="churned", categorical_features=["city"], continuous_features=["income", "age"])


def ordinary(rows, seed):
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({"income": rng.normal(3000.0, 500.0, rows).round(2),
                          "city": rng.choice(["lyon", "paris", "nice"], rows).astype(object),
                          "age": rng.integers(18, 80, rows),
                          "churned": rng.integers(0, 2, rows)})
    table.loc[rng.random(rows) < 0.05, "city"] = None
    return table


def datasets(spark, frame, kind):
    names = [c for c in frame.columns if c != "churned"]
    if kind == "pandas":
        return SimplePandasDataset(x_train=frame.drop(columns="churned"), y_train=frame["churned"],
                                   feature_names=names, **KINDS)
    return SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, **KINDS)


def halves(table, seed):
    order = np.random.default_rng(seed).permutation(len(table))
    half = len(table) // 2
    return (table.iloc[order[:half]].reset_index(drop=True), table.iloc[order[half:]].reset_index(drop=True))


def one_extreme(table):
    # A single value beyond the base's range: the largest of a fresh sample is beyond the
    # base's largest about half the time.
    return table.assign(income=table["income"].where(table.index != 0, table["income"].max() + 1.0))


def planted(table):
    rng = np.random.default_rng(5)
    city = table["city"].copy()
    city[rng.random(len(table)) < 0.05] = "brest"
    return table.assign(income=table["income"] + 1000.0, city=city)


@pytest.mark.parametrize("seed, change, expected", [
    (2, None, set()),
    (4, None, set()),
    (2, one_extreme, set()),
    (2, planted, {("feature_value_above_maximum", "income"), ("unrecognized_category", "city")}),
], ids=["clean", "clean-other-seed", "one-extreme", "planted"])
def test_spark_and_pandas_weigh_the_same_findings(spark, library_file, seed, change, expected):
    base, comparison = halves(ordinary(3000, seed), seed + 1)
    if change is not None:
        comparison = change(comparison)
    project = open_project("weighed")
    found = {}
    for kind in ("pandas", "spark"):
        pair = project.snapshots.create(name=f"pair-{kind}", dataset=datasets(spark, base, kind),
                                        comparison_dataset=datasets(spark, comparison, kind), model=None)
        _, issues, _ = pair.scan_data_issues()
        found[kind] = sorted(map(repr, issues[["name", "feature", "value"]].values.tolist()))
        assert set(zip(issues["name"], issues["feature"])) == expected, kind
    assert found["spark"] == found["pandas"]
