"""The loans sample with planted faults as a new user scans it in Spark: a snapshot of a Spark dataset and
`scan_data_issues` (against a comparison copy, and alone) store the issues the pandas dataset gets."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core import utils
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

pytestmark = pytest.mark.spark

KINDS = dict(target_name="approved", id_features=["loan_id"], categorical_features=["region"])


def dataset_on(kind, spark, frame, continuous):
    """The rows of `frame` as a dataset of the "pandas" or the "spark" kind."""
    names = [c for c in frame.columns if c != "approved"]
    if kind == "pandas":
        return SimplePandasDataset(x_train=frame.drop(columns="approved"), y_train=frame["approved"],
                                   feature_names=names, continuous_features=continuous, **KINDS)
    return SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names,
                              continuous_features=continuous, **KINDS)


def table(issues):
    return sorted(map(repr, issues[["name", "feature", "value"]].values.tolist()))


def test_spark_and_pandas_snapshots_store_the_same_data_issues(spark, library_file):
    loans = utils.load_sample("loans").reset_index(drop=True)
    loans.insert(0, "loan_id", np.arange(len(loans)))
    first_region = loans["region"].iloc[0]
    other = loans.drop(columns="age").assign(score=1.0)
    other["income"] = loans["income"].where(loans.index != 0, 1e6)
    other["region"] = loans["region"].replace({first_region: "space"})
    broken = loans.copy()
    broken["loan_id"] = broken["loan_id"].astype(float)
    broken.loc[[1, 2], "loan_id"] = np.nan
    broken.loc[5, "age"] = 10**6
    broken = pd.concat([broken, broken.iloc[[7]]], ignore_index=True)

    project = open_project("loans")
    found = {}
    for kind in ("pandas", "spark"):
        base = dataset_on(kind, spark, loans, ["age", "income"])
        comparison = dataset_on(kind, spark, other, ["income", "score"])
        pair = project.snapshots.create(name=f"pair-{kind}", dataset=base, comparison_dataset=comparison, model=None)
        segments, issues, aggregates = pair.scan_data_issues()
        alone = project.snapshots.create(name=f"alone-{kind}",
                                         dataset=dataset_on(kind, spark, broken, ["age", "income"]),
                                         model=None)
        _, alone_issues, alone_aggregates = alone.scan_data_issues(orderings=[("age", "income")])
        found[kind] = (segments["number_of_samples"].tolist(), table(issues), aggregates["name"].tolist(),
                       table(alone_issues),
                       dict(zip(alone_aggregates["name"], alone_aggregates["issues_found"])))
    assert found["spark"] == found["pandas"]
    assert found["spark"][4] == {"order_violation": int((broken["age"] > broken["income"]).sum()), "missing_id": 2,
                                 "duplicate_record": 2}


def test_a_feature_without_any_value_leaves_no_range_on_either_backend(spark, library_file):
    # A column whose every cell is empty has no minimum or maximum: Spark answers none, pandas NaN.
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"loan_id": np.arange(400), "income": rng.normal(50, 10, 400),
                          "blank": np.full(400, np.nan), "region": rng.choice(["north", "south"], 400),
                          "approved": rng.integers(0, 2, 400)})
    emptied = frame.assign(income=np.nan, loan_id=np.arange(400, 800))
    project = open_project("blank columns")
    found = {}
    for kind in ("pandas", "spark"):
        for name, comparison in (("both", frame.assign(loan_id=np.arange(400, 800))), ("one", emptied)):
            pair = project.snapshots.create(name=f"{name}-{kind}",
                                            dataset=dataset_on(kind, spark, frame, ["income", "blank"]),
                                            comparison_dataset=dataset_on(kind, spark, comparison, ["income", "blank"]),
                                            model=None)
            found[(kind, name)] = table(pair.scan_data_issues()[1])
    assert found[("spark", "both")] == found[("pandas", "both")]
    assert found[("spark", "one")] == found[("pandas", "one")]
    assert not any("base" in row for row in found[("pandas", "one")] + found[("pandas", "both")])
