"""The simple Spark dataset against the pandas dataset of the same rows: one table of conditions as the
trees write them, every operation asked of both; the rules where Spark answers otherwise (percentiles that
are column values, the checksum, the histogram labels); messages; memos and lazy members by job count."""

import datetime
import decimal
import math

import numpy as np
import pandas as pd
import pytest
from pyspark.errors import AnalysisException
from pyspark.sql import functions as F

from pellar_navlet.core.datasets import DataBackend, DatasetSegment, SimpleDataset
from pellar_navlet.core.datasets.abstract_dataset import PredictionCache
from pellar_navlet.core.datasets.dataprofile import FeatureType
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.spark.datasets import SimpleSparkDataset
from pellar_navlet.spark.datasets.base_spark_dataset import BaseSparkDatasetMixin
from pellar_navlet.spark.datasets.utils import computeNumericHistogram, computeNumericHistogram2, guess_cont_cat_col
from spark_jobs import jobs_run, runs_no_job

pytestmark = pytest.mark.spark

NAN = float("nan")
SCHEMA = "`a.b` double, `we``ird` long, city string, `when` timestamp, amount decimal(10,2), y long"
COLUMNS = ["a.b", "we`ird", "city", "when", "amount", "y"]
D = decimal.Decimal
DAY = datetime.datetime(2021, 1, 1)
TRAINING = [(0.5, 1, "Oslo", DAY, D("1.50"), 0), (NAN, 2, "it's", DAY + datetime.timedelta(days=40), D("2.25"), 1),
            (2.5, 3, None, DAY + datetime.timedelta(days=80), None, 0), (None, 4, "Oslo", None, D("0.75"), 1),
            (1.5, 5, "Paris", DAY + datetime.timedelta(days=120), D("1.50"), 1), (2.5, 3, "it's", DAY, D("3.00"), 0)]
VALIDATION = [(1.0, 2, "Oslo", DAY + datetime.timedelta(days=10), D("0.10"), 0),
              (3.5, 6, "Paris", DAY, D("2.00"), 1), (NAN, 1, None, None, None, 0),
              (2.0, 4, "it's", DAY + datetime.timedelta(days=200), D("1.25"), 1)]
FEATURES = ["a.b", "we`ird", "city", "when", "amount"]


def pandas_frame(rows):
    frame = pd.DataFrame(rows, columns=COLUMNS)
    frame["a.b"] = frame["a.b"].astype(float)
    frame["when"] = pd.to_datetime(frame["when"])
    return frame


@pytest.fixture(scope="module")
def pair(spark):
    """The same rows as a Spark and a pandas dataset; the testing split is empty."""
    training, validation = spark.createDataFrame(TRAINING, SCHEMA), spark.createDataFrame(VALIDATION, SCHEMA)
    kinds = dict(categorical_features=["city"], continuous_features=["a.b", "we`ird", "amount"],
                 date_features=["when"])
    on_spark = SimpleSparkDataset(training_data=training, validation_data=validation, feature_names=FEATURES,
                                  target_name="y", **kinds)
    train, valid = pandas_frame(TRAINING), pandas_frame(VALIDATION)
    on_pandas = SimplePandasDataset(x_train=train[FEATURES], y_train=train["y"], x_valid=valid[FEATURES],
                                    y_valid=valid["y"], feature_names=FEATURES, target_name="y", **kinds)
    return on_spark, on_pandas


def present(values):
    return [v for v in values if v is not None and not (isinstance(v, float) and math.isnan(v))]


def column_values(frame):
    return [row[0] for row in frame.collect()]


def same_value(a, b):
    a, b = (float(v) if isinstance(v, decimal.Decimal) else v for v in (a, b))
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if a is None or b is None or (isinstance(b, float) and math.isnan(b)):
        return a is None and (b is None or math.isnan(b))
    return a == pytest.approx(b)


CONDITIONS = ["", "`a.b` <= 1.5", "`a.b` > 1.5", "`a.b` != 2.5", "`city` == 'it\\'s'", "`city` != 'it\\'s'",
              "`we``ird` >= 3 and `city` != 'Oslo'", "`a.b` != 2.0 or `we``ird` < 2", "`when` > '2021-03-01'",
              "not `city` == 'Oslo'", "`a.b` == nan", "`we``ird` == 'x'", "`amount` >= 1.5",
              "`amount` != 1.5 and `a.b` < 3"]
