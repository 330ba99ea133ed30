"""The Spark recommender, embeddings and time-series datasets on a local Spark session:
the pandas kinds' members as sorted collects, messages and causes, frame-valued members that
run no job, and checksums against xxhash64 values collected and summed in Python."""

import datetime

import pytest
from pyspark.errors import AnalysisException, IllegalArgumentException
from pyspark.ml.linalg import DenseVector
from pyspark.sql import functions as F

from pellar_navlet._native.spark.datasets.utils import _signed_hex
from pellar_navlet.core.datasets import AbstractEmbeddingsDataset, AbstractRecommenderDataset, AbstractTimeseriesDataset
from pellar_navlet.core.datasets.abstract_embeddings_dataset import EmbeddingsDatasetBackend
from pellar_navlet.core.datasets.abstract_recommender_dataset import RecommenderDataSegment, RecommenderDatasetBackend
from pellar_navlet.core.datasets.pandas import PandasRecommenderDataset
from pellar_navlet.spark.datasets import SparkEmbeddingsDataset, SparkRecommenderDataset, SparkTimeSeriesDataset
from pellar_navlet.spark.datasets.utils import hash_df
from spark_jobs import runs_no_job

pytestmark = pytest.mark.spark

SCORES = "user_id string, item_id string, recommendation_score double, engagement_score double"
SCORE_ROWS = [("u2", "i1", 0.9, 1.0), ("u1", "i2", 0.1, 0.0), ("u2", "i3", 0.5, 1.0), ("u3", "i1", 0.25, 0.0),
              ("u1", "i1", 0.75, 1.0)]
METADATA = "item_id string, genre string, year int"
METADATA_ROWS = [("i1", "a", 1990), ("i2", "b", 2000), ("i3", "c", 2010), ("i1", "d", 1991), ("i1", "e", 1992)]


def expected_hash(frame):
    """The oracle: each row's xxhash64 collected, summed in Python and wrapped to 64 bits."""
    hashes = [row[0] for row in frame.select(F.xxhash64(*[F.col(f"`{c}`") for c in frame.columns])).collect()]
    return ((sum(hashes) + 2**63) % 2**64) - 2**63


@pytest.fixture(scope="module")
def frames(spark):
    return spark.createDataFrame(SCORE_ROWS, SCORES), spark.createDataFrame(METADATA_ROWS, METADATA)


@pytest.fixture(scope="module")
def dataset(frames):
    return SparkRecommenderDataset(*frames)


def sorted_rows(frame):
    return sorted(tuple(row) for row in frame.collect())


def test_recommender_members_match_the_pandas_kind(spark, frames, dataset):
    scores, metadata = frames
    twin = PandasRecommenderDataset(scores.toPandas(), metadata.toPandas())
    assert isinstance(dataset, AbstractRecommenderDataset) and dataset.backend is RecommenderDatasetBackend.SPARK
    assert dataset.name == "SparkRecommenderDataset"
    assert sorted(r[0] for r in dataset.users.collect()) == sorted(twin.users)
    assert sorted(r[0] for r in dataset.items.collect()) == sorted(twin.items)
    assert (dataset.number_of_users, dataset.number_of_items) == (twin.number_of_users, twin.number_of_items)
    for member in ("recommendation_scores", "engagement_scores"):
        assert getattr(dataset, member).columns == list(getattr(twin, member).columns)
        assert sorted_rows(getattr(dataset, member)) == sorted(getattr(twin, member).itertuples(index=False, name=None))
    for user in ("u1", "nobody"):
        chosen = dataset.recommendation_scores_for(user)
        assert chosen.columns == ["user_id", "item_id", "recommendation_score"]
        assert sorted_rows(chosen) == sorted(twin.recommendation_scores_for(user).itertuples(index=False, name=None))
        assert sorted_rows(dataset.engagement_scores_for(user)) == sorted(
            twin.engagement_scores_for(user).itertuples(index=False, name=None))
    assert dataset.item_metadata is metadata
    assert sorted_rows(dataset.item_metadata_for("i1")) == sorted(r for r in METADATA_ROWS if r[0] == "i1")
    assert dataset.item_metadata_for("i9").collect() == []


def test_frame_valued_members_run_no_job(spark, dataset):
    for build in [lambda: dataset.users, lambda: dataset.items, lambda: dataset.recommendation_scores,
                  lambda: dataset.engagement_scores, lambda: dataset.recommendation_scores_for("u1"),
                  lambda: dataset.engagement_scores_for("u1"), lambda: dataset.item_metadata_for("i1"),
                  lambda: dataset.item_metadata_dimensions]:
        _, quiet = runs_no_job(spark, build)
        assert quiet
    _, quiet = runs_no_job(spark, lambda: dataset.number_of_users)
    assert not quiet


