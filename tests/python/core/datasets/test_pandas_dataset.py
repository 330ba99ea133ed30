"""The pandas dataset base and the simple pandas dataset on real frames."""

import gc
import hashlib
import math
import uuid
import weakref

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import AbstractDataset, DataBackend, DatasetSegment, SimpleDataset
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.dataprofile import FeatureType
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.datasets.pandas.base_pandas_dataset import BasePandasDatasetMixin, _clear_memos
from pellar_navlet.core.datasets.pandas.simple_pandas_dataset import SimplePandasPredictionCache
from pellar_navlet.core.datasets.utils import named_frame_checksum

MASK = (1 << 128) - 1


def simple(**kwargs):
    return SimplePandasDataset(**kwargs)


@pytest.fixture
def data():
    x_train = pd.DataFrame({"a": [1, 2, 3, 4], "b": ["x", "y", "x", None], "c": [0.5, np.nan, 2.5, 3.0]},
                           index=[10, 11, 12, 13])
    y_train = pd.Series([0, 1, 0, 1], name="t", index=[10, 11, 12, 13])
    x_valid = pd.DataFrame({"a": [5, 6], "b": ["y", "x"], "c": [1.0, 2.0]})
    y_valid = pd.Series([1, 0], name="t")
    return dict(x_train=x_train, y_train=y_train, x_valid=x_valid, y_valid=y_valid, feature_names=["a", "b", "c"],
                categorical_features=["b"], continuous_features=["a", "c"], target_name="t", name="ds")


@pytest.fixture
def dataset(data):
    return simple(**data)