SEGMENTS = [DatasetSegment.ALL, DatasetSegment.TRAINING, DatasetSegment.VALIDATION, DatasetSegment.TESTING]


@pytest.mark.parametrize("condition", CONDITIONS)
def test_every_operation_agrees_with_the_pandas_dataset(pair, condition):
    on_spark, on_pandas = pair
    for segment in SEGMENTS:
        expected = on_pandas.filter_count(condition, segment)
        assert on_spark.filter_count(condition, segment) == expected, segment
        spark_values = column_values(on_spark.get_segment_data("a.b", segment, condition))
        pandas_values = on_pandas.get_segment_data("a.b", segment, condition).tolist()
        assert len(spark_values) == len(pandas_values) == expected
        assert sorted(present(spark_values)) == sorted(present(pandas_values))
        for member in ("feature_min", "feature_max", "mean"):
            for column in ("a.b", "amount"):
                assert same_value(getattr(on_spark, member)(column, segment, condition),
                                  getattr(on_pandas, member)(column, segment, condition)), (member, column, segment)
        assert on_spark.get_feature_categories("city", segment, condition) == \
            on_pandas.get_feature_categories("city", segment, condition)
        assert on_spark.all_identical("city", segment, condition) == on_pandas.all_identical("city", segment, condition)
        # Spark's percentiles are values of the column: the smallest one with the share at or below it.
        values = sorted(present(pandas_values))
        median, quantiles = on_spark.median("a.b", segment, condition), on_spark.quantiles("a.b", [0.1, 0.5, 0.9],
                                                                                          segment, condition)
        if values:
            assert median == np.percentile(values, 50, method="inverted_cdf")
            assert quantiles == list(np.percentile(values, [10, 50, 90], method="inverted_cdf"))
        else:
            assert math.isnan(median) and all(math.isnan(q) for q in quantiles)
    filtered = on_spark.filter(condition)
    assert filtered.number_of_samples == on_pandas.filter_count(condition)
    assert filtered.name == on_spark.name + "|" + condition and filtered.history is on_spark.history
    assert set(filtered.checksum.values()) == {"0" * 16}


@pytest.mark.parametrize("condition", ["`we``ird` == 'x'", "`we``ird` != 'x'", "`city` == 3", "`a.b` > 1.5",
                                       "`when` > '2021-03-01'", "`a.b` != 2.0 or `we``ird` < 2"])
def test_conditions_answer_alike_with_ansi_on_and_off(pair, ansi, condition):
    on_spark, on_pandas = pair
    assert on_spark.filter_count(condition) == on_pandas.filter_count(condition)
    assert on_spark.get_feature_categories("city", DatasetSegment.ALL, condition) == \
        on_pandas.get_feature_categories("city", DatasetSegment.ALL, condition)
    assert same_value(on_spark.mean("a.b", DatasetSegment.ALL, condition),
                      on_pandas.mean("a.b", DatasetSegment.ALL, condition))


def test_raw_spark_sql_goes_to_filter_unchanged(spark, pair):
    on_spark, _ = pair
    union = spark.createDataFrame(TRAINING + VALIDATION, SCHEMA)
    for text in ["city LIKE 'O%'", "`a.b` IS NULL", "isnan(`a.b`)", "year(`when`) = 2021 AND y = 1"]:
        assert on_spark.filter_count(text) == union.filter(text).count(), text
    # The library's "!=" keeps no missing value; Spark's own reads NaN as a value.
    assert on_spark.filter_count("`a.b` != 2.5") == union.filter("`a.b` != 2.5 AND NOT isnan(`a.b`)").count() == 5
    assert union.filter("`a.b` != 2.5").count() == 7


def test_a_split_on_a_category_keeps_every_row_with_a_value_on_one_side(spark, pair):
    on_spark, _ = pair
    union = spark.createDataFrame(TRAINING + VALIDATION, SCHEMA)
    for column, value in (("city", "'Oslo'"), ("a.b", "1.0")):
        present = union.filter(f"`{column}` IS NOT NULL AND NOT isnan(`{column}`)" if column == "a.b"
                               else f"`{column}` IS NOT NULL").count()
        assert present < on_spark.number_of_samples, column  # the table has gaps there
        assert (on_spark.filter_count(f"`{column}` == {value}") + on_spark.filter_count(f"`{column}` != {value}")
                == present), column


