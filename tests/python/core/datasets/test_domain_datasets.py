"""The recommender, embeddings and time-series datasets over pandas: interfaces, members,
messages and checksums (against a row-by-row hashlib oracle)."""

import abc
import hashlib
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import pellar_navlet.core.datasets.pandas as pandas_datasets
from pellar_navlet.core.datasets import (
    AbstractEmbeddingsDataset,
    AbstractRecommenderDataset,
    AbstractTimeseriesDataset,
    DataBackend,
)
from pellar_navlet.core.datasets.abstract_embeddings_dataset import EmbeddingsDatasetBackend
from pellar_navlet.core.datasets.abstract_recommender_dataset import RecommenderDataSegment, RecommenderDatasetBackend
from pellar_navlet.core.datasets.pandas import PandasEmbeddingsDataset, PandasRecommenderDataset, PandasTimeSeriesDataset


def oracle(frame):
    """The frame checksum written row by row with hashlib: MD5 of the values' texts joined by '|'."""
    total = 0
    for row in frame.itertuples(index=False):
        total += int(hashlib.md5("|".join(map(str, row)).encode()).hexdigest(), 16)
    return total % 2**128


def vector_text(vector):
    return "[" + ", ".join(repr(float(x)) for x in vector) + "]"


def embeddings_oracle(frame, item_col="item_id"):
    total = 0
    for item, vector in zip(frame[item_col], frame["embedding"]):
        total += int(hashlib.md5(f"{item}|{vector_text(vector)}".encode()).hexdigest(), 16)
    return total % 2**128


@pytest.fixture
def scores():
    return pd.DataFrame({
        "user_id": ["u2", "u1", "u2", "u3", "u1"],
        "item_id": ["i1", "i2", "i3", "i1", "i1"],
        "recommendation_score": [0.9, 0.1, 0.5, 0.25, 0.75],
        "engagement_score": [1.0, 0.0, 1.0, 0.0, 1.0],
        "extra": [1, 2, 3, 4, 5],
    })


@pytest.fixture
def metadata():
    return pd.DataFrame({"genre": ["a", "b", "c", "a"], "item_id": ["i1", "i2", "i3", "i1"], "year": [1990, 2000, 2010, 1991]})


# ------------------------------------------------------------------ interfaces


@pytest.mark.parametrize("interface, count, parameters", [
    (AbstractRecommenderDataset, 18, 2), (AbstractEmbeddingsDataset, 9, 2), (AbstractTimeseriesDataset, 5, 1)])
def test_interfaces_are_generic_abstract_classes_of_all_their_members(interface, count, parameters):
    assert len(interface.__abstractmethods__) == count
    assert len(interface.__parameters__) == parameters
    with pytest.raises(TypeError, match="abstract"):
        interface()
    members = {name: (property(lambda self: None) if isinstance(getattr(interface, name), property)
                      else (lambda self, *args: None)) for name in interface.__abstractmethods__}
    assert isinstance(abc.ABCMeta("Whole", (interface,), members)(), interface)
    missing_one = dict(members)
    missing_one.pop(sorted(members)[0])
    with pytest.raises(TypeError):
        abc.ABCMeta("Partial", (interface,), missing_one)()


def test_enumerations_are_their_own_types_and_not_numbers():
    assert [(m.name, m.value) for m in RecommenderDataSegment] == [("RECOMMENDATIONS", 0), ("ENGAGEMENT", 1), ("METADATA", 2)]
    for backend in (RecommenderDatasetBackend, EmbeddingsDatasetBackend):
        assert [(m.name, m.value) for m in backend] == [("PANDAS", 0), ("SPARK", 1), ("POLARS", 2)]
        assert backend.PANDAS != DataBackend.PANDAS and backend.SPARK != DataBackend.SPARK
        assert backend.PANDAS != 0 and backend.SPARK != 1
    assert RecommenderDatasetBackend.PANDAS != EmbeddingsDatasetBackend.PANDAS