class TestConstruction:
    @pytest.mark.parametrize(
        "changes, message",
        [
            (dict(feature_names=None), "No feature names specified."),
            (dict(categorical_features=["z"]), 'Categorical feature "z" not present in features.'),
            (dict(continuous_features=["z"]), 'Continuous feature "z" not present in features.'),
            (dict(date_features=["z"]), 'Date feature "z" not present in features.'),
            (dict(id_features=["z"]), 'ID feature" z" not present in features.'),
            (dict(categorical_features=["a", "b"]), r"Features \['a'\] are  both categorical and continuous."),
            (dict(continuous_features=["a"]), r"Category of features \{'c'\}  are not specified."),
            (dict(feature_names=["a", "b"], continuous_features=["a"]), "Expecting 3 feature names  but you provided 2."),
        ],
    )
    def test_checks_give_their_messages(self, data, changes, message):
        with pytest.raises(ValueError, match="^" + message.replace(".", r"\.").replace(r"\\.", r"\.") + "$"):
            simple(**{**data, **changes})

    @staticmethod
    def reference_kinds(features, categorical, continuous, dates, ids):
        """The kind lists and column positions a dataset keeps, by the rules written out in Python."""

        def first_of_each(names, excluded):
            kept = []
            for name in names:
                if name not in excluded and name not in kept:
                    kept.append(name)
            return kept

        held = set(ids) | set(dates)
        return (first_of_each(categorical, held), first_of_each(continuous, held),
                [i for i, n in enumerate(features) if n in dates], [i for i, n in enumerate(features) if n in ids],
                [i for i, n in enumerate(features) if n not in dates and n not in ids])

    @pytest.mark.parametrize(
        "categorical, continuous, dates, ids",
        [
            (["b", "b"], ["a", "c", "a"], [], []),
            (["b", "a"], ["c"], ["a"], ["a"]),
            (["b"], ["c", "a"], ["a"], []),
            (["b"], ["a", "c"], [], ["c"]),
            ([], ["a", "b"], ["c"], ["c", "c"]),
        ],
    )
    def test_kind_lists_and_positions_follow_the_rules(self, data, categorical, continuous, dates, ids):
        dataset = simple(**{**data, "categorical_features": categorical, "continuous_features": continuous,
                            "date_features": dates, "id_features": ids})
        expected = self.reference_kinds(["a", "b", "c"], categorical, continuous, dates, ids)
        assert (list(dataset.categorical_features), list(dataset.continuous_features), list(dataset._date_indices),
                list(dataset._id_indices), list(dataset._non_date_id_indices)) == expected

    def test_kind_lists_compare_labels_as_python_does(self):
        # 1 and 1.0 are one label; True is the label 1 as well.
        frame = pd.DataFrame({1: [1, 2], 2: [3, 4], 3: [5, 6]})
        dataset = simple(x_train=frame, y_train=pd.Series([0, 1]), feature_names=[1, 2, 3],
                         categorical_features=[1.0, True], continuous_features=[2, 3], id_features=[3.0])
        assert list(dataset.categorical_features) == [1.0]
        assert list(dataset.continuous_features) == [2]
        assert list(dataset._id_indices) == [2]

    def test_split_width_mismatches_name_the_training_count_first(self, data):
        with pytest.raises(ValueError, match="^Expecting 3 features in validation data but you provided 2.$"):
            simple(**{**data, "x_valid": data["x_valid"][["a", "b"]]})
        with pytest.raises(ValueError, match="^Expecting 3 features in test data but you provided 1.$"):
            simple(**{**data, "x_test": data["x_valid"][["a"]]})

    def test_missing_parts_are_filled_and_every_part_renumbered(self, data):
        dataset = simple(x_train=data["x_train"], feature_names=["a", "b", "c"], categorical_features=["b"],
                         continuous_features=["a", "c"])
        assert dataset.target_name == "target" and dataset._y_train.name == "target"
        assert dataset._x_valid.columns.tolist() == ["a", "b", "c"] and len(dataset._x_valid) == 0
        assert dataset._y_test.dtype == np.int64 and dataset._prediction_test.dtype == np.int64
        assert dataset._x_train.index.tolist() == [0, 1, 2, 3]
        assert data["x_train"].index.tolist() == [10, 11, 12, 13]
        assert dataset._all_training["target"].isna().all() and len(dataset._all_training) == 4
        assert dataset.is_numerical("a") and not dataset.is_numerical("b")
        assert dataset.prediction.empty and "None" not in dataset._all_data.columns.astype(str)

    def test_a_prediction_name_without_predictions_gives_a_column_of_missing_values(self, data):
        dataset = simple(**data, prediction_name="p")
        assert dataset._all_data["p"].isna().all() and dataset._all_training["p"].isna().all()
        assert dataset.has_predictions and list(dataset.checksum)[-3:] == ["prediction_train", "prediction_valid",
                                                                           "prediction_test"]

    def test_a_target_whose_length_differs_from_its_features_is_refused(self, data):
        with pytest.raises(ValueError, match="^The validation target has 1 values but the validation features have 2"):
            simple(**{**data, "y_valid": data["y_valid"].iloc[:1]})
        with pytest.raises(ValueError, match="training prediction has 2 values"):
            simple(**data, prediction_train=pd.Series([1, 0]), prediction_name="p")

    def test_stacked_views_keep_row_i_one_record(self, data):
        dataset = simple(**{**data, "y_train": None})
        assert dataset.target.isna().tolist() == [True] * 4 + [False] * 2
        assert dataset._all_data["a"].tolist() == [1, 2, 3, 4, 5, 6]

    def test_kind_lists_drop_id_and_date_features(self, data):
        dataset = simple(**{**data, "id_features": ["a"]})
        assert dataset.continuous_features == ("c",) and dataset.id_feature_names == ("a",)

    def test_a_training_frame_wider_than_100000_columns_is_cut(self, capsys):
        names = [f"f{i}" for i in range(100001)]
        frame = pd.DataFrame(np.zeros((1, 100001)), columns=names)
        dataset = simple(x_train=frame, feature_names=names, continuous_features=list(reversed(names)))
        out = capsys.readouterr().out.splitlines()
        assert out == ["The training dataset has 100001 features",
                       "The training dataset has more than 100000 features. We included only the first 100000 "
                       "features in the dataset"]
        assert dataset.number_of_features == 100000 and dataset._x_valid.shape[1] == 100000
        assert list(dataset.continuous_features) == sorted(names[:100000])

    def test_identity_and_caches(self, data):
        first, second = simple(**data), simple(**data)
        assert first.id != second.id and str(uuid.UUID(first.id)) == first.id
        assert list(first._eval_cache) == list(DatasetSegment)
        assert isinstance(first, BasePandasDatasetMixin) and isinstance(first, SimpleDataset)
        assert isinstance(first, AbstractDataset) and first.data_backend == DataBackend.PANDAS