def test_counts_kinds_and_frames(pair):
    on_spark, on_pandas = pair
    assert isinstance(on_spark, SimpleDataset) and isinstance(on_spark, BaseSparkDatasetMixin)
    assert on_spark.data_backend is DataBackend.SPARK
    for member in ("number_of_samples", "number_of_training_samples", "number_of_validation_samples",
                   "number_of_testing_samples", "feature_names", "all_feature_names",
                   "id_feature_names", "date_feature_names", "target_name", "has_predictions"):
        assert getattr(on_spark, member) == getattr(on_pandas, member), member
    assert on_spark.number_of_features == 4  # the date feature is no feature here
    assert on_spark.features_validation.columns == ["a.b", "we`ird", "city", "amount"]
    assert on_spark.features_testing.count() == 0 and on_spark.all_features.columns == FEATURES
    assert on_spark.prediction is on_spark.empty_pred and on_spark.prediction_validation is on_spark.empty_pred
    assert BaseSparkDatasetMixin.spark_numeric_types == ["byte", "short", "integer", "long", "float", "double",
                                                         "decimal"]
    assert [on_spark.is_numerical(n) for n in ("a.b", "we`ird", "city", "when", "amount", "zzz")] == [
        True, True, False, False, True, False]
    assert on_spark.to_dataframe().shape == (10, 6)


def test_histograms_follow_the_pandas_counts_and_labels(spark, pair):
    on_spark, on_pandas = pair
    labels, counts = on_spark.histogram("city")
    assert dict(zip(labels, counts)) == dict(zip(*on_pandas.histogram("city")))
    # An encoded column: one bucket per value, labelled by the value.
    assert on_spark.histogram("we`ird") == (["1", "2", "3", "4", "5", "6"], [2, 2, 2, 2, 1, 1])
    assert list(on_pandas.histogram("we`ird")[1]) == [2, 2, 2, 2, 1, 1]
    # A column that is not encoded: the pandas chart's bins ((e_i, e_i+1], the first closed below), each
    # labelled by its left edge rounded to two places.
    labels, counts = on_spark.histogram("a.b", 3)
    assert labels == ["0.5", "1.5", "2.5"] and counts == [3, 3, 1]
    assert (labels, counts) == tuple(on_pandas.histogram("a.b", 3))
    with pytest.raises(ValueError, match="^No feature, protected feature or target zzz in dataset.$"):
        runs_no_job(spark, lambda: on_spark.histogram("zzz"))


@pytest.mark.parametrize("values, expected", [
    ([0, 5, 10], ([0.0, 5.0, 10.0], [1, 2])),
    ([0, 5, 10, None], ([0.0, 5.0, 10.0], [1, 2])),
    ([None, None], ([], [])),
    ([7, 7, 7], ([7.0, 7.0, 7.0], [3, 0])),
])
def test_compute_numeric_histogram(spark, ansi, values, expected):
    frame = spark.createDataFrame([(v,) for v in values], "`v.1` long")
    assert computeNumericHistogram(frame, "v.1", 2) == expected


def test_histograms_over_given_bounds_and_decimals(spark):
    frame = spark.createDataFrame([(v,) for v in (0, 5, 10, -1)], "v long")
    assert computeNumericHistogram2(frame, "v", 10, 0, 2) == ([0.0, 5.0, 10.0], [1, 1])
    decimals = spark.createDataFrame([(decimal.Decimal("1.00"),), (decimal.Decimal("3.00"),)], "d decimal(10,2)")
    edges, counts = computeNumericHistogram(decimals, "d", 2)
    assert edges == [decimal.Decimal("1.00"), decimal.Decimal("2.00"), decimal.Decimal("3.00")] and counts == [1, 1]


