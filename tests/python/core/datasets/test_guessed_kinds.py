"""A column's kind follows what its values are, never the number of rows: the same table drawn at
2x10^5 and 10^6 rows gets the same kinds from the builders and from `guess_cont_cat_col`, an
integer column with gaps is numeric at both lengths, and the scans that read the kinds answer alike
(a clean pair of halves drifts nowhere, planted ages of 999 are outliers at both lengths, a clean
normal column has none)."""

import io
from collections import Counter

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.utils import guess_cont_cat_col
from pellar_navlet.core.projects import open as open_project

LENGTHS = (200_000, 1_000_000)
KINDS = {
    "age": "continuous",        # 73 whole numbers with gaps
    "income": "continuous",     # normal numbers
    "visits": "continuous",     # counts 0..60, whole numbers
    "rating": "continuous",     # few values with a fraction
    "region": "categorical",    # five integer codes
    "children": "categorical",  # codes 0..5 with gaps
    "member": "categorical",    # truth values
    "plan": "categorical",      # texts
    "joined": "date",           # dates: a date feature, compared by its instants
}


def table(rows, seed=0, planted=False):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "age": rng.integers(18, 91, rows).astype(float),
        "income": rng.normal(50.0, 15.0, rows),
        "visits": rng.integers(0, 61, rows),
        "rating": rng.choice([1.5, 2.5, 3.5, 4.5], rows),
        "region": rng.integers(0, 5, rows),
        "children": rng.integers(0, 6, rows).astype(float),
        "member": rng.random(rows) < 0.3,
        "plan": rng.choice(["basic", "plus", "gold"], rows),
        "joined": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, rows), unit="D"),
    })
    frame.loc[rng.random(rows) < 0.08, "age"] = np.nan
    frame.loc[rng.random(rows) < 0.05, "children"] = np.nan
    if planted:
        frame.loc[rng.random(rows) < 0.01, "age"] = 999.0
    frame["bought"] = (frame.income + rng.normal(0, 10, rows) > 55).astype(int)
    return frame


def kinds_of(dataset):
    kinds = {name: "categorical" for name in dataset.categorical_features}
    kinds.update({name: "continuous" for name in dataset.continuous_features})
    kinds.update({name: "date" for name in dataset.date_feature_names})
    return kinds


@pytest.fixture(scope="module")
def tables():
    return {rows: table(rows) for rows in LENGTHS}