class TestAccessors:
    def test_counts_views_and_names(self, dataset):
        assert (dataset.number_of_samples, dataset.number_of_training_samples,
                dataset.number_of_validation_samples, dataset.number_of_testing_samples) == (6, 4, 2, 0)
        assert dataset.all_feature_names == ("a", "b", "c") and dataset.get_restricted_features() == ("t",)
        assert dataset.features_validation.columns.tolist() == ["a", "b", "c"]
        assert dataset.target_training is dataset._y_train and dataset.history is dataset.get_dataset_history()
        assert not dataset.has_predictions and dataset.prediction_categorical == dataset.target_categorical
        assert dataset.to_dataframe().dtypes.astype(str).tolist() == ["Int64", "string", "Float64", "Int64"]

    def test_kind_setters(self, dataset):
        dataset.categorical_features = ["a", "t"]
        assert dataset.categorical_features == ("a",) and set(dataset.continuous_features) == {"b", "c"}
        with pytest.raises(ValueError, match=r"^Feature\(s\) \{'z'\} not in dataset features.$"):
            dataset.continuous_features = ["z", "a"]
        assert dataset.categorical_features == ("a",)

    def test_an_id_feature_moved_to_a_kind_keeps_its_position_views(self, data):
        dataset = simple(**{**data, "id_features": ["a"], "continuous_features": ["c"]})
        dataset.categorical_features = ["a", "b"]
        assert not dataset.is_id_feature("a") and dataset.number_of_id_features == 0
        assert dataset.feature_names == ("a", "b", "c") and dataset.id_feature_names == ("a",)


class TestColumnsAndStatistics:
    def test_columns_under_a_condition(self, dataset):
        assert dataset.feature("a").tolist() == [1, 2, 3, 4, 5, 6]
        selected = dataset.feature_training("a", "`c` > 1")
        assert selected.tolist() == [3, 4] and selected.index.tolist() == [2, 3]
        with pytest.raises(ValueError, match="^Unknown feature t$"):
            dataset.feature("t")
        assert dataset.get_segment_data("t", DatasetSegment.TRAINING, "`a` > 2").tolist() == [0, 1]
        assert dataset.get_segment_data("t", DatasetSegment.ALL, "`t` == 1").tolist() == [1, 1, 1]
        with pytest.raises(Exception):
            dataset.get_segment_data("a", DatasetSegment.TRAINING, "`t` == 1")

    def test_statistics_match_pandas(self, dataset):
        values = pd.Series([1, 2, 3, 4, 5, 6])
        assert dataset.median("a") == values.median() and dataset.mean("c") == pytest.approx(
            dataset.feature("c").mean())
        assert dataset.quantiles("a", [0.25, 0.5, 0.75], DatasetSegment.TRAINING) == [1.75, 2.5, 3.25]
        assert dataset.feature_min("b") == "x" and dataset.feature_max("a") == 6
        assert dataset.median("t") == 0.5
        assert math.isnan(dataset.feature_min("c", DatasetSegment.TRAINING, "`a` == 2"))
        assert dataset.quantiles("a", [0.5, 0.9], DatasetSegment.ALL, "`a` > 99")[0] != dataset.quantiles(
            "a", [0.5], DatasetSegment.ALL, "`a` > 99")[0]  # NaN
        with pytest.raises(TypeError):
            dataset.mean("b")

    def test_categories_and_identical_values(self, data):
        frame = pd.DataFrame({"n": [3, 1, 3, 2], "m": [7.0, np.nan, 7.0, np.nan], "s": ["b", "a", None, "a"]})
        dataset = simple(x_train=frame, feature_names=["n", "m", "s"], continuous_features=["n", "m"],
                         categorical_features=["s"])
        assert dataset.get_feature_categories("n") == (1, 2, 3)
        assert dataset.get_feature_categories("s")[:2] == ("a", "b")
        assert dataset.get_feature_categories("zz") == ()
        mixed = simple(x_train=pd.DataFrame({"v": pd.Series([4.5, "n/a", 1.0, None, "-", 2, 1.0], dtype=object)}),
                       feature_names=["v"], categorical_features=["v"])
        assert mixed.get_feature_categories("v") == (1.0, 2, 4.5, "-", "n/a", None)
        with pytest.raises(ValueError, match="^Unknown feature zz$"):
            dataset.all_identical("zz")
        assert dataset.all_identical("m", DatasetSegment.ALL, "`n` == 3")
        assert dataset.all_identical("m", DatasetSegment.ALL, "`n` == 2")
        assert not dataset.all_identical("m")
        assert not dataset.all_identical("m", DatasetSegment.ALL, "`n` > 10")

    def test_combined_std_joins_both_datasets(self):
        first = simple(x_train=pd.DataFrame({"v": [1, 2]}), feature_names=["v"], continuous_features=["v"])
        second = simple(x_train=pd.DataFrame({"v": [3.0, 4.0]}), feature_names=["v"], continuous_features=["v"])
        assert first.feature_combined_std(second, "v") == pytest.approx(math.sqrt(1.25))

        class Spark:
            data_backend = DataBackend.SPARK

        with pytest.raises(ValueError, match="^Incompatible dataset backends$"):
            first.feature_combined_std(Spark(), "v")

    def test_masks_are_cached_per_segment_with_least_recent_eviction(self, dataset):
        first = dataset.get_eval(DatasetSegment.TRAINING, "`a` > 0")
        assert dataset.get_eval(DatasetSegment.TRAINING, "`a` > 0") is first
        assert not first.to_numpy().flags.writeable
        for i in range(1, 32):
            dataset.get_eval(DatasetSegment.TRAINING, f"`a` > {i}")
            dataset.get_eval(DatasetSegment.TRAINING, "`a` > 0")
        dataset.get_eval(DatasetSegment.TRAINING, "`a` > 99")
        cache = dataset._eval_cache[DatasetSegment.TRAINING]
        assert len(cache) == 32 and "`a` > 1" not in cache and "`a` > 0" in cache

    def test_memoised_members_return_the_same_object_per_dataset(self, data):
        first, second = simple(**data), simple(**data)
        column = first.feature_validation("a", "")
        assert first.feature_validation("a", "") is column
        assert second.feature_validation("a", "") is not column
        assert first.get_segment_data("a", DatasetSegment.TRAINING) is first.get_segment_data("a", DatasetSegment.TRAINING)
        for _ in range(2):
            with pytest.raises(ValueError):
                first.feature_validation("zz", "")
        assert first.filter_count("", DatasetSegment.VALIDATION) == 2

    def test_memos_keep_datasets_alive_until_cleared(self, data):
        dataset = simple(**data)
        dataset.filter_count("`a` > 1")
        reference = weakref.ref(dataset)
        del dataset
        gc.collect()
        assert reference() is not None
        _clear_memos()
        gc.collect()
        assert reference() is None

    def test_cycles_through_a_dataset_and_its_prediction_cache_are_collected(self, data):
        dataset = simple(**data)
        dataset.history.append(dataset)
        dataset.cache_predictions(pd.DataFrame({"a": [5, 6], "t": [1, 0], "p": [1, 1]}), "p", "")
        dataset.get_predictions_cache().set_eval_cache({"loop": dataset})
        reference = weakref.ref(dataset)
        del dataset
        gc.collect()
        assert reference() is None


