"""Feature and dataset profiles."""

import dataclasses
import math

import pytest

from pellar_navlet.core.datasets.dataprofile import DataProfile, DatasetType, FeatureDataProfile, FeatureType


def test_kinds_have_their_persisted_values():
    assert [(t.name, t.value) for t in FeatureType] == [("Categorical", 1), ("Continuous", 2), ("ID", 3), ("Date", 4)]
    assert [(t.name, t.value) for t in DatasetType] == [("Base", 1), ("Comparison", 2)]


def test_a_feature_profile_made_with_a_name_has_the_defaults():
    profile = FeatureDataProfile("x")
    assert profile.type is FeatureType.Continuous
    assert (profile.distinct_values, profile.missing_values, profile.missing_values_percentage) == (0, 0, 0.0)
    assert math.isnan(profile.minimum) and math.isnan(profile.maximum)
    assert profile.condition is None
    assert [field.name for field in dataclasses.fields(profile)] == [
        "feature", "type", "distinct_values", "minimum", "maximum", "missing_values", "missing_values_percentage",
        "condition"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        profile.feature = "y"


def test_a_blank_feature_name_is_refused():
    with pytest.raises(ValueError, match="^The feature data profile must have a non-empty feature name$"):
        FeatureDataProfile("   ")
    assert FeatureDataProfile(" x ").feature == " x "


def test_feature_profiles_are_equal_and_hash_alike_by_name_and_condition():
    first = FeatureDataProfile("x", FeatureType.Categorical, 3)
    second = FeatureDataProfile("x", distinct_values=9)
    assert first == second and hash(first) == hash(second)
    assert FeatureDataProfile("x") != FeatureDataProfile("x", condition='"g" = 1')
    assert len({first, second, FeatureDataProfile("x", condition="c")}) == 2


def test_a_dataset_profile_refuses_a_second_profile_of_a_column_and_condition():
    profile = DataProfile("loans")
    assert profile.type is DatasetType.Base and profile.hash == ""
    profile.add_feature_profile(FeatureDataProfile("x", condition='"g" = "a"'))
    profile.add_feature_profile(FeatureDataProfile("x", condition='"g" = "b"'))
    profile.add_feature_profile(FeatureDataProfile("x"))
    with pytest.raises(ValueError, match='^A profile for "x" already exists.$'):
        profile.add_feature_profile(FeatureDataProfile("x", distinct_values=4))
    assert len(profile.feature_profiles) == 3


def test_dataset_profiles_have_their_own_lists_and_compare_by_value():
    first, second = DataProfile("a"), DataProfile("a")
    first.add_feature_profile(FeatureDataProfile("x"))
    assert second.feature_profiles == []
    second.add_feature_profile(FeatureDataProfile("x", distinct_values=5))
    assert first == second
    assert first != "a"
    with pytest.raises(TypeError):
        hash(first)


def test_profiles_from_values_follow_the_kind_of_the_column():
    import numpy as np
    import pandas as pd

    from pellar_navlet.core.datasets.utils import feature_profile_from_values

    continuous = feature_profile_from_values("x", [3.5, None, 1.0, np.nan], FeatureType.Continuous, 8)
    assert (continuous.distinct_values, continuous.minimum, continuous.maximum) == (2, 1.0, 3.5)
    assert (continuous.missing_values, continuous.missing_values_percentage) == (2, 0.25)
    categorical = feature_profile_from_values("c", ["a", "b", "a", None], FeatureType.Categorical, 4)
    assert categorical.distinct_values == 2 and math.isnan(categorical.minimum)
    dates = pd.to_datetime(["2021-01-02", None, "2021-01-01"]).tolist()
    date = feature_profile_from_values("d", dates, FeatureType.Date, 3)
    assert date.minimum == pd.Timestamp("2021-01-01").value and date.missing_values == 1


def test_a_grouped_profile_takes_its_missing_share_over_the_groups_rows():
    from pellar_navlet.core.datasets.utils import feature_profile_from_values

    grouped = feature_profile_from_values("x", [None, None], FeatureType.Continuous, 20, '"g" = "a"')
    assert grouped.missing_values_percentage == 1.0
    assert grouped.distinct_values == 0
    assert grouped.condition == '"g" = "a"'


def _reference_profile(values, kind):
    """The profile of a Series as pandas reads it."""
    import pandas as pd

    present = values.dropna()
    numeric = kind is FeatureType.Continuous and len(present) > 0
    minimum = float(pd.to_numeric(present).min()) if numeric else math.nan
    maximum = float(pd.to_numeric(present).max()) if numeric else math.nan
    return present.nunique(), minimum, maximum, len(values) - len(present)


def _numeric_columns():
    import numpy as np

    rng = np.random.default_rng(11)
    floats = rng.normal(size=5000).round(2)
    floats[rng.integers(0, 5000, 300)] = np.nan
    return {
        "floats with NaN": floats,
        "signed zeros": np.array([0.0, -0.0, 0.0, np.nan, 1.5]),
        "all missing": np.array([np.nan, np.nan]),
        "empty": np.array([], dtype="float64"),
        "integers": rng.integers(-50, 50, 4000),
        "extreme integers": np.array([2**62, 2**62 + 1, -(2**63), 7], dtype="int64"),
        "infinities": np.array([np.inf, -np.inf, 1.0, np.inf]),
        "single floats": np.array([0.1, np.nan, -2.5, 0.1, -0.0, 0.0], dtype="float32"),
        "half floats": np.array([1.5, np.nan, 65504.0, 1.5], dtype="float16"),
        "small integers": rng.integers(-128, 127, 300).astype("int8"),
        "small unsigned": rng.integers(0, 255, 300).astype("uint8"),
        "unsigned beyond int64": np.array([2**64 - 1, 2**63, 3, 2**64 - 1], dtype="uint64"),
        "truth values": rng.integers(0, 2, 50).astype(bool),
        "one truth value": np.array([True, True]),
        "strided floats": np.linspace(-3.0, 3.0, 61)[::4],
    }


@pytest.mark.parametrize("name", list(_numeric_columns()))
@pytest.mark.parametrize("kind", [FeatureType.Continuous, FeatureType.Categorical])
def test_numeric_columns_are_profiled_as_pandas_profiles_them(name, kind):
    import pandas as pd

    from pellar_navlet.core.datasets.utils import feature_profile_from_values

    values = pd.Series(_numeric_columns()[name])
    profile = feature_profile_from_values("x", values, kind, max(len(values), 1))
    distinct, minimum, maximum, missing = _reference_profile(values, kind)
    assert (profile.distinct_values, profile.missing_values) == (distinct, missing)
    assert type(profile.distinct_values) is int
    for got, expected in ((profile.minimum, minimum), (profile.maximum, maximum)):
        assert (math.isnan(got) and math.isnan(expected)) or got == expected


def _text_columns():
    import numpy as np

    rng = np.random.default_rng(5)
    words = rng.choice(["north", "south", "é", "", "North"], 400).astype(object)
    words[rng.integers(0, 400, 40)] = None
    words[rng.integers(0, 400, 40)] = np.nan
    return {
        "texts with missing markers": words,
        "all missing": np.array([None, np.nan], dtype=object),
        "empty": np.array([], dtype=object),
        "numbers written alike": np.array([1, 1.0, "1", True], dtype=object),
        "texts beside numbers": np.array(["a", 2, "a", None], dtype=object),
        "the text None": np.array(["None", None, "nan", np.nan], dtype=object),
    }


@pytest.mark.parametrize("name", list(_text_columns()))
@pytest.mark.parametrize("kind", [FeatureType.Categorical, FeatureType.ID])
def test_text_columns_are_counted_as_pandas_counts_them(name, kind):
    import pandas as pd

    from pellar_navlet.core.datasets.utils import feature_profile_from_values

    for values in (pd.Series(_text_columns()[name], dtype=object),
                   pd.Series(_text_columns()[name], dtype=object).astype("string")):
        profile = feature_profile_from_values("t", values, kind, max(len(values), 1))
        distinct, _, _, missing = _reference_profile(values, kind)
        assert (profile.distinct_values, profile.missing_values) == (distinct, missing)
        assert type(profile.distinct_values) is int and math.isnan(profile.minimum) and math.isnan(profile.maximum)