def test_the_pandas_package_lists_the_five_kinds():
    assert pandas_datasets.__all__ == ["SimplePandasDataset", "BiasPandasDataset", "PandasRecommenderDataset",
                                       "PandasEmbeddingsDataset", "PandasTimeSeriesDataset"]


# ------------------------------------------------------------------ recommender


def test_recommender_members(scores, metadata):
    dataset = PandasRecommenderDataset(scores, metadata)
    assert isinstance(dataset, AbstractRecommenderDataset)
    assert dataset.backend is RecommenderDatasetBackend.PANDAS and dataset.name == "PandasRecommenderDataset"
    assert (dataset.user_identifier, dataset.item_identifier) == ("user_id", "item_id")
    pd.testing.assert_series_equal(dataset.users, pd.Series(["u2", "u1", "u3"]))
    assert dataset.number_of_users == 3 and dataset.number_of_items == 3
    assert list(dataset.recommendation_scores.columns) == ["user_id", "item_id", "recommendation_score"]
    assert list(dataset.engagement_scores.columns) == ["user_id", "item_id", "engagement_score"]
    chosen = dataset.recommendation_scores_for("u1")
    assert chosen.index.tolist() == [1, 4] and chosen["recommendation_score"].tolist() == [0.1, 0.75]
    assert dataset.engagement_scores_for("u2")["engagement_score"].tolist() == [1.0, 1.0]
    empty = dataset.recommendation_scores_for("nobody")
    assert empty.empty and list(empty.columns) == ["user_id", "item_id", "recommendation_score"]
    assert dataset.item_metadata is metadata
    first = dataset.item_metadata_for("i1")
    assert first.to_dict() == {"genre": "a", "year": 1990} and first.name == 0
    pd.testing.assert_series_equal(dataset.item_metadata_dimensions, pd.Series(["genre", "year"], dtype=object))


def test_recommender_member_failures(scores, metadata):
    dataset = PandasRecommenderDataset(scores, metadata)
    with pytest.raises(ValueError, match="^Unable to find item i9$") as raised:
        dataset.item_metadata_for("i9")
    assert isinstance(raised.value.__cause__, IndexError)
    absent = PandasRecommenderDataset(scores, None)
    with pytest.raises(ValueError, match="^Unable to find item i1$"):
        absent.item_metadata_for("i1")
    assert absent.item_metadata is None and absent.number_of_users == 3
    for member in ("checksum", "overall_checksum", "id"):
        with pytest.raises(ValueError, match="no item metadata"):
            getattr(absent, member)
    wrong = PandasRecommenderDataset(scores, metadata, user_col="who")
    with pytest.raises(KeyError):
        wrong.users


@pytest.mark.parametrize("drop, metadata_columns, message", [
    (["engagement_score"], ["item_id"], r"^Missing required columns in denormalized data: \{'engagement_score'\}$"),
    (["user_id", "engagement_score"], None,
     r"^Missing required columns in denormalized data: \{'user_id', 'engagement_score'\}$"),
    ([], ["item", "genre"], r"^Item metadata does not contain column 'item_id'$"),
])
def test_create_from_denormalized_checks_its_columns(scores, drop, metadata_columns, message):
    metadata = None if metadata_columns is None else pd.DataFrame(columns=metadata_columns)
    with pytest.raises(ValueError, match=message):
        PandasRecommenderDataset.create_from_denormalized(scores.drop(columns=drop), metadata)


def test_create_from_denormalized_builds_the_class_it_is_called_on(scores, metadata):
    class Mine(PandasRecommenderDataset):
        pass

    built = Mine.create_from_denormalized(scores, None)
    assert type(built) is Mine and built._user_item_engagement_scores is scores and built.item_metadata is None
    renamed = scores.rename(columns={"user_id": "who"})
    assert PandasRecommenderDataset.create_from_denormalized(renamed, metadata, user_col="who").users.tolist() == [
        "u2", "u1", "u3"]