class TestProfilesAndHistograms:
    def test_profiles_count_distinct_values_and_missing_shares(self):
        frame = pd.DataFrame({"x": [1.0, 2.0, np.nan, 2.0, np.nan, 5.0, 6.0, np.nan, 8.0, 9.0],
                              "g": ["p", "p", "r", "r", "r", "p", "p", "p", "p", "p"]})
        dataset = simple(x_train=frame, feature_names=["x", "g"], continuous_features=["x"],
                         categorical_features=["g"])
        profile = dataset.generate_data_profile()
        x = profile.feature_profiles[0]
        assert (x.distinct_values, x.missing_values, x.missing_values_percentage, x.minimum, x.maximum) == (
            6, 3, 0.3, 1.0, 9.0)
        assert profile.name == "" and profile.hash == dataset.overall_checksum
        assert profile.feature_profiles[2].type == FeatureType.Categorical  # the target
        grouped = dataset.generate_data_profile(group_by="g")
        assert [p.condition for p in grouped.feature_profiles][::3] == ['"g" = "p"', '"g" = "r"']
        r = grouped.feature_profiles[3]
        assert (r.missing_values, r.missing_values_percentage) == (2, 2 / 3)

    def test_numeric_group_values_stand_without_quotes(self):
        frame = pd.DataFrame({"v": [1, 2, 3], "g": [1, 2, 1]})
        dataset = simple(x_train=frame, feature_names=["v", "g"], continuous_features=["v", "g"])
        assert {p.condition for p in dataset.generate_data_profile("g").feature_profiles} == {'"g" = 1', '"g" = 2'}

    def test_date_profiles_are_nanoseconds_since_1970(self):
        frame = pd.DataFrame({"d": pd.to_datetime(["1970-01-02", "1970-01-05"])})
        dataset = simple(x_train=frame, feature_names=["d"], date_features=["d"])
        assert dataset.generate_data_profile().feature_profiles[0].minimum == 86400000000000

    @pytest.mark.parametrize(
        "values, expected",
        [([0, 1, 1, 2], [["0", "1", "2"], [1, 2, 1]]), (["x", "y", "x", None], [["x", "y"], [2, 1]]),
         ([np.nan, np.nan], [[], []])],
    )
    def test_histograms_of_small_columns(self, values, expected):
        dataset = simple(x_train=pd.DataFrame({"v": values}), feature_names=["v"], categorical_features=["v"])
        assert dataset.histogram("v") == expected

    def test_histograms_of_fractional_and_many_whole_values(self):
        rng = np.random.default_rng(3)
        frame = pd.DataFrame({"f": rng.normal(size=1000), "w": np.arange(101)[rng.integers(0, 101, 1000)]})
        frame.loc[0:100, "w"] = np.arange(101)
        dataset = simple(x_train=frame, feature_names=["f", "w"], continuous_features=["f", "w"])
        labels, counts = dataset.histogram("f")
        reference = frame["f"].value_counts(bins=15, sort=False)
        assert len(labels) == 15 and counts == reference.tolist() and sum(counts) == 1000
        assert labels[0] == str(round(reference.index[0].left, 2))
        assert len(dataset.histogram("w", bins=7)[0]) == 7
        with pytest.raises(ValueError, match="^No feature, protected feature, prediction or target q in dataset.$"):
            dataset.histogram("q")

    @pytest.mark.parametrize("shape", ["normal", "whole", "constant", "rounded", "narrow", "zeros"])
    def test_numeric_histograms_label_and_count_as_pandas_cut_does(self, shape):
        # Reference: pandas' cut of the extremes (its rounded breaks label the bins) and
        # value_counts on its edges, over columns of many magnitudes and bin counts.
        rng = np.random.default_rng(len(shape))
        for _ in range(60):
            n, scale, bins = int(rng.integers(1, 40)), 10.0 ** int(rng.integers(-12, 12)), int(rng.integers(1, 20))
            values = {"normal": lambda: rng.normal(rng.normal() * scale, scale, n),
                      "whole": lambda: rng.integers(-50, 50, n) * 10.0 ** int(rng.integers(0, 4)),
                      "constant": lambda: np.full(n, rng.normal() * scale),
                      "rounded": lambda: np.round(rng.normal(0, scale, n), int(rng.integers(0, 4))),
                      "narrow": lambda: rng.uniform(0, 1, n) * scale + 1e3 * scale,
                      "zeros": lambda: np.zeros(n) if n % 2 else rng.integers(0, 3, n).astype(float)}[shape]()
            column = pd.Series(values)
            encoded = column.nunique() <= 100 and bool((np.floor(column) == column).all())
            cut, edges = pd.cut(pd.Series([column.min(), column.max()]), column.nunique() if encoded else bins,
                                retbins=True, include_lowest=True)
            if encoded:
                labels = [str(round(i.left + (i.right - i.left) / 2)) for i in cut.cat.categories]
            else:
                labels = [str(round(float(i.left), 2)) for i in cut.cat.categories]
            dataset = simple(x_train=pd.DataFrame({"v": values}), feature_names=["v"], continuous_features=["v"])
            assert dataset.histogram("v", bins=bins) == [labels, column.value_counts(bins=edges, sort=False).tolist()]

    def test_text_histograms_of_a_split_dataset_list_values_as_pandas_counts_them(self):
        # The builder's splits reorder the rows: the labels follow the first appearance in
        # the stacked rows. Missing values are left out; a text "nan" beside NaN is a value.
        rng = np.random.default_rng(5)
        words = np.array(["a", "b", "c", "d"], dtype=object)
        plain = pd.Series(words[rng.integers(0, 4, 400)])
        plain[::7] = None
        plain[3::11] = np.nan
        nan_text = plain.copy()
        nan_text[5::13] = "nan"
        frame = pd.DataFrame({"plain": plain, "nan_text": nan_text,
                              "category": pd.Categorical(plain, categories=["d", "c", "b", "a"]),
                              "string": plain.astype("string"), "label": rng.integers(0, 2, 400)})
        dataset = SimpleDatasetBuilder.dataset(features=frame, label="label", name="texts")
        assert dataset.all_features["plain"].tolist() != frame["plain"].tolist()
        for name in ("plain", "nan_text", "category", "string"):
            reference = dataset.all_features[name].convert_dtypes().dropna().value_counts(sort=False)
            assert dataset.histogram(name) == [[str(key) for key in reference.index], reference.tolist()], name