def test_guess_cont_cat_col(spark):
    rows = [(1, 1.5, "a", True, decimal.Decimal("2.0"))] * 1001
    frame = spark.createDataFrame(rows, "i int, Zf double, s string, b boolean, d decimal(4,1)")
    assert guess_cont_cat_col(frame) == (["b", "d", "i", "s"], ["Zf"])
    assert guess_cont_cat_col(frame.limit(1000)) == (["b", "s"], ["Zf", "d", "i"])
    assert guess_cont_cat_col(frame.limit(0)) == (["b", "s"], ["Zf", "d", "i"])


def test_profiles_agree_with_pandas_where_the_rules_are_shared(pair):
    on_spark, on_pandas = pair
    spark_profiles = {p.feature: p for p in on_spark.generate_data_profile().feature_profiles}
    pandas_profiles = {p.feature: p for p in on_pandas.generate_data_profile().feature_profiles}
    assert list(spark_profiles) == list(pandas_profiles) == FEATURES + ["y"]
    for name, mine in spark_profiles.items():
        theirs = pandas_profiles[name]
        assert (mine.type, mine.missing_values) == (theirs.type, theirs.missing_values), name
        assert mine.missing_values_percentage == pytest.approx(theirs.missing_values_percentage)
    assert spark_profiles["a.b"].distinct_values == 10  # a continuous column counts the rows
    assert (spark_profiles["a.b"].minimum, spark_profiles["a.b"].maximum) == (0.5, 3.5)
    assert spark_profiles["city"].distinct_values == 3
    assert spark_profiles["when"].minimum == DAY.replace(tzinfo=datetime.timezone.utc).timestamp()
    with pytest.raises(NotImplementedError, match="^Group By not implemented for Spark$"):
        on_spark.generate_data_profile(group_by="")


def test_checksums_fold_in_the_column_names(spark, ansi):
    rows = [(1, "a"), (2, "b")]
    frame = spark.createDataFrame(rows, "x long, y string")
    first = SimpleSparkDataset(training_data=frame, feature_names=["x"], continuous_features=["x"])
    again = SimpleSparkDataset(training_data=frame.repartition(2), feature_names=["x"], continuous_features=["x"])
    renamed = SimpleSparkDataset(training_data=frame.toDF("z", "y"), feature_names=["z"], continuous_features=["z"])
    assert first.checksum == again.checksum and first.overall_checksum == again.overall_checksum
    assert first.checksum["training_data"] != renamed.checksum["training_data"]
    assert first.checksum["validation_data"] == first.checksum["testing_data"] == "0" * 16
    assert first.overall_checksum == first.checksum["training_data"]
    assert len(first.id) == 36 and first.name == first.id



def test_splits_not_given_are_empty_relations_with_the_checksums_of_empty_frames(spark):
    frame = spark.range(40).selectExpr("id % 7 as x", "cast(id % 3 as string) as c", "id % 2 as y")
    kinds = dict(feature_names=["x", "c"], continuous_features=["x"], categorical_features=["c"], target_name="y")
    empty = spark.createDataFrame([], frame.schema)
    alone = SimpleSparkDataset(training_data=frame, **kinds)
    given = SimpleSparkDataset(training_data=frame, validation_data=empty, testing_data=empty, **kinds)
    only_testing = SimpleSparkDataset(testing_data=frame, **kinds)
    assert alone.checksum == given.checksum and alone.overall_checksum == given.overall_checksum
    assert only_testing.checksum["testing_data"] == alone.checksum["training_data"] != "0" * 16
    for split in (alone._validation_data, alone._testing_data, only_testing._training_data):
        assert split.schema == frame.schema and split.count() == 0
    assert alone._all_data.count() == 40 and alone._all_data.schema == frame.schema
    # No frame of Python rows (read through Python workers) stands in for the absent splits.
    assert "LogicalRDD" not in alone._all_data._jdf.queryExecution().analyzed().toString()
    assert "LogicalRDD" in given._all_data._jdf.queryExecution().analyzed().toString()