def test_recommender_checksums_match_the_row_oracle(scores, metadata):
    dataset = PandasRecommenderDataset(scores, metadata)
    h, m = oracle(scores), oracle(metadata)
    assert dataset.checksum == {RecommenderDataSegment.RECOMMENDATIONS: format(h, "x"),
                                RecommenderDataSegment.METADATA: str(m)}
    assert dataset.overall_checksum == format(h + m, "x") and dataset.id == "dataset_" + format(h + m, "x")[:8]
    shuffled = PandasRecommenderDataset(scores.sample(frac=1, random_state=1), metadata.iloc[::-1])
    assert shuffled.checksum == dataset.checksum
    doubled = PandasRecommenderDataset(pd.concat([scores, scores.iloc[[0]]]), metadata)
    assert doubled.overall_checksum != dataset.overall_checksum
    empty = PandasRecommenderDataset(scores.iloc[0:0], metadata.iloc[0:0])
    assert list(empty.checksum.values()) == ["0", "0"] and empty.overall_checksum == "0" and empty.id == "dataset_0"


def test_the_overall_checksum_keeps_the_carry_of_two_large_sums():
    # Rows chosen so that both frame sums lie above 2^127: their sum needs 129 bits.
    rows, found = [], 0
    for value in range(2000):
        if int(hashlib.md5(str(value).encode()).hexdigest(), 16) >= 2**127 + 2**126:
            rows.append(value)
            found += 1
        if found == 2:
            break
    frame = pd.DataFrame({"user_id": [rows[0]], "item_id": [rows[1]], "recommendation_score": [0], "engagement_score": [0]})
    single = pd.DataFrame({"item_id": [rows[0]]})
    dataset = PandasRecommenderDataset(frame, single)
    h, m = oracle(frame), oracle(single)
    assert dataset.overall_checksum == format(h + m, "x")
    if h + m >= 2**128:
        assert len(dataset.overall_checksum) == 33


# ------------------------------------------------------------------ embeddings


def test_embeddings_members_and_vectors():
    frame = pd.DataFrame({"b": [0.5, 1.5, 2.5], "movie": [7, 8, 7], "a": [1.0, 2.0, 3.0]}, index=[10, 11, 12])
    dataset = PandasEmbeddingsDataset(frame, item_col="movie")
    assert isinstance(dataset, AbstractEmbeddingsDataset) and dataset.backend is EmbeddingsDatasetBackend.PANDAS
    assert dataset.name == "anonymous" and PandasEmbeddingsDataset(frame, "", "movie").name == ""
    assert list(dataset.data.columns) == ["movie", "embedding"] and dataset.data.index.tolist() == [10, 11, 12]
    assert dataset.embedding_values is dataset.data and dataset.item_identifier == "movie"
    np.testing.assert_array_equal(dataset.embedding_values_for(7), [0.5, 1.0])
    assert dataset.embedding_values_for(7).dtype == np.float64
    assert dataset.items.tolist() == [7, 8, 7] and dataset.number_of_items == 3
    assert list(frame.columns) == ["b", "movie", "a"]
    with pytest.raises(ValueError, match='^No item with id "7" in the dataset.$') as raised:
        dataset.embedding_values_for("7")
    assert isinstance(raised.value.__cause__, IndexError)
    with pytest.raises(KeyError):
        PandasEmbeddingsDataset(frame)