class TestRowChecks:
    @pytest.fixture
    def ids(self):
        frame = pd.DataFrame({"customer": [17, 18, 19, 17], "branch": ["north", "south", "north", "north"],
                              "lo": [1.0, 5.0, 2.0, np.nan], "hi": [2.0, 4.0, 2.0, 1.0]})
        return simple(x_train=frame, y_train=pd.Series([1, 1, 0, 1]), feature_names=list(frame.columns),
                      id_features=["customer", "branch"], continuous_features=["lo", "hi"])

    def test_ordering_violations_are_strict_and_carry_record_ids(self, ids):
        rows = list(ids.check_column_ordering_violations("hi", "lo"))
        assert [label for label, _ in rows] == [1]
        assert rows[0][1].tolist() == ["customer=18|branch=south", 5.0, 4.0]
        assert [r[1]["order_violation_id"] for r in ids.check_column_ordering_violations("hi", "lo", ())] == [1]
        with pytest.raises(ValueError, match="^Feature or target z does not exist.$"):
            ids.check_column_ordering_violations("z", "lo")
        with pytest.raises(ValueError, match="^lo is not a valid id feature.$"):
            ids.check_column_ordering_violations("hi", "lo", ("lo",))

    def test_duplicates_and_missing_ids(self, ids):
        rows = list(ids.check_duplicate_row_violations(("customer", "branch")))
        assert [r[1]["duplicate_record_id"] for r in rows] == ["customer=17|branch=north"] * 2
        assert list(ids.check_duplicate_row_violations()) == []
        missing = simple(x_train=pd.DataFrame({"k": [1.0, np.nan, 3.0], "v": [7, 8, 9]}), feature_names=["k", "v"],
                         id_features=["k", "v"])
        found = list(missing.check_missing_ids("k"))
        assert [label for label, _ in found] == [1] and found[0][1]["missing_record_id"] == "v=8.0"

    @pytest.mark.parametrize("dtype", ["float16", "float32", "int8", "uint64", "bool"])
    def test_a_repeated_row_is_found_in_every_numeric_storage(self, dtype):
        # One planted repeat among distinct rows, its neighbours differing: exactly its two rows.
        rng = np.random.default_rng(0)
        values = rng.permutation(200).astype(dtype) if dtype != "bool" else np.arange(200) % 2 == 0
        frame = pd.DataFrame({"h": values, "k": np.arange(200, dtype="float64")})
        frame.loc[10, ["h", "k"]] = frame.loc[150, ["h", "k"]].to_numpy()
        frame["y"] = rng.integers(0, 2, 200)
        frame = frame.astype({"h": dtype})
        dataset = SimpleDatasetBuilder.dataset(features=frame, label="y")
        assert len(list(dataset.check_duplicate_row_violations(("h", "k")))) == 2

    def test_metric_parameters_are_relabelled(self, dataset):
        features, predictions, target, excluded = dataset.get_metric_calculation_params("`a` > 5")
        assert features.index.tolist() == [0] and target.tolist() == [0] and predictions is None and excluded is None
        features, _, target, _ = dataset.get_metric_calculation_params()
        assert len(features) == 2 and target.tolist() == [1, 0]