def test_compare_feature_tests_the_difference_in_spark(spark, pair):
    on_spark, _ = pair
    shuffled = SimpleSparkDataset(training_data=spark.createDataFrame(VALIDATION + TRAINING[::-1], SCHEMA),
                                  feature_names=FEATURES, target_name="y", categorical_features=["city"],
                                  continuous_features=["a.b", "we`ird", "amount"], date_features=["when"])
    assert on_spark.compare_feature(shuffled, "city") and on_spark.compare_feature(shuffled, "y")
    changed = SimpleSparkDataset(training_data=spark.createDataFrame(VALIDATION + TRAINING[:-1] + TRAINING[:1],
                                                                     SCHEMA),
                                 feature_names=FEATURES, target_name="y", categorical_features=["city"],
                                 continuous_features=["a.b", "we`ird", "amount"], date_features=["when"])
    assert not on_spark.compare_feature(changed, "we`ird")
    shorter = on_spark.filter("`we``ird` > 1")
    assert jobs_run(spark, lambda: shorter.number_of_samples)[1] >= 1
    assert runs_no_job(spark, lambda: on_spark.compare_feature(shorter, "city")) == (False, True)


def test_memos_and_lazy_members_by_job_count(spark, pair):
    on_spark, _ = pair
    fresh = on_spark.filter("")
    assert runs_no_job(spark, lambda: on_spark.filter("`a.b` > 1"))[1]
    assert runs_no_job(spark, lambda: fresh.get_metric_calculation_params("`a.b` > 1"))[1]
    assert runs_no_job(spark, lambda: fresh.feature("a.b", "`city` == 'Oslo'"))[1]
    count, jobs = jobs_run(spark, lambda: fresh.filter_count("`a.b` > 1", DatasetSegment.VALIDATION))
    assert jobs >= 1 and runs_no_job(spark, lambda: fresh.filter_count("`a.b` > 1", DatasetSegment.VALIDATION)) == \
        (count, True)
    first = fresh.get_segment_data("a.b", DatasetSegment.TRAINING, "`we``ird` > 1")
    assert fresh.get_segment_data("a.b", DatasetSegment.TRAINING, "`we``ird` > 1") is first
    assert jobs_run(spark, lambda: fresh.number_of_samples)[1] >= 1
    assert runs_no_job(spark, lambda: fresh.number_of_samples)[1]


@pytest.mark.parametrize("column, segment, condition", [
    ("a.b", DatasetSegment.ALL, ""), ("amount", DatasetSegment.TRAINING, "`city` == 'Oslo'"),
    ("when", DatasetSegment.VALIDATION, "`a.b` > 1"), ("city", DatasetSegment.ALL, "`we``ird` >= 3"),
    ("a.b", DatasetSegment.TESTING, ""), ("amount", DatasetSegment.ALL, "`we``ird` == 'x'")])
def test_the_smallest_and_largest_value_of_a_selection_come_from_one_job(spark, pair, column, segment, condition):
    on_spark, on_pandas = pair
    fresh = on_spark.filter("")  # a dataset of its own: nothing of it remembered yet
    low, jobs = jobs_run(spark, lambda: fresh.feature_min(column, segment, condition))
    high, none = runs_no_job(spark, lambda: fresh.feature_max(column, segment, condition))
    assert jobs == 1 and none
    for found, member in ((low, "feature_min"), (high, "feature_max")):
        expected = getattr(on_pandas, member)(column, segment, condition)
        if column == "when":
            assert pd.Timestamp(found) == expected, member
        else:
            assert same_value(found, expected), (member, found, expected)
    # Another selection is measured afresh.
    assert jobs_run(spark, lambda: fresh.feature_max(column, segment, "`a.b` < 3"))[1] == 1


@pytest.mark.parametrize("column, segment, condition", [
    ("a.b", DatasetSegment.ALL, ""), ("we`ird", DatasetSegment.TRAINING, "`city` == 'Oslo'"),
    ("we`ird", DatasetSegment.VALIDATION, "`a.b` > 1"), ("a.b", DatasetSegment.TESTING, ""),
    ("a.b", DatasetSegment.ALL, "`we``ird` == 'x'"), ("amount", DatasetSegment.TRAINING, "`city` == 'Oslo'"),
    ("amount", DatasetSegment.ALL, ""), ("amount", DatasetSegment.VALIDATION, "`we``ird` == 'x'")])
