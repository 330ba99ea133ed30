"""The missing and unknown category scan over Spark datasets judges the categories only one side
holds against chance as over pandas datasets, from counts taken in Spark: two samples of one
long list of codes report nothing, a new code on 30% of the rows is found, a short list keeps
every category only one side holds, missing values are one category, and the unused categories
of a pandas categorical column are none. Each case gives the same issues on both backends, in
one Spark job where nothing is found and two where something is."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import CategoricalDataMetricsScan, MissingUnknownFeatureCategoryScan
from pellar_navlet.spark.datasets import SimpleSparkDataset
from spark_jobs import jobs_run

pytestmark = pytest.mark.spark

ROWS = 20_000
LIST = 200_000
COLOURS = ["red", "green", "blue", "violet"]


class Snapshot:
    """The fields the scans read of a snapshot."""

    def __init__(self, dataset, comparison_dataset):
        self.dataset, self.comparison_dataset = dataset, comparison_dataset
        self.model = self.bias_params = None
        self.id, self.name = "snapshot-1", "codes"


def codes(rng, rows=ROWS, size=LIST):
    return pd.Series([f"id-{c}" for c in rng.integers(0, size, rows)], dtype=object)


def side(rng):
    return pd.DataFrame({"code": codes(rng), "colour": rng.choice(COLOURS, ROWS, p=[0.4, 0.3, 0.2, 0.1])})


def clean(rng):
    return side(rng), side(rng), []


def new_code(rng):
    base, comparison = side(rng), side(rng)
    comparison.loc[rng.random(ROWS) < 0.3, "code"] = "id-new"
    return base, comparison, [("Unknown Category", "code", "id-new")]


def new_integer_code(rng):
    base = pd.DataFrame({"code": rng.integers(0, LIST, ROWS)})
    comparison = pd.DataFrame({"code": np.where(rng.random(ROWS) < 0.3, LIST + 5, rng.integers(0, LIST, ROWS))})
    return base, comparison, [("Unknown Category", "code", str(LIST + 5))]


def short_lists(rng):
    base, comparison = side(rng), side(rng)
    comparison["colour"] = comparison["colour"].replace("violet", "red")
    comparison.loc[[10, 500, 9000], "colour"] = "gren"
    return base, comparison, [("Missing Category", "colour", "violet"), ("Unknown Category", "colour", "gren")]


def missing_values(rng):
    # Missing texts on the comparison alone; whole-number codes with a missing value (floats
    # then) on the base alone, against the comparison's whole numbers; a long list with
    # missing cells on both sides.
    base, comparison = side(rng), side(rng)
    comparison.loc[rng.random(ROWS) < 0.2, "colour"] = None
    base["level"] = pd.Series(rng.integers(0, 5, ROWS), dtype="int64").where(rng.random(ROWS) > 0.1)
    comparison["level"] = pd.Series(rng.integers(1, 6, ROWS), dtype="int64")
    for frame in (base, comparison):
        frame.loc[rng.random(ROWS) < 0.05, "code"] = None
    return base, comparison, [("Missing Category", "level", "0.0"), ("Missing Category", "level", "nan"),
                              ("Unknown Category", "colour", "None"), ("Unknown Category", "level", "5")]


def unused_categories(rng):
    # The same categories declared on both sides, some of them held by no row of one side.
    base, comparison = side(rng), side(rng)
    declared = COLOURS + ["black", "white"]
    base["colour"] = pd.Categorical(base["colour"], categories=declared)
    comparison["colour"] = pd.Categorical(comparison["colour"].replace("blue", "white"), categories=declared)
    return base, comparison, [("Missing Category", "colour", "blue"), ("Unknown Category", "colour", "white")]


CASES = [clean, new_code, new_integer_code, short_lists, missing_values, unused_categories]


def pandas_dataset(frame, continuous=()):
    categorical = [c for c in frame.columns if c not in continuous]
    return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.zeros(len(frame), dtype=int), name="t"),
                               feature_names=list(frame.columns), categorical_features=categorical,
                               continuous_features=list(continuous), target_name="t", target_categorical=False,
                               name="d")


def spark_dataset(spark, frame, continuous=()):
    # A Spark frame holds a pandas categorical column as its texts.
    rows = frame.assign(t=0).astype({c: object for c in frame.columns if frame[c].dtype == "category"})
    categorical = [c for c in frame.columns if c not in continuous]
    return SimpleSparkDataset(training_data=spark.createDataFrame(rows), feature_names=list(frame.columns),
                              categorical_features=categorical, continuous_features=list(continuous),
                              target_name="t", target_categorical=False, name="d")


def issues_of(result):
    return sorted((i.name, i.feature, str(i.value)) for i in result.issues)


@pytest.mark.parametrize("case", CASES, ids=[c.__name__ for c in CASES])
def test_spark_and_pandas_datasets_report_the_same_categories_beyond_chance(spark, case):
    base, comparison, expected = case(np.random.default_rng(7))
    on_pandas = MissingUnknownFeatureCategoryScan.execute(
        snapshot=Snapshot(pandas_dataset(base), pandas_dataset(comparison)))
    assert issues_of(on_pandas) == expected
    snapshot = Snapshot(spark_dataset(spark, base), spark_dataset(spark, comparison))
    on_spark, jobs = jobs_run(spark, lambda: MissingUnknownFeatureCategoryScan.execute(snapshot=snapshot))
    assert issues_of(on_spark) == expected
    assert jobs == (2 if expected else 1)
    # The categories each side holds, the missing value counted once.
    counted = [(a.name, a.total_issues_tested) for a in on_spark.aggregate_issues]
    assert counted == [(a.name, a.total_issues_tested) for a in on_pandas.aggregate_issues]


def test_the_count_of_new_categories_on_spark_is_a_finding_only_beyond_chance(spark, caplog):
    base, comparison, _ = clean(np.random.default_rng(11))
    snapshot = Snapshot(spark_dataset(spark, base), spark_dataset(spark, comparison))
    with caplog.at_level("INFO"):
        result = CategoricalDataMetricsScan.execute(snapshot=snapshot, features=None)
    assert [i.feature for i in result.issues if i.name == "missing_categories_above_threshold"] == []
    assert any("'missing_categories' for code" in r.getMessage() and "within chance" in r.getMessage()
               for r in caplog.records)


def test_a_feature_the_comparison_lists_continuous_is_compared_by_the_base_kind(spark):
    # A count of about twenty values is codes on one sample and numbers on the next: the base's
    # kind is both sides' kind, and a new count on 30% of the comparison's rows is found.
    rng = np.random.default_rng(5)
    base, comparison = side(rng), side(rng)
    base["count"] = rng.poisson(6, ROWS)
    comparison["count"] = np.where(rng.random(ROWS) < 0.3, 40, rng.poisson(6, ROWS))
    expected = [("Unknown Category", "count", "40")]
    on_pandas = MissingUnknownFeatureCategoryScan.execute(
        snapshot=Snapshot(pandas_dataset(base), pandas_dataset(comparison, continuous=["count"])))
    assert issues_of(on_pandas) == expected
    snapshot = Snapshot(spark_dataset(spark, base), spark_dataset(spark, comparison, continuous=["count"]))
    assert issues_of(MissingUnknownFeatureCategoryScan.execute(snapshot=snapshot)) == expected
    # The comparison's kind is not read: listed continuous in the base, the count is no category.
    reversed_kinds = Snapshot(spark_dataset(spark, base, continuous=["count"]), spark_dataset(spark, comparison))
    assert issues_of(MissingUnknownFeatureCategoryScan.execute(snapshot=reversed_kinds)) == []
