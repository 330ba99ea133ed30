"""The bias pandas dataset: protected values per split, checksums, history and its own operations."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import BiasDataset, DatasetSegment
from pellar_navlet.core.datasets.dataprofile import FeatureType
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.datasets.pandas.bias_pandas_dataset import BiasPandasPredictionCache

COL = {"features_col": ["a", "b"], "cat_col": ["b"], "cont_col": ["a"]}


@pytest.fixture
def parts():
    return dict(
        x_train=pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "x"]}),
        y_train=pd.Series([0, 1, 1], name="t"),
        protected_train=pd.Series([1, 0, 1], index=[10, 11, 12], name="sex"),
        x_valid=pd.DataFrame({"a": [4, 5], "b": ["y", "y"]}),
        y_valid=pd.Series([1, 0], name="t"),
        protected_valid=pd.Series([0, 0]),
        x_test=pd.DataFrame({"a": [6, 7], "b": ["x", "y"]}),
        y_test=pd.Series([0, 0], name="t"),
        protected_test=pd.Series([1, 1]),
        col=COL,
        target_name="t",
        name="bias",
    )


@pytest.fixture
def dataset(parts):
    return BiasPandasDataset(**parts)


class TestConstruction:
    def test_col_is_required_before_anything_else(self):
        with pytest.raises(ValueError, match="^col must not be None$"):
            BiasPandasDataset()
        with pytest.raises(KeyError):
            BiasPandasDataset(col={"features_col": ["a"], "cat_col": []})

    def test_protected_series_are_renumbered_and_joined(self, dataset, parts):
        assert dataset.protected_name == "protected" and dataset.protected_training.index.tolist() == [0, 1, 2]
        assert dataset.protected_training.name == "sex" and parts["protected_train"].index.tolist() == [10, 11, 12]
        assert dataset._all_training["protected"].tolist() == [1, 0, 1]
        assert "protected" not in dataset._x_train.columns and dataset.col is COL
        assert isinstance(dataset, BiasDataset) and dataset.distances_train is None

    def test_checksums_and_history(self, dataset, parts):
        assert list(dataset.checksum) == ["x_train", "x_valid", "x_test", "y_train", "protected_train", "y_valid",
                                          "protected_valid", "y_test", "protected_test"]
        history = [("e1", "first", {}), ("e2", "", {})]
        derived = BiasPandasDataset(**{**parts, "history": history, "name": None})
        assert len(history) == 2 and derived.history[:2] == history
        assert derived.history[2] == (derived.id, "", derived.checksum) and derived.history[2][2] is derived.checksum
        algorithmic = BiasPandasDataset(**parts, is_algorithmic=True)
        assert algorithmic.checksum == {"x_train": "0", "x_valid": "0", "x_test": "0"}
        assert algorithmic.overall_checksum == "0"
        swapped = BiasPandasDataset(**{**parts, "protected_train": parts["protected_train"].iloc[::-1]})
        assert swapped.checksum["protected_train"] == dataset.checksum["protected_train"]

    def test_a_protected_series_of_the_wrong_length_is_refused(self, parts):
        with pytest.raises(ValueError, match="^The validation protected values have 1 values"):
            BiasPandasDataset(**{**parts, "protected_valid": pd.Series([1])})

    def test_a_missing_protected_split_is_missing_values_in_every_stacked_view(self, parts):
        dataset = BiasPandasDataset(**{**parts, "protected_valid": None})
        assert dataset.protected_validation.dtype == np.int64 and dataset.checksum["protected_valid"] == "0"
        assert dataset._all_validation["protected"].isna().all()
        assert dataset.to_dataframe()["protected"].isna().tolist() == [False] * 3 + [True] * 2 + [False] * 2
        assert dataset.histogram("protected") == [["1", "0"], [4, 1]] or dataset.histogram("protected")[1] == [1, 4]


class TestOperations:
    def test_protected_values_stack_with_their_split_labels(self, dataset):
        assert dataset.protected.tolist() == [1, 0, 1, 0, 0, 1, 1]
        assert dataset.protected.index.tolist() == [0, 1, 2, 0, 1, 0, 1]
        frame = dataset.to_dataframe()
        assert frame.columns[-1] == "protected" and frame["protected"].tolist() == [1, 0, 1, 0, 0, 1, 1]

    def test_segment_data_of_the_protected_attribute(self, dataset):
        assert dataset.get_segment_data("protected", DatasetSegment.ALL, "`a` > 3").tolist() == [0, 0, 1, 1]
        assert dataset.get_segment_data("protected", DatasetSegment.ALL).tolist() == [1, 0, 1, 0, 0, 1, 1]
        training = dataset.get_segment_data("protected", DatasetSegment.TRAINING)
        assert training is dataset.protected_training
        assert dataset.get_segment_data("protected", DatasetSegment.TRAINING) is training
        assert dataset.get_segment_data("a", DatasetSegment.VALIDATION, "`a` > 4").tolist() == [5]
        with pytest.raises(Exception):
            dataset.get_segment_data("protected", DatasetSegment.TRAINING, "`protected` == 1")

    def test_profiles_put_the_protected_attribute_last(self, dataset):
        profiles = dataset.generate_data_profile().feature_profiles
        assert profiles[-1].feature == "protected" and profiles[-1].type == FeatureType.Categorical
        assert profiles[-1].condition is None
        grouped = dataset.generate_data_profile(group_by="b").feature_profiles
        assert [p.feature for p in grouped].count("protected") == 1

    def test_compare_feature(self, dataset, parts):
        same = BiasPandasDataset(**parts)
        assert dataset.compare_feature(same, "protected") and dataset.compare_feature(same, "t")
        plain = SimplePandasDataset(x_train=pd.concat([parts["x_train"], parts["x_valid"], parts["x_test"]]),
                                    feature_names=["a", "b"], categorical_features=["b"], continuous_features=["a"])
        assert not dataset.compare_feature(plain, "protected") and dataset.compare_feature(plain, "a")

    def test_ordering_violations_in_the_form_the_data_issues_step_reads(self, parts):
        parts = {**parts, "x_train": parts["x_train"].assign(i=[7, 8, 9]), "x_valid": parts["x_valid"].assign(i=[1, 1]),
                 "x_test": parts["x_test"].assign(i=[2, 3]),
                 "col": {"features_col": ["a", "b", "i"], "cat_col": ["b"], "cont_col": ["a"]}, "id_features": ["i"]}
        dataset = BiasPandasDataset(**parts)
        rows = list(dataset.check_column_ordering_violations("protected", "a"))
        assert [label for label, _ in rows] == [1, 2, 3, 4, 5, 6]
        assert rows[0][1]["order_violation_id"] == "8" and rows[0][1]["order_index"] == "8"
        assert rows[0][1].index.tolist() == ["order_violation_id", "a", "protected", "order_index"]
        numbered = list(dataset.check_column_ordering_violations("protected", "a", ()))
        assert [row["order_index"] for _, row in numbered] == [1, 2, 3, 4, 5, 6]
        with pytest.raises(ValueError, match="^Feature or target q does not exist.$"):
            dataset.check_column_ordering_violations("q", "a")

    @pytest.mark.parametrize("gt, lt, refused", [
        ("protected", "t", None), ("t", "a", None), ("a", "protected", None),
        ("a", "q", "q"), ("q", "protected", "q"), ("t", "zz", "zz"),
    ])
    def test_ordering_checks_take_features_the_target_and_the_protected_attribute(self, dataset, gt, lt, refused):
        if refused is None:
            rows = list(dataset.check_column_ordering_violations(gt, lt))
            assert all(row.index.tolist() == ["order_violation_id", lt, gt, "order_index"] for _, row in rows)
        else:
            with pytest.raises(ValueError, match=f"^Feature or target {refused} does not exist.$"):
                dataset.check_column_ordering_violations(gt, lt)
        # The plain dataset knows no protected attribute.
        if refused is None and "protected" in (gt, lt):
            plain = SimplePandasDataset(x_train=dataset.all_features, y_train=dataset.target, feature_names=["a", "b"],
                                        categorical_features=["b"], continuous_features=["a"], target_name="t")
            with pytest.raises(ValueError, match="^Feature or target protected does not exist.$"):
                plain.check_column_ordering_violations(gt, lt)

    def test_protected_metric_parameters(self, dataset):
        assert dataset.get_protected_metric_calculation_params().tolist() == [0, 0]
        assert dataset.get_protected_metric_calculation_params("`a` == 5").index.tolist() == [0]
        assert dataset.get_protected_metric_calculation_params("`a` > 9").empty

    def test_filter_returns_an_algorithmic_bias_dataset(self, dataset):
        filtered = dataset.filter("`protected` == 1", DatasetSegment.TRAINING)
        assert isinstance(filtered, BiasPandasDataset) and filtered.name == "bias|`protected` == 1"
        assert filtered.number_of_training_samples == 2 and filtered.number_of_validation_samples == 0
        assert len(filtered.history) == len(dataset.history) + 1
        assert filtered.checksum == {"x_train": "0", "x_valid": "0", "x_test": "0"}
        assert dataset.filter("`a` > 3 or `b` == 'x'").number_of_samples == 6

    def test_cached_predictions_answer_with_protected_values(self, dataset):
        rows = pd.DataFrame({"a": [4, 5], "t": [1, 0], "protected": [0, 0], "p": [1, 0]})
        dataset.cache_predictions(rows, "p")
        cache = dataset.get_predictions_cache()
        assert isinstance(cache, BiasPandasPredictionCache) and cache._aligned
        assert cache.get_protected("`a` == 5").tolist() == [0] and cache.get_predicted("`a` == 5").tolist() == [0]
        with pytest.raises(ValueError):
            cache.get_data("`a` == 4 or `a` == 5")
        dataset.cache_predictions(rows, "p", "`a` == 5")
        assert dataset.get_predictions_cache() is cache and len(cache.get_data()) == 1