class TestSimpleDataset:
    def test_checksums_cover_rows_and_column_names(self, dataset, data):
        assert list(dataset.checksum) == ["x_train", "x_valid", "x_test", "y_train", "y_valid", "y_test"]
        assert dataset.checksum["x_valid"] == named_frame_checksum(data["x_valid"])
        assert dataset.checksum["y_valid"] == named_frame_checksum(data["y_valid"].to_frame())
        assert dataset.checksum["x_test"] == "0"
        total = sum(int(value, 16) for value in dataset.checksum.values()) & MASK
        assert dataset.overall_checksum == format(total, "x")
        reordered = simple(**{**data, "x_train": data["x_train"].iloc[::-1], "y_train": data["y_train"].iloc[::-1]})
        assert reordered.overall_checksum == dataset.overall_checksum
        renamed = data["x_valid"].rename(columns={"c": "d"})
        assert simple(**{**data, "x_valid": renamed.rename(columns={"d": "c"})}).checksum == dataset.checksum
        algorithmic = simple(**data, is_algorithmic=True)
        assert set(algorithmic.checksum.values()) == {"0"} and algorithmic.overall_checksum == "0"

    def test_the_row_text_is_hashed_with_md5(self):
        frame = pd.DataFrame({"a": [7], "b": [1.5]})
        dataset = simple(x_train=frame, feature_names=["a", "b"], continuous_features=["a", "b"], is_algorithmic=False)
        rows = int(hashlib.md5(b"7.0|1.5").hexdigest(), 16) + int(hashlib.md5(b"a|b").hexdigest(), 16)
        assert dataset.checksum["x_train"] == format(rows & MASK, "x")

    def test_filter_builds_a_new_dataset(self, dataset):
        filtered = dataset.filter("`a` > 2 and `t` == 1", DatasetSegment.TRAINING)
        assert filtered.name == "ds|`a` > 2 and `t` == 1" and filtered.number_of_training_samples == 1
        assert filtered.number_of_validation_samples == 2 and not filtered.has_predictions
        assert set(filtered.checksum.values()) == {"0"}
        assert filtered.history == dataset.history and filtered.history is not dataset.history
        nameless = simple(**{**dataset._x_train.pipe(lambda f: dict(x_train=f)),
                            "feature_names": ["a", "b", "c"], "categorical_features": ["b"],
                            "continuous_features": ["a", "c"]})
        assert nameless.filter("`a` > 9").name == "None|`a` > 9"

    def test_compare_feature_treats_missing_values_as_equal(self, dataset, data):
        assert dataset.compare_feature(simple(**data), "c")
        assert dataset.compare_feature(simple(**data), "t")
        other = simple(**{**data, "x_valid": data["x_valid"].assign(c=[9.0, 2.0])})
        assert not dataset.compare_feature(other, "c")
        assert not dataset.compare_feature(simple(**{**data, "x_valid": None, "y_valid": None}), "zz")

    def test_predictions_are_cached_and_queried(self, dataset):
        assert dataset.get_predictions_cache() is None
        rows = pd.DataFrame({"a": [5, 6], "t": [1, 0], "p": [1, 1]}, index=[4, 9])
        dataset.get_eval(DatasetSegment.VALIDATION, "`a` > 5")
        dataset.cache_predictions(rows, "p", "")
        cache = dataset.get_predictions_cache()
        assert isinstance(cache, SimplePandasPredictionCache) and cache.get_data().index.tolist() == [0, 1]
        assert cache.get_predicted("`a` > 5").tolist() == [1] and cache.get_protected("`a` > 5") is None
        assert cache.get_cache_query("`a` > 5") is cache.get_cache_query("`a` > 5")
        assert cache.get_target("`a` == 5 or `a` == 6").tolist() == [1, 0]
        dataset.cache_predictions(rows.assign(q=[0, 0]), "q", "`a` == 6")
        assert dataset.get_predictions_cache() is cache and not cache._aligned
        # The shared validation mask belongs to other rows now: the condition is evaluated anew.
        assert cache.get_predicted("`a` > 5").tolist() == [0]
        with pytest.raises(ValueError):
            dataset.cache_predictions(rows, "p", "`a` +")


