"""The category differences of the data-issue checks on ordinary columns (texts with missing
cells, dates with NaT, nullable integers with missing cells, categories, numbers stored as
objects) against plain pandas and Python sets: the values of one column that the other
lacks, each once, ascending, a missing marker on one side only listed last, and every value
the user's own object."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.pipelines.data_issues_pipeline import utils
from text_columns import DEFAULT_TEXT


def ascending(values):
    # Values of mixed types have no order of their own: numbers first, then texts.
    try:
        return sorted(values)
    except TypeError:
        numbers = [value for value in values if not isinstance(value, str)]
        return sorted(numbers) + sorted(value for value in values if isinstance(value, str))


def reference_difference(first, second):
    def distinct(values):
        present, seen, missing = [], set(), []
        for value in values:
            if pd.isna(value):
                missing.append(value)
            elif value not in seen:
                seen.add(value)
                present.append(value)
        return present, seen, missing

    left, _, left_missing = distinct(first.unique())
    _, right_seen, right_missing = distinct(second.unique())
    kept = ascending([value for value in left if value not in right_seen])
    # A missing text of pandas' default text type, or of categories that are texts, is listed as
    # None, an object column's marker (and a Spark column's).
    default_texts = isinstance(first.dtype, pd.StringDtype) and first.dtype.na_value is np.nan
    text_categories = isinstance(first.dtype, pd.CategoricalDtype) and not pd.api.types.is_numeric_dtype(
        first.dtype.categories.dtype)
    return kept + (([None] if default_texts or text_categories else left_missing[:1])
                   if left_missing and not right_missing else [])


def column_pairs():
    dates = pd.to_datetime(["2024-01-03", "2024-01-01", None, "2024-01-02", "2024-01-01"])
    yield "texts", pd.Series(["z", "a", None, "é", "a", "Z"]), pd.Series(["a", "q", "b", np.nan])
    yield "texts without missing on the other side", pd.Series(["b", None, "c"]), pd.Series(["c"])
    yield "dates", pd.Series(dates), pd.Series(pd.to_datetime(["2024-01-02", "2024-01-09"]))
    yield "nullable integers", pd.Series([5, None, 3, 5, 10], dtype="Int64"), pd.Series([3, 4], dtype="Int64")
    yield "nullable against plain integers", pd.Series([7, 1, None], dtype="Int64"), pd.Series([1, 2])
    yield ("categories", pd.Series(pd.Categorical(["lo", "hi", None, "mid"], categories=["mid", "lo", "hi", "x"])),
           pd.Series(pd.Categorical(["hi"])))
    yield "numbers as objects", pd.Series([1, 2.0, True, 4], dtype=object), pd.Series([2, 9])
    yield "floats with NaN", pd.Series([2.5, np.nan, -0.0, 1.0]), pd.Series([0.0, 1])
    yield "texts against numbers", pd.Series(["1", "2"]), pd.Series([1, 2])
    yield ("texts in code-point order", pd.Series(["ß", "é", "z", "Ω", "😀", "a", "É", ""]),
           pd.Series(["z", "x"]))
    yield "pandas' text type", pd.Series(["b", pd.NA, "a", "c"], dtype="string"), pd.Series(["a"], dtype="string")
    yield ("pandas' default text type", pd.Series(["b", None, "a", "c"], dtype=DEFAULT_TEXT),
           pd.Series(["a", None], dtype=DEFAULT_TEXT))
    yield "texts beside their missing markers' texts", pd.Series(["None", None, "nan", np.nan]), pd.Series(["None"])
    yield "texts mixed with numbers", pd.Series(["a", 1, "b", None], dtype=object), pd.Series(["b", 1.0])
    yield "a lone surrogate", pd.Series(["a", "\ud800", "b"], dtype=object), pd.Series(["b"])


CASES = list(column_pairs())


class TestCategoryDifferences:
    @pytest.mark.parametrize("label, first, second", CASES, ids=[case[0] for case in CASES])
    def test_both_directions_match_pandas_and_sets(self, label, first, second):
        base, other = pd.DataFrame({"f": first}), pd.DataFrame({"f": second})
        for got, want in [
            (utils.categorical_feature_missing(base, other, "f"), reference_difference(first, second)),
            (utils.categorical_feature_unrecognized(base, other, "f"), reference_difference(second, first)),
        ]:
            assert len(got) == len(want), label
            for g, w in zip(got, want):
                assert type(g) is type(w), label
                assert (pd.isna(g) and pd.isna(w)) or g == w, label


class TestDatasetCategoryDifferences:
    def test_dataset_categories_of_ordinary_columns_match_sets(self):
        from pellar_navlet.core.datasets.pandas import SimplePandasDataset
        from pellar_navlet.core.pipelines.data_issues_pipeline.core import get_abstractdataset_issues

        def frame(texts, counts, levels, amounts):
            return pd.DataFrame({"text": pd.Series(texts, dtype=object), "count": pd.array(counts, dtype="Int64"),
                                 "level": pd.Categorical(levels), "amount": pd.Series(amounts, dtype=object)})

        # The amounts mix numbers with the texts "n/a" and "-", as exported sheets do: the
        # scan lists them numbers first, then texts, where the module's helpers refuse them.
        base_frame = frame(["b", None, "a", "é"], [3, None, 1, 2], ["lo", "hi", "lo", None], [4.5, "n/a", 2, None])
        other_frame = frame(["a", "c", "c", "a"], [2, 7, 7, 2], ["mid", "hi", "hi", "hi"], [2.0, "-", 7.5, 1])
        names = list(base_frame.columns)

        def dataset(data):
            return SimplePandasDataset(x_train=data, y_train=pd.Series([0, 1, 0, 1], name="t"), target_name="t",
                                       feature_names=names, categorical_features=names, continuous_features=[])

        base, other = dataset(base_frame), dataset(other_frame)
        found = [(f.name, f.feature, f.value) for f in get_abstractdataset_issues(base, other)
                 if f.name in ("Missing Value", "Unrecognized Value")]
        want = []
        for name in names:
            base_values = base.get_feature_categories(name)
            other_values = other.get_feature_categories(name)
            want += [("Missing Value", name, v) for v in reference_difference(pd.Series(base_values, dtype=object),
                                                                              pd.Series(other_values, dtype=object))]
            want += [("Unrecognized Value", name, v)
                     for v in reference_difference(pd.Series(other_values, dtype=object),
                                                   pd.Series(base_values, dtype=object))]
        assert len(found) == len(want) > 0
        for (kind, feature, value), (want_kind, want_feature, want_value) in zip(found, want):
            assert (kind, feature) == (want_kind, want_feature)
            assert type(value) is type(want_value)
            assert (pd.isna(value) and pd.isna(want_value)) or value == want_value


def reference_identical(first, second):
    if len(first) != len(second) or first.isna().any() or second.isna().any():
        return False
    return bool(np.equal(first.to_numpy(), second.to_numpy()).all())


IDENTICAL_CASES = [
    ("integers beside floats", pd.Series([1, 2, 3]), pd.Series([1.0, 2.0, 3.0])),
    ("one float differs", pd.Series([1.0, 2.0]), pd.Series([1.0, 2.5])),
    ("a NaN on both sides", pd.Series([1.0, np.nan]), pd.Series([1.0, np.nan])),
    ("unsigned beside signed", pd.Series([2**63 + 1, 5], dtype=np.uint64), pd.Series([-(2**63) + 1, 5])),
    ("large integers exactly", pd.Series([2**53 + 1]), pd.Series([2**53])),
    ("truth values beside integers", pd.Series([True, False]), pd.Series([1, 0])),
    ("dates in two units", pd.Series(np.array(["2024-01-01", "2024-02-01"], dtype="datetime64[s]")),
     pd.Series(pd.to_datetime(["2024-01-01", "2024-02-01"]))),
    ("a NaT", pd.Series(pd.to_datetime(["2024-01-01", None])), pd.Series(pd.to_datetime(["2024-01-01", None]))),
    ("nullable integers", pd.Series([1, 2], dtype="Int64"), pd.Series([1, 2], dtype="Int64")),
    ("texts", pd.Series(["a", "b"]), pd.Series(["a", "b"])),
    ("texts that differ in one row", pd.Series(["a", "b", "é"]), pd.Series(["a", "b", "e"])),
    ("texts beside pandas' text type", pd.Series(["a", "b"]), pd.Series(["a", "b"], dtype="string")),
    ("a missing text", pd.Series(["a", None]), pd.Series(["a", None])),
    ("texts beside numbers as objects", pd.Series(["1", "2"]), pd.Series([1, 2], dtype=object)),
    ("texts mixed with numbers", pd.Series(["a", 1], dtype=object), pd.Series(["a", 1], dtype=object)),
]


class TestIdenticalValues:
    @pytest.mark.parametrize("label, first, second", IDENTICAL_CASES, ids=[case[0] for case in IDENTICAL_CASES])
    def test_identical_values_match_numpy_equal(self, label, first, second):
        base, other = pd.DataFrame({"f": first}), pd.DataFrame({"f": second})
        assert utils.identical_values(base, other, "f") is reference_identical(first, second), label