def test_item_metadata_dimensions_leave_out_the_first_column(spark, frames):
    scores, metadata = frames
    dimensions = SparkRecommenderDataset(scores, metadata.select("genre", "item_id", "year")).item_metadata_dimensions
    assert [r[0] for r in dimensions.collect()] == ["item_id", "year"]
    single = SparkRecommenderDataset(scores, metadata.select("item_id")).item_metadata_dimensions
    assert single.collect() == [] and single.columns == ["item_metadata_dimensions"]
    [field] = single.schema.fields
    assert field.dataType.typeName() == "string" and field.nullable is False


def test_recommender_failures_and_their_causes(spark, frames):
    scores, metadata = frames
    wrong = SparkRecommenderDataset(scores, metadata, user_col="who")
    with pytest.raises(ValueError, match="^Unable to find user u1$") as raised:
        wrong.recommendation_scores_for("u1")
    assert isinstance(raised.value.__cause__, AnalysisException)
    with pytest.raises(AnalysisException):
        wrong.users
    assert wrong.overall_checksum  # whole rows hash whatever the names
    absent = SparkRecommenderDataset(scores, None)
    with pytest.raises(ValueError, match="^Unable to find item i1$"):
        absent.item_metadata_for("i1")
    for member in ("checksum", "overall_checksum", "id", "item_metadata_dimensions"):
        with pytest.raises(ValueError, match="no item metadata"):
            getattr(absent, member)
    assert absent.number_of_users == 3 and absent.item_metadata is None
    nulls = spark.createDataFrame([("u1", "i1", 0.1, 1.0)] * 10 + [(None, "i1", 0.1, 1.0)], SCORES)
    assert SparkRecommenderDataset(nulls, metadata).number_of_users == 2


@pytest.mark.parametrize("columns, message", [
    (["item_id", "recommendation_score"], r"\{'user_id', 'engagement_score'\}"),
    (["USER_ID", "item_id", "recommendation_score", "engagement_score"], r"\{'user_id'\}"),
])
def test_create_from_denormalized_names_the_missing_columns(spark, frames, columns, message):
    scores, metadata = frames
    renamed = scores.toDF(*["USER_ID", "item_id", "recommendation_score", "engagement_score"]).select(*columns)
    with pytest.raises(ValueError, match="^Missing required columns in denormalized data: " + message + "$"):
        SparkRecommenderDataset.create_from_denormalized(renamed, metadata)


def test_create_from_denormalized_accepts_any_metadata_and_builds_its_own_class(frames):
    scores, metadata = frames

    class Mine(SparkRecommenderDataset):
        pass

    built = Mine.create_from_denormalized(scores, metadata.select("genre"))
    assert type(built) is Mine and built._user_item_engagement_scores is scores


@pytest.mark.parametrize("ansi", ["true", "false"])
def test_checksums_match_the_collected_oracle_in_either_ansi_mode(spark, frames, ansi):
    # Two rows whose hashes are both above 2^62 overflow a 64-bit sum.
    ids = spark.range(0, 500).select("id", F.xxhash64("id").alias("h")).collect()
    big = [row["id"] for row in ids if row["h"] > 2**62][:2]
    overflowing = spark.createDataFrame([(i,) for i in big], "id bigint")
    previous = spark.conf.get("spark.sql.ansi.enabled")
    spark.conf.set("spark.sql.ansi.enabled", ansi)
    try:
        assert hash_df(overflowing) == expected_hash(overflowing)
        scores, metadata = frames
        dataset = SparkRecommenderDataset(scores, metadata)
        h, m = expected_hash(scores), expected_hash(metadata)
        assert dataset.checksum == {RecommenderDataSegment.RECOMMENDATIONS: _signed_hex(h),
                                    RecommenderDataSegment.METADATA: str(m)}
        assert dataset.overall_checksum == _signed_hex(h + m) and dataset.id == "dataset_" + _signed_hex(h + m)[:8]
    finally:
        spark.conf.set("spark.sql.ansi.enabled", previous)


def test_checksums_ignore_row_order_and_count_duplicates(spark, frames):
    scores, metadata = frames
    base = SparkRecommenderDataset(scores, metadata)
    reordered = SparkRecommenderDataset(spark.createDataFrame(SCORE_ROWS[::-1], SCORES).repartition(3), metadata)
    assert reordered.checksum == base.checksum and reordered.id == base.id
    doubled = SparkRecommenderDataset(spark.createDataFrame(SCORE_ROWS + SCORE_ROWS[:1], SCORES), metadata)
    assert doubled.checksum[RecommenderDataSegment.RECOMMENDATIONS] != base.checksum[RecommenderDataSegment.RECOMMENDATIONS]
    empty = SparkRecommenderDataset(scores.limit(0), metadata.limit(0))
    assert list(empty.checksum.values()) == ["0", "0"] and (empty.overall_checksum, empty.id) == ("0", "dataset_0")