def test_a_number_column_s_mean_and_its_extremes_come_from_one_job(spark, pair, column, segment, condition):
    on_spark, on_pandas = pair
    fresh = on_spark.filter("")  # a dataset of its own: nothing of it remembered yet
    mean, jobs = jobs_run(spark, lambda: fresh.mean(column, segment, condition))
    (low, high), none = runs_no_job(spark, lambda: (fresh.feature_min(column, segment, condition),
                                                    fresh.feature_max(column, segment, condition)))
    assert jobs == 1 and none
    for found, member in ((mean, "mean"), (low, "feature_min"), (high, "feature_max")):
        expected = getattr(on_pandas, member)(column, segment, condition)
        assert same_value(found, expected), (member, found, expected)
    # The largest value first (a split search's cut at the median, else at the mean): the mean then waits
    # for no job.
    other = on_spark.filter("")
    assert jobs_run(spark, lambda: other.feature_max(column, segment, condition))[1] == 1
    assert runs_no_job(spark, lambda: other.mean(column, segment, condition))[1]


def test_a_decimal_mean_whose_sum_overflows_answers_as_spark_s_mean_alone(spark, ansi):
    # Two values of 38 digits: their extremes are read, their sum overflows every decimal.
    big = D("9" * 37 + ".0")
    frame = spark.createDataFrame([(big, 0), (big, 1), (D("1.0"), 0)], "amount decimal(38,1), y long")
    dataset = SimpleSparkDataset(training_data=frame, feature_names=["amount"], target_name="y",
                                 continuous_features=["amount"], categorical_features=[])
    extremes, jobs = jobs_run(spark, lambda: (dataset.feature_min("amount"), dataset.feature_max("amount")))
    assert extremes == (D("1.0"), big) and jobs == 1
    spark_mean = frame.select(F.mean("amount"))
    if ansi == "true":
        with pytest.raises(Exception) as alone:
            spark_mean.first()
        with pytest.raises(type(alone.value)):
            dataset.mean("amount")
    else:
        assert spark_mean.first()[0] is None
        assert math.isnan(dataset.mean("amount"))


@pytest.mark.parametrize("column, condition, expected", [
    ("city", "`city` == 'Oslo'", True), ("city", "", False), ("a.b", "`we``ird` == 3", True),
    ("city", "`we``ird` == 3", False), ("a.b", "`we``ird` == 'x'", False)])
def test_whether_a_selection_holds_one_value_and_the_counts_are_one_job_each(spark, pair, column, condition,
                                                                              expected):
    on_spark, on_pandas = pair
    fresh = on_spark.filter("")  # a dataset of its own: nothing of it remembered yet
    assert jobs_run(spark, lambda: fresh.all_identical(column, DatasetSegment.ALL, condition)) == (expected, 1)
    assert on_pandas.all_identical(column, DatasetSegment.ALL, condition) == expected
    child = on_spark.filter(condition)
    # The child's union is persisted by the count that first reads it, in the same job.
    assert jobs_run(spark, lambda: child.number_of_samples) == (on_pandas.filter_count(condition), 1)
    for member, segment in (("number_of_training_samples", DatasetSegment.TRAINING),
                            ("number_of_validation_samples", DatasetSegment.VALIDATION)):
        assert jobs_run(spark, lambda: getattr(child, member)) == (on_pandas.filter_count(condition, segment), 1)


def test_metric_inputs_and_the_prediction_cache(spark, pair):
    on_spark, _ = pair
    rows, prediction, target, left_out = on_spark.get_metric_calculation_params("`a.b` > 1")
    assert (prediction, target, left_out) == (None, "y", None)
    assert rows.columns == ["a.b", "we`ird", "city", "amount", "y"] and rows.count() == 2
    assert on_spark.get_predictions_cache() is None
    scored = on_spark.features_validation.withColumn("y", F.lit(1)).withColumn("p", F.lit(0))
    on_spark.cache_predictions(scored, "p", "")
    cache = on_spark.get_predictions_cache()
    assert isinstance(cache, PredictionCache) and cache.get_target("x") == "y" and cache.get_predicted() == "p"
    assert cache.get_protected() is None and cache.get_data().is_cached
    assert cache.get_data("`city` == 'Oslo'").count() == 1
    on_spark.cache_predictions(scored.limit(1), "p", "")
    assert on_spark.get_predictions_cache() is cache and cache.get_data().count() == 1
    assert not scored.is_cached  # the rows it replaced are released


