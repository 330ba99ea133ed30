"""The feature drift search draws each numeric feature's histogram edges from the datasets'
tables: the edges are those the datasets' own statistics give, and no segment values are made
for them, unless a dataset class replaces what the edges read."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.datasets.utils import calculate_histogram_bin_breakpoints
from pellar_navlet.core.measures.drift_measures import psi
from pellar_navlet.core.pipelines import IdentifyFeatureDriftIssuesRCA



def frames(n=1200, seed=4):
    rng = np.random.default_rng(seed)

    def frame(shift):
        values = rng.normal(shift, 1, n)
        with_gaps = values.copy()
        with_gaps[rng.random(n) < 0.1] = np.nan
        # Zeros of both signs, the extremes of the column.
        zeros = np.where(values > 0, values, 0.0)
        zeros[0] = -0.0
        return pd.DataFrame({
            "plain": values,
            "gaps": with_gaps,
            "zeros": zeros,
            "counts": rng.integers(-50, 900, n),
            "narrow": values.astype(np.float32),
            "bytes": rng.integers(0, 250, n).astype(np.uint8),
            "kind": rng.choice(["x", "y"], n),
        })

    return frame(0.0), frame(0.4)


def dataset(frame, name, cls=SimplePandasDataset):
    target = pd.Series(np.arange(len(frame)) % 2, name="t")
    features = list(frame.columns)
    categorical = [f for f in features if f == "kind"]
    return cls(x_train=frame, y_train=target, feature_names=features, categorical_features=categorical,
               continuous_features=[f for f in features if f not in categorical], target_name="t", name=name)


def logged_edges(base, comparison, caplog, features):
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                             features=features, threshold_lower=0.01,
                                             threshold_upper=0.2)
    with caplog.at_level(logging.DEBUG):
        pipeline.run()
    lines = {}
    for record in caplog.records:
        message = record.getMessage()
        if message.startswith("Calculated breakpoints for "):
            feature, edges = message[len("Calculated breakpoints for "):].split(" - ", 1)
            lines[feature] = edges
    caplog.clear()
    return lines


FLOATS = ["plain", "gaps", "zeros"]
MIXED = FLOATS + ["counts", "narrow", "bytes", "kind"]


def expected_edges(base_frame, comparison_frame, feature):
    """The edges fresh datasets give through their statistics (segment values, cached)."""
    return calculate_histogram_bin_breakpoints(dataset(base_frame, "base"), dataset(comparison_frame, "comparison"),
                                               feature)


def test_float_features_take_their_edges_from_the_tables_without_caching_segment_values(caplog):
    base_frame, comparison_frame = frames()
    base_frame, comparison_frame = base_frame[FLOATS], comparison_frame[FLOATS]
    base, comparison = dataset(base_frame, "base"), dataset(comparison_frame, "comparison")
    SimplePandasDataset.get_segment_data.cache_clear()
    lines = logged_edges(base, comparison, caplog, FLOATS)
    assert SimplePandasDataset.get_segment_data.cache_info().currsize == 0
    assert sorted(lines) == sorted(FLOATS)
    for feature in FLOATS:
        expected = expected_edges(base_frame, comparison_frame, feature)
        assert lines[feature] == str(expected), feature
        # Against NumPy's own statistics of both columns together.
        both = np.concatenate([base_frame[feature].to_numpy(), comparison_frame[feature].to_numpy()])
        present = both[~np.isnan(both)]
        assert expected[0] == present.min() and expected[-2] < present.max() <= expected[-1]
        width = 3.49 * present.std() / (2 * len(base_frame)) ** (1 / 3)
        assert expected[1] - expected[0] == pytest.approx(width, rel=1e-9)
    # A user's own call still fills the cache and answers the column.
    SimplePandasDataset.get_segment_data.cache_clear()
    values = base.get_segment_data("plain")
    assert SimplePandasDataset.get_segment_data.cache_info().currsize == 1
    np.testing.assert_array_equal(values.to_numpy(), base_frame["plain"].to_numpy())


def test_features_of_every_numeric_type_beside_categories_take_the_same_edges(caplog):
    base_frame, comparison_frame = frames()
    lines = logged_edges(dataset(base_frame, "base"), dataset(comparison_frame, "comparison"), caplog, MIXED)
    assert sorted(lines) == sorted(MIXED[:-1])
    for feature in MIXED[:-1]:
        assert lines[feature] == str(expected_edges(base_frame, comparison_frame, feature)), feature


class WiderMaximum(SimplePandasDataset):
    def feature_max(self, name, dataset_segment=None, mask=""):
        return super().feature_max(name) + 10


class OwnValues(SimplePandasDataset):
    def get_segment_data(self, name, dataset_segment=None, mask=""):
        values = super().get_segment_data(name, mask=mask)
        return values * 2 if name == "plain" else values


@pytest.mark.parametrize("cls", [WiderMaximum, OwnValues])
def test_a_dataset_class_that_replaces_what_the_edges_read_is_asked(cls, caplog):
    base_frame, comparison_frame = frames(n=800)
    base, comparison = dataset(base_frame, "base", cls), dataset(comparison_frame, "comparison", cls)
    lines = logged_edges(base, comparison, caplog, ["plain"])
    expected = calculate_histogram_bin_breakpoints(base, comparison, "plain")
    plain = calculate_histogram_bin_breakpoints(dataset(base_frame, "base"), dataset(comparison_frame, "comparison"),
                                                "plain")
    assert lines["plain"] == str(expected)
    assert len(expected) != len(plain) or not np.allclose(expected, plain)