def test_embeddings_checksum_matches_the_oracle_and_ignores_order_labels_and_names():
    rng = np.random.default_rng(3)
    frame = pd.DataFrame(rng.normal(size=(20, 5)), columns=list("abcde")).assign(item_id=range(20))
    dataset = PandasEmbeddingsDataset(frame)
    assert dataset.checksum == str(embeddings_oracle(dataset.data))
    assert dataset.id == "dataset_" + dataset.checksum[:8]
    other = PandasEmbeddingsDataset(frame.sample(frac=1, random_state=2).rename(columns={"item_id": "key"})
                                    .set_axis(range(100, 120)), name="other", item_col="key")
    assert other.checksum == dataset.checksum and other.id == dataset.id
    empty = PandasEmbeddingsDataset(frame.iloc[0:0])
    assert (empty.checksum, empty.id, empty.number_of_items) == ("0", "dataset_0", 0)


def test_a_changed_middle_component_of_a_long_vector_changes_the_checksum():
    rng = np.random.default_rng(5)
    frame = pd.DataFrame(rng.normal(size=(4, 768))).assign(item_id=range(4))
    before = PandasEmbeddingsDataset(frame).checksum
    changed = frame.copy()
    changed.iloc[2, 384] *= 1 + 1e-12
    assert PandasEmbeddingsDataset(changed).checksum != before
    assert str(frame.iloc[2, :768].to_numpy()) == str(changed.iloc[2, :768].to_numpy())  # the print form hides it


# ------------------------------------------------------------------ time series


def test_time_series_defaults_and_checksums():
    index = pd.date_range("2024-01-01", periods=4, freq="D")
    series = pd.Series([1.0, 2.0, 2.0, 3.5], index=index)
    dataset = PandasTimeSeriesDataset(series, "sales")
    assert isinstance(dataset, AbstractTimeseriesDataset)
    assert dataset.data is series and dataset.predictions is None and dataset.name == "sales"
    assert dataset.overall_checksum == format(oracle(series.to_frame()), "x")
    assert dataset.id == f"ts_{abs(hash('sales'))}" and PandasTimeSeriesDataset(series, "sales").id == dataset.id
    moved = pd.Series([3.5, 2.0, 1.0, 2.0], index=pd.date_range("2030-01-01", periods=4, tz="UTC"))
    assert PandasTimeSeriesDataset(moved, "other").overall_checksum == dataset.overall_checksum
    given = PandasTimeSeriesDataset(series, "s", predictions=[1], dataset_id="mine", overall_checksum="abc")
    assert (given.id, given.overall_checksum, given.predictions) == ("mine", "abc", [1])
    blank = PandasTimeSeriesDataset(series, "s", dataset_id="", overall_checksum="")
    assert blank.id.startswith("ts_") and blank.overall_checksum == dataset.overall_checksum
    empty = PandasTimeSeriesDataset(pd.Series([], index=pd.DatetimeIndex([]), dtype=float), "e")
    assert empty.overall_checksum == "0"
    frame = pd.DataFrame({"a": [1.0, 2.0], "b": [3.25, 4.0]}, index=index[:2])
    assert PandasTimeSeriesDataset(frame, "f").overall_checksum == format(oracle(frame), "x")


@pytest.mark.parametrize("index", [pd.RangeIndex(2), pd.period_range("2024", periods=2, freq="D"),
                                   pd.Index(["a", "b"])])
def test_time_series_needs_a_datetime_index(index):
    with pytest.raises(ValueError, match="^'data' must be timeseries data with timeseries index$"):
        PandasTimeSeriesDataset(pd.Series([1.0, 2.0], index=index), "x")
    with pytest.raises(AttributeError):
        PandasTimeSeriesDataset(5, "x")


def test_the_core_imports_without_pyspark():
    code = ("import sys; sys.modules['pyspark'] = None\n"
            "import pellar_navlet.core.datasets.pandas, pellar_navlet.core.projects\n"
            "import pellar_navlet.core.pipelines.embeddings_pipelines\n"
            "try:\n    import pellar_navlet.spark.datasets\nexcept ImportError:\n    pass\n"
            "else:\n    raise SystemExit('the Spark datasets imported without PySpark')\n")
    subprocess.run([sys.executable, "-c", code], check=True)