def test_a_dataset_with_predictions_filters_to_one_without(spark):
    frame = spark.createDataFrame([(1, 0, 1), (2, 1, 1)], "x long, y long, p long")
    dataset = SimpleSparkDataset(training_data=frame, feature_names=["x", "p"], continuous_features=["x", "p"],
                                 target_name="y", prediction_name="p")
    assert dataset.has_predictions and dataset.get_restricted_features() == ("y", "p")
    assert dataset.feature_names == ("x",) and dataset.prediction.columns == ["p"]
    child = dataset.filter("`x` > 1")
    assert not child.has_predictions and child._training_data.columns == ["x", "y"] and child.number_of_samples == 1


def test_row_checks_stream_their_rows(spark):
    rows = [(1, 5, 3, "a", 0), (2, 1, 2, "b", 1), (None, 2, 1, "b", 1), (4, 1, 2, "b", 1), (5, 7, None, "c", 0)]
    frame = spark.createDataFrame(rows, "`id%` long, lo long, hi long, k string, y long")
    dataset = SimpleSparkDataset(training_data=frame, feature_names=["id%", "lo", "hi", "k"], id_features=["id%"],
                                 continuous_features=["lo", "hi"], categorical_features=["k"], target_name="y")
    ordering = list(dataset.check_column_ordering_violations("hi", "lo"))
    assert sorted(r["order_violation_id"] for _, r in ordering) == ["id%=1", "id%=null"]
    assert [i for i, _ in ordering] == [0, 1] and list(ordering[0][1].index) == ["order_violation_id", "lo", "hi",
                                                                                  "id%"]
    duplicates = list(dataset.check_duplicate_row_violations())
    assert [r["duplicate_record_id"] for _, r in duplicates] == ["id%=2", "id%=4"]
    # A row missing a compared value is in no group: the two rows without "hi" are not reported.
    with_nulls = SimpleSparkDataset(training_data=frame.union(frame.filter("hi IS NULL")),
                                    feature_names=["id%", "lo", "hi", "k"], id_features=["id%"],
                                    continuous_features=["lo", "hi"], categorical_features=["k"], target_name="y")
    pairs = list(with_nulls.check_duplicate_row_violations(duplicate_features_subset=("k", "hi")))
    assert sorted(r["duplicate_record_id"] for _, r in pairs) == ["id%=2", "id%=4"]
    missing = list(dataset.check_missing_ids("id%", primary_ids=["k"]))
    assert [r["missing_record_id"] for _, r in missing] == ["k=b"]
    with pytest.raises(ValueError, match="^Feature or target zz does not exist.$"):
        dataset.check_column_ordering_violations("zz", "lo")
    with pytest.raises(ValueError, match="^lo is not a valid id feature.$"):
        dataset.check_duplicate_row_violations(ids=["lo"])
    checks = dataset.check_duplicate_row_violations()
    assert next(checks)[0] == 0  # a caller may stop after any row


@pytest.mark.parametrize("arguments, message", [
    (dict(feature_names=None), "^No feature names specified.$"),
    (dict(training_data=None), "^Expected training, validation or test data.$"),
    (dict(target_name="t"), "^t not in training data$"),
    (dict(categorical_features=["age"]), '^Categorical feature "age" not present in features.$'),
    (dict(continuous_features=["age"]), '^Continuous feature" age" not present in features.$'),
    (dict(date_features=["age"]), '^Date feature" age" not present in features.$'),
    (dict(id_features=["age"]), '^ID feature" age" not present in features.$'),
    (dict(id_features=["b"], categorical_features=["a"]), '^Categorical feature "a" not present in features.$'),
    (dict(feature_names=["x", "z"], categorical_features=["z", "x", "z"], continuous_features=["x", "z", "x"]),
     r"^Features \['z', 'x'\] are bothcategorical"),
    (dict(categorical_features=["x"], continuous_features=["x"]), r"^Features \['x'\] are bothcategorical"),
    (dict(continuous_features=[]), r"^Category of features \{'x'\} not specified.$"),
    (dict(feature_names=["x", "z"], continuous_features=["x", "z"]), "^Expecting 2 feature names but you provided 2"),
])
def test_construction_messages(spark, arguments, message):
    frame = spark.createDataFrame([(1, 0)], "x long, y long")
    given = dict(training_data=frame, feature_names=["x"], continuous_features=["x"], target_name="y")
    given.update(arguments)
    with pytest.raises(ValueError, match=message):
        SimpleSparkDataset(**given)