def test_a_negative_hash_is_written_with_its_sign(spark):
    rows = spark.range(0, 50).select(F.col("id").cast("string").alias("v"), F.xxhash64(F.col("id").cast("string")).alias("h"))
    value = next(row["v"] for row in rows.collect() if row["h"] < 0)
    frame = spark.createDataFrame([(value,)], "v string")
    assert hash_df(frame) < 0
    series = SparkTimeSeriesDataset(frame)
    assert series.overall_checksum == _signed_hex(hash_df(frame)) and series.overall_checksum.startswith("-")
    assert series.id == "ts_" + series.overall_checksum[:8] and len(series.id) == 11
    assert _signed_hex(-255) == "-ff" and _signed_hex(0) == "0"


def test_a_column_name_with_a_dot_names_that_column(spark):
    frame = spark.createDataFrame([("u.1", "i1", 0.5, 1.0)], "`user.id` string, item_id string, r double, e double")
    dataset = SparkRecommenderDataset(frame, None, user_col="user.id", recommendation_score_col="r",
                                      engagement_score_col="e")
    assert [tuple(r) for r in dataset.recommendation_scores_for("u.1").collect()] == [("u.1", "i1", 0.5)]
    assert dataset.recommendation_scores_for("u' OR 1=1 --").collect() == []


def test_embeddings_members(spark):
    frame = spark.createDataFrame([(1.0, 7, 2.0), (3.0, 8, 4.0), (5.0, 7, 6.0), (0.5, 7, 0.25)],
                                  "b double, movie int, a double")
    dataset = SparkEmbeddingsDataset(frame, item_col="movie")
    assert isinstance(dataset, AbstractEmbeddingsDataset) and dataset.backend is EmbeddingsDatasetBackend.SPARK
    assert dataset.name == "anonymous" and SparkEmbeddingsDataset(frame, "", "movie").name == ""
    assert dataset.data.columns == ["movie", "embedding"] and dataset.embedding_values is dataset.data
    assert dataset.items.columns == ["movie"] and dataset.number_of_items == 4
    vector = dataset.embedding_values_for(8)
    assert isinstance(vector, DenseVector) and vector.toArray().tolist() == [3.0, 4.0]
    assert dataset.embedding_values_for(7).toArray().tolist() in ([1.0, 2.0], [5.0, 6.0], [0.5, 0.25])
    with pytest.raises(ValueError, match='^No item with id "9" in the dataset.$') as raised:
        dataset.embedding_values_for(9)
    assert raised.value.__cause__ is None and raised.value.__context__ is None
    assert dataset.checksum == str(expected_hash(dataset.data)) and dataset.id == "dataset_" + dataset.checksum[:8]
    reordered = SparkEmbeddingsDataset(frame.orderBy(F.desc("a")), "other", "movie")
    assert reordered.checksum == dataset.checksum
    empty = SparkEmbeddingsDataset(frame.limit(0), item_col="movie")
    assert (empty.checksum, empty.id, empty.number_of_items) == ("0", "dataset_0", 0)
    with pytest.raises(IllegalArgumentException):
        SparkEmbeddingsDataset(spark.createDataFrame([(1, "x")], "item_id int, word string"))


def test_time_series_members(spark):
    rows = [(datetime.datetime(2024, 1, 1), 1.0), (datetime.datetime(2024, 1, 2), 2.5)]
    frame = spark.createDataFrame(rows, "timestamp timestamp, value double")
    series = SparkTimeSeriesDataset(frame)
    assert isinstance(series, AbstractTimeseriesDataset)
    assert (series.name, series.time_identifier, series.value_identifier) == ("SparkTimeSeriesDataset", "timestamp", "value")
    assert series.id_identifier is None and series.predictions is None and series.backend == "SPARK_TIMESERIES"
    assert series.overall_checksum == _signed_hex(expected_hash(frame))
    first = series.checksum()
    first["full_data"] = "changed"
    assert series.checksum() == {"full_data": series.overall_checksum}
    other = SparkTimeSeriesDataset(spark.createDataFrame(rows[::-1], "timestamp timestamp, value double"), "x",
                                   predictions=frame, time_col="t", value_col="v", id_col="k")
    assert other.id == series.id and (other.time_identifier, other.id_identifier) == ("t", "k")
    empty = SparkTimeSeriesDataset(frame.limit(0))
    assert (empty.overall_checksum, empty.checksum(), empty.id) == ("0", {"full_data": "0"}, "ts_0")


def test_spark_embeddings_reach_the_metrics_unchanged(spark):
    from pellar_navlet.core.pipelines.embeddings_pipelines import EmbeddingsDriftScanPipeline

    dataset = SparkEmbeddingsDataset(spark.createDataFrame([(1, 0.5, 1.5)], "item_id int, a double, b double"))
    pipeline = EmbeddingsDriftScanPipeline(dataset=dataset, comparison_dataset=dataset)
    # The Spark encodings handlers take the frames as they are.
    pipeline.run()
    assert pipeline.steps[0].base_embeddings is dataset.data and pipeline.state.name == "COMPLETE"
    from pellar_navlet.core.metrics.encodings import encoding_drift, hypercube_iou
    same = dict(base_embedding=dataset.data, comparison_embedding=dataset.data, index_feature="item_id")
    assert (encoding_drift(**same).value, hypercube_iou(**same).value) == (0.0, 1.0)
