"""Fingerprint comparisons of values pandas and Python treat apart: complex numbers, which
Python does not order, categorical grouping keys, column names holding a NUL, and texts a
notebook view must escape."""

import pandas as pd
import pytest

from pellar_navlet.core.pipelines.fingerprint.fingerprint import (
    CompareResult,
    Match,
    Result,
    ValidationType,
    compare_features,
    guess_table_relations,
)


class TestOrdering:
    def test_a_complex_column_is_compared_without_asking_python_to_order_complex_numbers(self):
        numbers = pd.DataFrame({"a": [1.0, 2.0, 3.0]})
        results = compare_features(numbers, numbers.astype(complex) * 1j, 0.9, {}, None, None, ["mean", "sum"])
        assert [(r.metric, r.passed) for r in results] == [("mean", False), ("sum", False)]
        same = compare_features(numbers.astype(complex), numbers.astype(complex), 0.9, {}, None, None, ["mean"])
        assert [(r.metric, r.passed) for r in same] == [("mean", True)]


class TestGroupsAndRelations:
    def test_grouping_by_a_categorical_column_groups_every_category_as_pandas_does(self):
        # Grouped by a categorical key with `observed=False` (pandas' present default, said so
        # that pandas does not warn): a category without rows is a group of missing values.
        frame = pd.DataFrame({"g": pd.Categorical(["u", "v", "u"], categories=["u", "v", "w"]), "x": [1.0, 2.0, 4.0]})
        results = compare_features(frame, frame.copy(), 0.9, {}, grouping="g", metrics=["mean"])
        expected = frame.groupby("g", observed=False)["x"].mean()
        assert [r.group for r in results] == [str(key) for key in expected.index]
        assert [r.metric_value for r in results] == pytest.approx(list(expected), nan_ok=True)
        assert all(r.passed for r in results)

    def test_relation_guess_names_columns_whose_names_hold_a_nul(self):
        frame = pd.DataFrame({"a\x00b": [1, 2, 1, 2], "c": [1, 1, 1, 1]})
        other = pd.DataFrame({"x": [1, 2]})
        assert guess_table_relations(frame, other, 1.0) == [Match("a\x00b", 1.0), Match("a\x00b, c", 1.0)]


class TestNotebookView:
    @pytest.mark.parametrize("field", ["type", "passed", "failed"])
    def test_html_escapes_the_relation_and_the_counts(self, field):
        record = CompareResult(ValidationType.REPLICA, [Result("measure", True, "f")])
        setattr(record, field, "<script>alert(1)</script>")
        html = record._repr_html_()
        assert "<script>" not in html and "&lt;script&gt;alert(1)&lt;/script&gt;" in html