@pytest.mark.parametrize("values, expected", [
    ([1.5, 1.5, 1.5], True),
    ([1.5, 1.5, 2.5], False),
    ([np.nan, np.nan, np.nan], True),
    ([1.5, np.nan, 1.5], False),  # a missing value counts as one more distinct value
    ([0.0, -0.0, 0.0], True),
    (np.array([7, 7, 7]), True),
    (np.array([7, 7, 8]), False),
    (np.array([2**62 + 1, 2**62, 2**62]), False),  # integers compare exactly
    (np.array([True, True, True]), True),
    (np.array([True, False, True]), False),
    (np.array([1.0, 1.0, 1.0], dtype=np.float32), True),
])
def test_all_identical_numeric_columns_agree_with_their_categories(values, expected):
    frame = pd.DataFrame({"v": values, "k": [1, 2, 3]})
    dataset = simple(x_train=frame, y_train=pd.Series([0, 1, 0], name="t"), target_name="t",
                     feature_names=["v", "k"], categorical_features=[], continuous_features=["v", "k"])
    for mask in ("", "`k` >= 1", "`k` > 5"):
        identical = dataset.all_identical("v", DatasetSegment.ALL, mask)
        assert identical == (len(dataset.get_feature_categories("v", DatasetSegment.ALL, mask)) == 1)
    assert dataset.all_identical("v") is expected


def test_a_long_double_column_is_read_as_its_nearest_doubles():
    # The reference is the same frame with the column cast to float64 by pandas.
    frame = pd.DataFrame({"x": np.array([0.1, 1.5, -2.25, np.nan, 1e300, 0.1], dtype=np.longdouble),
                          "k": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], "hi": [0.0, 2.0, -3.0, 1.0, 1.0, 0.0]})
    as_doubles = frame.astype({"x": "float64"})
    kinds = dict(feature_names=list(frame.columns), continuous_features=["x", "k", "hi"])
    dataset, reference = simple(x_train=frame, **kinds), simple(x_train=as_doubles, **kinds)
    profile = dataset.generate_data_profile().feature_profiles[0]
    present = as_doubles["x"].dropna()
    assert (profile.distinct_values, profile.missing_values, profile.minimum, profile.maximum) == (
        present.nunique(), 1, present.min(), present.max())
    assert dataset.overall_checksum == reference.overall_checksum
    ids = dict(feature_names=list(frame.columns), id_features=["x"], continuous_features=["k", "hi"])
    violations = [row.tolist() for _, row in simple(x_train=frame, **ids).check_column_ordering_violations("hi", "k")]
    assert violations == [row.tolist() for _, row in simple(x_train=as_doubles, **ids).check_column_ordering_violations(
        "hi", "k")]
    assert violations[0] == ["x=0.1", 1.0, 0.0]


