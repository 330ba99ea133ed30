"""Dataset profiles and histograms read from the dataset's table against the column-by-column answers."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.dataprofile import FeatureType
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.datasets.utils import feature_profile_from_values


class ColumnByColumn(SimplePandasDataset):
    """Profiles each column from its values, as a user's override of the feature profile does."""

    def get_feature_profile(self, afeature, feature_vals, atype, condition=None):
        values = pd.Series(feature_vals, dtype=self._dtypes[afeature])
        return feature_profile_from_values(afeature, values, atype, self.number_of_samples, condition)


def _frame():
    rng = np.random.default_rng(7)
    n = 300
    floats = rng.normal(size=n).round(1)
    floats[rng.integers(0, n, 30)] = np.nan
    words = rng.choice(["north", "south", "é", ""], n).astype(object)
    words[rng.integers(0, n, 20)] = None
    return pd.DataFrame({
        "f": floats,
        "i": rng.integers(-3, 4, n),
        "u": rng.integers(0, 9, n).astype("uint8"),
        "b": rng.integers(0, 2, n).astype(bool),
        "w": words,
        "g": rng.choice(["p", "q", "r"], n).astype(object),
        "k": rng.choice([1.5, 0.0, -0.0, np.nan], n),
        "n": pd.array(rng.integers(0, 3, n), dtype="Int64"),
        "d": pd.to_datetime(rng.integers(0, 10**15, n)),
        "z": pd.to_datetime(rng.integers(0, 10**15, n)).tz_localize("UTC"),
        "td": pd.to_timedelta(rng.integers(0, 5, n), unit="s"),
        "c": pd.Categorical(rng.choice(["a", "b", None], n)),
        "s": pd.array(rng.choice(["x", "y", None], n), dtype="string"),
        "h": rng.choice([0.5, -0.0, 0.0, np.nan], n).astype("float32"),
        "t": rng.integers(0, 2, n),
    })


KINDS = dict(continuous_features=["f", "i", "u", "k", "n", "td", "h"],
             categorical_features=["b", "w", "g", "z", "c", "s"], date_features=["d"], target_name="t")


def _datasets():
    frame = _frame()
    x, y = frame.drop(columns="t"), frame["t"]
    parts = dict(x_train=x.iloc[:200], y_train=y.iloc[:200], x_valid=x.iloc[200:], y_valid=y.iloc[200:],
                 feature_names=list(x.columns), **KINDS)
    oracle = ColumnByColumn(**parts)
    oracle._dtypes = frame.dtypes.to_dict()
    return SimplePandasDataset(**parts), oracle


def _fields(profile):
    return [(p.feature, p.type, p.condition, p.distinct_values, p.missing_values, p.missing_values_percentage,
             p.minimum, p.maximum) for p in profile.feature_profiles]


def _same(got, expected):
    assert len(got) == len(expected)
    for mine, theirs in zip(got, expected):
        assert mine[:6] == theirs[:6], mine
        for a, b in zip(mine[6:], theirs[6:]):
            assert (math.isnan(a) and math.isnan(b)) or a == b, mine


