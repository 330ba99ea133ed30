"""The categorical-data family: missing categories against Python's set difference of pandas' categories, its
own dispatch on the named argument dataset, and a reset that keeps the built-in."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.metrics.categorical_data import metrics as categorical

NAN = float("nan")


def categories(sample):
    return set(sample.astype("category").cat.categories)


@pytest.mark.parametrize(
    "base, comparison, expected",
    [
        (pd.Series(["a", "b"]), pd.Series(["a", "b", "c"]), 1),
        (pd.Series(["a", "b", "c"]), pd.Series(["a", "b"]), 0),
        (pd.Series(["a", "b"]), pd.Series(["b", "a"]), 0),
        (pd.Series(["a"]), pd.Series([NAN, None]), 0),
        (pd.Series(["a", NAN]), pd.Series(["a", NAN, "b"]), 1),
        (pd.Series(pd.Categorical(["a"], categories=["a", "c"])), pd.Series(["a", "c", "d"]), 1),
        (pd.Series(["A"]), pd.Series(["a", "A"]), 1),
        (pd.Series([1, 2]), pd.Series([1.0, 2.0, 3.0]), 1),
        (pd.Series([], dtype=object), pd.Series(["x", "y", "x"]), 2),
        # NumPy integers of any width, counted from their values
        (pd.Series([3, 1, 2, 1]), pd.Series([5, 2, 5, 4, 0]), 3),
        (pd.Series(np.array([-4, 7], dtype=np.int8)), pd.Series(np.array([7, -4, 300], dtype=np.int16)), 1),
        (pd.Series([np.iinfo(np.int64).min, 0]), pd.Series([np.iinfo(np.int64).max, 0, 0]), 1),
        (pd.Series(np.arange(0, 10**6, 7)), pd.Series(np.arange(10**6 - 5, 10**6 + 5)), 9),
        (pd.Series([10**15, 1]), pd.Series([1, 10**15 + 1, 10**15]), 1),
        (pd.Series([], dtype="int64"), pd.Series([2, 2]), 1),
        (pd.Series([1, 2]), pd.Series([], dtype="int64"), 0),
        (pd.Series([1, 2]), pd.Series([True, False, True]), 1),
        (pd.Series([1, 2]), pd.Series(pd.array([1, None, 3], dtype="Int64")), 1),
        # columns of texts, compared by their texts: every width Python stores, missing values no category
        (pd.Series(["été", "a", None]), pd.Series(["ete", "été", "a", None, NAN, "\U0001f600"]), 2),
        (pd.Series(["ab"]), pd.Series(["\u6261", "ab", ""]), 2),
        (pd.Series(["x", ""]), pd.Series(["", "", "x"] * 1000), 0),
        (pd.Series(["x", "y"] * 500, dtype=object), pd.Series([f"t{k % 7}" for k in range(3000)]), 7),
        # a column holding other values than texts is compared by pandas' categories
        (pd.Series(["a", 1]), pd.Series(["a", 1.0, 2, "b"]), 2),
        (pd.Series(["a", "b"]), pd.Series(["a", pd.NA, np.str_("b"), "c"]), 1),
        (pd.Series(["a", pd.NaT]), pd.Series(["a", "b", None]), 1),
    ],
)
def test_missing_categories_is_the_set_difference_of_pandas_categories(base, comparison, expected):
    record = categorical.missing_categories(base, comparison)
    assert record == categorical.CategoricalDataMetric("missing_categories", expected)
    assert type(record.value) is int
    assert record.value == len(categories(comparison) - categories(base))


@pytest.mark.parametrize("base, comparison", [([1], pd.Series([1])), (pd.Series([1]), np.array([1]))])
def test_samples_that_are_not_series_fail(base, comparison):
    with pytest.raises(TypeError, match="^Both dataset and comparison_dataset must be of type pandas Series.$"):
        categorical.missing_categories(base, comparison)


def test_handlers_are_found_by_the_named_dataset_under_the_calculation_name():
    seen = []
    categorical.proxy_categorical_data_metric("check_missing_categories", list)(
        lambda **kw: seen.append(kw) or 7
    )
    categorical.proxy_categorical_data_metric("missing_categories", list)(lambda **kw: 99)
    record = categorical.missing_categories(dataset=[1], comparison_dataset=[2])
    assert record == categorical.CategoricalDataMetric("missing_categories", 7)
    assert seen == [{"dataset": [1], "comparison_dataset": [2]}]
    with pytest.raises(TypeError):  # by position the type of None selects, and the body runs
        categorical.missing_categories([1], [2])
    assert categorical.get_proxy_metric_handler("check_missing_categories", tuple) is None


def test_with_handler_passes_positional_samples_to_the_body():
    calls = []
    proxy = categorical.proxy_categorical_data_metric("mine", type(None))
    proxy(lambda **kw: calls.append(("handler", kw)) or 0)
    wrapped = categorical.with_handler("mine")(lambda a, b=None, dataset=None: calls.append(("body", a)) or 1)
    assert wrapped(1) == 0  # no dataset: the type of None, for which a handler stands
    proxy(lambda **kw: 5)
    assert wrapped(1, dataset="x") == 1


def test_a_reset_keeps_the_built_in():
    assert categorical.__final_metric_counts == {"CATEGORICAL_DATA_METRICS": 1}
    assert [m.__name__ for m in categorical.CATEGORICAL_DATA_METRICS_REGISTRY] == ["missing_categories"]

    def shared(dataset, comparison_dataset):
        return 2

    declared = categorical.categorical_data_metric(shared)
    categorical.register_categorical_data_metric(declared)
    assert len(categorical.CATEGORICAL_DATA_METRICS_REGISTRY) == 2
    assert declared(pd.Series([1]), pd.Series([2])) == categorical.CategoricalDataMetric("shared", 2)
    categorical.reset_metric_registry()
    assert categorical.CATEGORICAL_DATA_METRICS_REGISTRY == [categorical.missing_categories]