@pytest.mark.parametrize("ids, dates", [([], []), (["k"], []), ([], ["d"]), (["k", 3], ["d"]), ([3], [3])])
def test_feature_names_leave_out_ids_and_dates_in_order(ids, dates):
    frame = pd.DataFrame({"k": range(6), "a": [1.0] * 6, 3: list("xyzxyz"), "d": pd.date_range("2020", periods=6),
                          "b": [0, 1] * 3})
    dataset = SimplePandasDataset(x_train=frame, y_train=pd.Series([0, 1] * 3, name="t"), feature_names=list(frame),
                                  continuous_features=["a", "b"], categorical_features=["k", 3, "d"], id_features=ids,
                                  date_features=dates, target_name="t")
    expected = tuple(name for name in frame.columns if name not in ids and name not in dates)
    assert dataset.feature_names == expected
    assert list(dataset.features.columns) == list(expected)


@pytest.mark.parametrize("zone", [None, "Europe/Paris"])
@pytest.mark.parametrize("unit", ["s", "ms", "us"])
def test_the_statistics_of_dates_of_any_unit_are_those_of_their_nanoseconds(unit, zone):
    # Whole seconds, which every unit holds: their quantiles, median and mean fall between them.
    seconds = pd.to_timedelta([0, 2, 3, 6, 11, 4, np.nan], unit="s")
    instants = pd.Series(pd.Timestamp("2024-03-01") + seconds, name="day").dt.as_unit("ns")
    if zone is not None:
        instants = instants.dt.tz_localize("UTC").dt.tz_convert(zone)

    def answers(day):
        dataset = SimplePandasDataset(x_train=pd.DataFrame({"day": day}), y_train=pd.Series(np.zeros(7), name="t"),
                                      feature_names=["day"], categorical_features=["day"], target_name="t")
        return (dataset.quantiles("day", [1 / 7, 0.5, 0.9], DatasetSegment.ALL, ""),
                dataset.median("day", DatasetSegment.ALL, ""), dataset.mean("day", DatasetSegment.ALL, ""))

    expected = answers(instants)
    assert expected[1] == pd.Timestamp("2024-03-01 00:00:03.5", tz="UTC" if zone else None)
    assert answers(instants.dt.as_unit(unit)) == expected


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
def test_dates_beyond_the_nanoseconds_range_have_pandas_statistics_in_their_unit(unit):
    # An open end written as the last day of year 9999 and a date of 1500: no nanosecond holds them.
    day = pd.Series(np.array(["2024-01-01", "9999-12-31", "2023-05-05", "1500-06-01", "2023-06-01", "NaT"],
                             dtype=f"datetime64[{unit}]"), name="day")
    dataset = SimplePandasDataset(x_train=pd.DataFrame({"day": day}), y_train=pd.Series(np.zeros(6), name="t"),
                                  feature_names=["day"], categorical_features=["day"], target_name="t")
    assert dataset.quantiles("day", [0.25, 0.5], DatasetSegment.ALL, "") == day.quantile([0.25, 0.5]).tolist()
    assert dataset.median("day", DatasetSegment.ALL, "") == day.median() == pd.Timestamp("2023-06-01")
    assert dataset.mean("day", DatasetSegment.ALL, "") == day.mean()


@pytest.mark.parametrize("fractions", [[2.0], [0.5, -0.25], [float("nan")]])
def test_a_quantile_fraction_outside_zero_and_one_is_refused_as_pandas_refuses_it(fractions):
    numbers = pd.Series([1.0, 2.0, 3.0, 4.0], name="x")
    dataset = SimplePandasDataset(x_train=pd.DataFrame({"x": numbers}), y_train=pd.Series(np.zeros(4), name="t"),
                                  feature_names=["x"], continuous_features=["x"], target_name="t")
    with pytest.raises(ValueError):
        numbers.quantile(fractions)
    with pytest.raises(ValueError, match="between 0 and 1"):
        dataset.quantiles("x", fractions, DatasetSegment.ALL, "")
    with pytest.raises(TypeError, match="is a number, not str"):
        dataset.quantiles("x", ["half"], DatasetSegment.ALL, "")
    assert dataset.quantiles("x", [0, 1, np.float32(0.5)], DatasetSegment.ALL, "") == numbers.quantile(
        [0, 1, 0.5]).tolist()