class TestKindsAtEveryLength:
    def test_the_builder_gives_every_column_the_same_kind_at_both_lengths(self, tables):
        for rows, frame in tables.items():
            dataset = SimpleDatasetBuilder.dataset(features=frame, label="bought", name=f"t{rows}")
            assert kinds_of(dataset) == KINDS, rows
            assert dataset.target_categorical, rows

    def test_the_guess_answers_the_same_two_kinds_at_both_lengths(self, tables):
        for rows, frame in tables.items():
            features = frame.drop(columns="bought")
            categorical, continuous = guess_cont_cat_col(features, list(features.columns))
            # The guess answers two lists: a date is among its categorical names.
            assert set(categorical) == {n for n, k in KINDS.items() if k in ("categorical", "date")}, rows
            assert set(continuous) == {n for n, k in KINDS.items() if k == "continuous"}, rows

    @pytest.mark.parametrize("rows, kind", [(500, "continuous"), (2_000, "continuous"), (2_001, "categorical"),
                                            (200_000, "categorical")])
    def test_codes_are_categorical_once_their_values_repeat(self, rows, kind):
        # Two codes repeat a thousand times each on average beyond 2,000 present values; below
        # that a table is too small to tell codes from numbers, and they stay numbers.
        frame = pd.DataFrame({"flag": np.random.default_rng(1).integers(0, 2, rows), "x": np.arange(rows) * 0.5})
        categorical, _ = guess_cont_cat_col(frame, ["flag", "x"])
        assert ("flag" in set(categorical)) is (kind == "categorical")

    def test_an_integer_column_with_gaps_is_judged_by_its_present_values(self):
        rows = 20_000
        values = np.random.default_rng(2).integers(0, 3, rows).astype(float)
        values[::3] = np.nan
        for column in (pd.Series(values), pd.Series(values).astype("Int64")):
            categorical, _ = guess_cont_cat_col(pd.DataFrame({"c": column}), ["c"])
            assert list(categorical) == ["c"], column.dtype


    @pytest.mark.parametrize("source", ["boolean", "csv", "objects"])
    def test_a_truth_column_with_blanks_is_categorical_however_it_was_read(self, source):
        # pandas.read_csv reads a truth column with blanks as objects (True, False, NaN); the
        # builders' conversion to numbers made them floats of 1 and 0, continuous on these rows.
        rng = np.random.default_rng(5)
        member = pd.array(rng.random(1500) < 0.4, dtype="boolean")
        member[rng.random(1500) < 0.05] = pd.NA
        frame = pd.DataFrame({"member": member, "spend": rng.normal(50.0, 10.0, 1500),
                              "bought": rng.integers(0, 2, 1500)})
        if source == "csv":
            frame = pd.read_csv(io.StringIO(frame.to_csv(index=False)))
            assert frame.member.dtype == object
        elif source == "objects":
            frame["member"] = frame.member.astype(object).where(frame.member.notna(), np.nan)
        dataset = SimpleDatasetBuilder.dataset(features=frame, label="bought")
        assert "member" in dataset.categorical_features and "spend" in dataset.continuous_features
        held = dataset.features.member
        assert str(held.dtype) == "boolean"
        assert held.isna().sum() == member.isna().sum() and held.sum() == member.sum()
        # The caller's frame is left as it was.
        if source != "boolean":
            assert frame.member.dtype == object


    @pytest.mark.parametrize("dtype", [object, "string"])
    def test_codes_written_with_leading_zeros_stay_texts(self, dtype):
        # Postcodes read as texts: as numbers "02139" would be 2139, and a code one of 300 numbers.
        rng = np.random.default_rng(6)
        codes = np.array([f"{z:05d}" for z in rng.integers(0, 99999, 300)])
        frame = pd.DataFrame({"postcode": pd.Series(rng.choice(codes, 3000), dtype=dtype),
                              "amount": pd.Series(rng.integers(0, 900, 3000).astype(str), dtype=dtype),
                              "bought": rng.integers(0, 2, 3000)})
        dataset = SimpleDatasetBuilder.dataset(features=frame, label="bought")
        assert "postcode" in dataset.categorical_features and "amount" in dataset.continuous_features
        held = dataset.features
        assert Counter(held.postcode) <= Counter(frame.postcode)
        # Digit texts without a leading zero are still read as the numbers they write.
        assert pd.api.types.is_integer_dtype(held.amount) and Counter(held.amount) <= Counter(frame.amount.astype(int))


def halves(frame):
    picked = np.random.default_rng(9).permutation(len(frame))
    middle = len(frame) // 2
    return frame.iloc[picked[:middle]].reset_index(drop=True), frame.iloc[picked[middle:]].reset_index(drop=True)


class TestScansReadTheSameKinds:
    @pytest.mark.parametrize("rows", LENGTHS)
    def test_clean_halves_drift_nowhere_and_planted_ages_are_outliers(self, library_file, rows):
        project = open_project("kinds")
        first, second = (SimpleDatasetBuilder.dataset(features=t, label="bought", name=n)
                         for t, n in zip(halves(table(rows, seed=3)), ("first", "second")))
        snapshot = project.snapshots.create(name=f"halves {rows}", dataset=first, comparison_dataset=second,
                                            model=None)
        _, issues, _ = snapshot.scan_drift_metrics()
        assert issues.empty, issues[["feature", "name"]].to_string()
        _, issues, _ = snapshot.scan_outliers()
        assert issues.empty, issues.to_string()
        planted = SimpleDatasetBuilder.dataset(features=table(rows, seed=4, planted=True), label="bought",
                                               name="planted")
        _, issues, aggregates = project.snapshots.create(name=f"planted {rows}", dataset=planted,
                                                         model=None).scan_outliers()
        assert list(issues.feature) == ["age"]
        assert int(aggregates.total_issues_tested.sum()) == 4