class TestTableProfiles:
    @pytest.mark.parametrize("group_by", [None, "g", "i", "b", "f", "k", "w", "n", "h", "s"])
    def test_profiles_match_the_column_by_column_profiles(self, group_by):
        dataset, oracle = _datasets()
        _same(_fields(dataset.generate_data_profile(group_by)), _fields(oracle.generate_data_profile(group_by)))

    @pytest.mark.parametrize("group_by", ["g", "k"])
    def test_grouped_counts_are_pandas_counts(self, group_by):
        dataset, _ = _datasets()
        frame = dataset.to_dataframe()
        profiles = dataset.generate_data_profile(group_by).feature_profiles
        for value in frame[group_by].dropna().unique():
            rows = frame[frame[group_by] == value]
            condition = f'"{group_by}" = ' + (f'"{value}"' if isinstance(value, str) else str(value))
            for name in ("f", "w", "u"):
                [profile] = [p for p in profiles if p.feature == name and p.condition == condition]
                present = rows[name].dropna()
                missing = len(rows) - len(present)
                assert (profile.distinct_values, profile.missing_values) == (present.nunique(), missing)
                assert profile.missing_values_percentage == missing / len(rows)

    def test_a_missing_group_value_has_an_empty_profile(self):
        dataset, _ = _datasets()
        empty = [p for p in dataset.generate_data_profile("k").feature_profiles if p.condition == '"k" = nan']
        assert len(empty) == len(dataset.to_dataframe().columns)
        assert all(p.distinct_values == 0 and p.missing_values_percentage == 0.0 for p in empty)

    def test_whole_profile_kinds_and_dates(self):
        dataset, _ = _datasets()
        by_name = {p.feature: p for p in dataset.generate_data_profile().feature_profiles}
        frame = _frame()
        assert by_name["d"].type is FeatureType.Date and by_name["d"].minimum == frame["d"].min().value
        assert by_name["t"].type is FeatureType.Categorical
        assert (by_name["f"].minimum, by_name["f"].maximum) == (frame["f"].min(), frame["f"].max())
        assert by_name["w"].missing_values == frame["w"].isna().sum()


def _integers():
    rng = np.random.default_rng(3)
    n = 2000
    return pd.DataFrame({
        "few": rng.integers(-3, 9, n),
        "many": rng.integers(-10**6, 10**6, n),
        "small": rng.integers(0, 120, n).astype("int8"),
        "unsigned": rng.integers(0, 2**63, n, dtype="uint64") * np.uint64(2),
        "constant": np.full(n, 7),
        "t": rng.integers(0, 2, n),
    })


class TestTableHistograms:
    @pytest.mark.parametrize("name", ["few", "many", "small", "unsigned", "constant"])
    @pytest.mark.parametrize("bins", [15, 4, [0.0, 10.0, 100.0, 1e7]])
    def test_integer_histograms_match_the_histograms_of_the_stacked_frame(self, name, bins):
        # The builder's splits reorder the rows; once the stacked frame is made, the histogram
        # is read from its converted column.
        frame = _integers()
        from_table = SimpleDatasetBuilder.dataset(features=frame, label="t", name="ints")
        from_frame = SimpleDatasetBuilder.dataset(features=frame, label="t", name="ints")
        assert from_frame.all_features[name].tolist() != frame[name].tolist() or name == "constant"
        assert from_table.histogram(name, bins) == from_frame.histogram(name, bins)

    def test_encoded_integers_count_each_value(self):
        frame = _integers()
        dataset = SimpleDatasetBuilder.dataset(features=frame, label="t", name="ints")
        counts = frame["few"].value_counts().sort_index()
        assert dataset.histogram("few") == [[str(v) for v in counts.index], counts.tolist()]


def _reference_profile(values, kind, divisor):
    """The profile fields of one column as pandas computes them."""
    present = values.dropna()
    missing = len(values) - len(present)
    low = high = math.nan
    if kind is FeatureType.Date and len(present):
        dates = pd.to_datetime(present)
        low, high = dates.min().value, dates.max().value
    return (present.nunique(), missing, missing / divisor if divisor else 0.0, low, high)


def _dated_frame():
    rng = np.random.default_rng(11)
    n = 240
    stamps = pd.Series(pd.to_datetime(rng.integers(0, 10**17, n)))
    stamps[rng.integers(0, n, 25)] = pd.NaT
    markers = np.array(["a", "b", None, np.nan, pd.NA], dtype=object)
    return pd.DataFrame({
        "ns": stamps,
        "sec": stamps.astype("datetime64[s]"),
        "utc": stamps.dt.tz_localize("UTC").dt.tz_convert("Europe/Paris"),
        "repeat": pd.to_datetime(rng.choice(["2021-01-01", "2021-06-30", None], n)),
        "none": pd.Series([pd.NaT] * n, dtype="datetime64[ns]"),
        # Objects: pandas 3 would read the texts as its text type, every marker one missing text.
        "mark": pd.Series(markers[rng.integers(0, len(markers), n)], dtype=object),
        "num": np.array([1, True, 2.5, None, 1.0, -0.0, 0], dtype=object)[rng.integers(0, 7, n)],
        "cat": pd.Categorical(rng.choice(["lo", "hi", None], n)),
        "x": rng.normal(size=n),
        "t": rng.integers(0, 2, n),
    })