def test_kind_lists_keep_the_first_of_each_name_outside_the_ids_and_dates(spark):
    frame = spark.createDataFrame([(1.0, 2, "d", 0)], "x double, i long, d string, y long")
    dataset = SimpleSparkDataset(training_data=frame, feature_names=["x", "i", "d"], id_features=["i"],
                                 date_features=["d"], continuous_features=["x", "i", "x", "d"],
                                 categorical_features=[], target_name="y")
    assert list(dataset.continuous_features) == ["x"] and list(dataset.categorical_features) == []
    assert list(dataset.feature_names) == ["x"] and list(dataset._non_id_date_features) == ["x"]
    assert dataset.get_metric_calculation_params()[0].columns == ["x", "y"]


def test_masks_that_fail(spark, pair):
    on_spark, _ = pair
    with pytest.raises(ValueError, match='^Problem with mask "no_such > 1" for feature "city"$'):
        on_spark.feature("city", "no_such > 1")
    with pytest.raises(AnalysisException):
        on_spark.feature_training("city", "no_such > 1")
    with pytest.raises(ValueError, match="^Incompatible dataset backends$"):
        on_spark.feature_combined_std(pair[1], "a.b")
    with pytest.raises(ValueError, match=r"^Feature\(s\) \{'zzz'\} not in dataset features.$"):
        on_spark.categorical_features = ["zzz"]


def test_the_union_keeps_the_widest_split_and_is_released_with_its_dataset(spark):
    import gc

    schema = "x long, y long"
    wide = spark.createDataFrame([(i, i % 2) for i in range(20)], schema).repartition(3)
    empty = spark.createDataFrame(spark.sparkContext.emptyRDD(), schema)
    dataset = SimpleSparkDataset(training_data=wide, validation_data=empty, feature_names=["x"],
                                 continuous_features=["x"])
    union = dataset._all_data
    assert union.is_cached and union.rdd.getNumPartitions() == 3
    del dataset
    gc.collect()
    assert not union.is_cached


def test_a_split_the_caller_persisted_stands_for_the_union_and_stays_the_callers(spark):
    import gc

    frame = spark.range(30).selectExpr("id % 5 as x", "id % 2 as y").repartition(2)
    kinds = dict(feature_names=["x"], continuous_features=["x"])
    plain = SimpleSparkDataset(training_data=frame, **kinds)
    assert plain._all_data is not frame and not frame.storageLevel.useMemory
    frame.persist()
    try:
        dataset = SimpleSparkDataset(training_data=frame, **kinds)
        # The caller's persisted rows are read where they lie: no second copy of them is kept.
        assert dataset._all_data is frame and "Union" not in frame._jdf.queryExecution().analyzed().toString()
        assert dataset.checksum == plain.checksum and dataset.overall_checksum == plain.overall_checksum
        # The checksum's aggregate counted the rows: the count runs no job of its own.
        assert runs_no_job(spark, lambda: dataset.number_of_samples) == (30, True)
        assert runs_no_job(spark, lambda: plain.number_of_samples) == (30, True)
        assert dataset._all_data.rdd.getNumPartitions() == 2
        # With a second split given the dataset keeps a union of its own, as without persisting.
        both = SimpleSparkDataset(training_data=frame, validation_data=frame.limit(3), **kinds)
        assert both._all_data is not frame and both._all_data.is_cached
        del dataset, both
        gc.collect()
        assert frame.storageLevel.useMemory and frame.count() == 30
    finally:
        frame.unpersist()


def test_a_thread_without_an_active_session_uses_the_frames_session(spark):
    import threading

    from pyspark.sql import SparkSession

    frame = spark.createDataFrame([(1, 0), (2, 1)], "x long, y long")
    seen = {}

    def build():
        seen["active"] = SparkSession.getActiveSession()
        seen["dataset"] = SimpleSparkDataset(training_data=frame, feature_names=["x"], continuous_features=["x"])

    worker = threading.Thread(target=build)
    worker.start()
    worker.join()
    assert seen["dataset"].number_of_samples == 2 and seen["dataset"].number_of_validation_samples == 0