DATES = ["ns", "sec", "utc", "repeat", "none"]


class TestDateProfiles:
    def _dataset(self):
        frame = _dated_frame()
        x, y = frame.drop(columns="t"), frame["t"]
        return frame, SimplePandasDataset(x_train=x.iloc[:150], y_train=y.iloc[:150], x_valid=x.iloc[150:],
                                          y_valid=y.iloc[150:], feature_names=list(x.columns), date_features=DATES,
                                          categorical_features=["mark", "num", "cat"], continuous_features=["x"],
                                          target_name="t")

    @pytest.mark.parametrize("group_by", [None, "mark", "num", "cat"])
    def test_date_profiles_are_the_pandas_profiles(self, group_by):
        frame, dataset = self._dataset()
        profiles = {(p.feature, p.condition): p for p in dataset.generate_data_profile(group_by).feature_profiles}
        groups = [(None, frame)]
        if group_by is not None:
            groups = []
            for value in frame[group_by].unique():
                shown = f'"{value}"' if isinstance(value, str) else str(value)
                rows = frame.iloc[0:0] if pd.isna(value) else frame[frame[group_by] == value]
                groups.append((f'"{group_by}" = {shown}', rows))
        assert len(profiles) == len(groups) * (len(frame.columns))
        for condition, rows in groups:
            divisor = len(frame) if condition is None else len(rows)
            for name in DATES:
                profile = profiles[(name, condition)]
                got = (profile.distinct_values, profile.missing_values, profile.missing_values_percentage,
                       profile.minimum, profile.maximum)
                expected = _reference_profile(rows[name], FeatureType.Date, divisor)
                assert got[:3] == expected[:3], (name, condition)
                for mine, theirs in zip(got[3:], expected[3:]):
                    assert (math.isnan(mine) and math.isnan(theirs)) or (mine == theirs and type(mine) is int)

    def test_missing_markers_of_a_grouping_column_are_groups_of_their_own(self):
        frame, dataset = self._dataset()
        conditions = [p.condition for p in dataset.generate_data_profile("mark").feature_profiles
                      if p.feature == "x"]
        assert conditions == ['"mark" = ' + (f'"{v}"' if isinstance(v, str) else str(v))
                              for v in frame["mark"].unique()]
        assert {'"mark" = None', '"mark" = nan', '"mark" = <NA>'} <= set(conditions)

    @pytest.mark.parametrize("name", DATES)
    @pytest.mark.parametrize("as_condition", [None, '"x" > 0'])
    def test_profile_from_date_values_matches_pandas(self, name, as_condition):
        values = _dated_frame()[name]
        profile = feature_profile_from_values(name, values, FeatureType.Date, 1000, as_condition)
        divisor = 1000 if as_condition is None else len(values)
        expected = _reference_profile(values, FeatureType.Date, divisor)
        got = (profile.distinct_values, profile.missing_values, profile.missing_values_percentage, profile.minimum,
               profile.maximum)
        assert got[:3] == expected[:3]
        for mine, theirs in zip(got[3:], expected[3:]):
            assert (math.isnan(mine) and math.isnan(theirs)) or mine == theirs

    def test_dates_written_as_texts_are_read_by_pandas(self):
        values = pd.Series(["2020-01-02", None, "2019-05-01", "2020-01-02"], dtype=object)
        profile = feature_profile_from_values("d", values, FeatureType.Date, 4, None)
        assert (profile.distinct_values, profile.missing_values) == (2, 1)
        assert (profile.minimum, profile.maximum) == (pd.Timestamp("2019-05-01").value,
                                                      pd.Timestamp("2020-01-02").value)
