"""The threshold picks of the chain decisions against plain pandas on random differences."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.rca.data_diff.detailed_comparison_logic import DetailedComparisonLogic


def random_matrix(rng, k):
    labels = [f"c{i}" for i in range(k)]
    values = rng.normal(scale=0.5, size=(k, k))
    values[rng.random((k, k)) < 0.2] = np.nan
    return pd.DataFrame(values, index=labels, columns=labels)


@pytest.mark.parametrize("seed", range(10))
def test_correlation_cells_over_the_threshold(seed):
    rng = np.random.default_rng(seed)
    diff = random_matrix(rng, int(rng.integers(2, 9)))
    expected = [{"feature_pair": (r, c), "corr_diff": diff.at[r, c]}
                for i, r in enumerate(diff.index) for c in list(diff.columns)[i + 1:]
                if not np.isnan(diff.at[r, c]) and abs(diff.at[r, c]) > 0.3]
    triggered, details = DetailedComparisonLogic({}).evaluate_corr(diff, 0.3)
    assert (triggered, details) == (bool(expected), expected)
    assert all(type(d["corr_diff"]) is type(e["corr_diff"]) for d, e in zip(details, expected))


@pytest.mark.parametrize("seed", range(10))
def test_mutual_information_changes_over_the_threshold(seed):
    rng = np.random.default_rng(seed)
    values = rng.normal(scale=0.2, size=int(rng.integers(1, 12)))
    values[rng.random(values.size) < 0.2] = np.nan
    diff = pd.Series(values, index=[f"f{i}" for i in range(values.size)], name="mi_diff")
    expected = [{"feature": f, "mi_diff": v} for f, v in diff.items() if not np.isnan(v) and abs(v) > 0.1]
    assert DetailedComparisonLogic({}).evaluate_mi(diff, 0.1) == (bool(expected), expected)


def test_empty_differences_trigger_nothing():
    assert DetailedComparisonLogic({}).evaluate_corr(pd.DataFrame(), 0.1) == (False, [])
    assert DetailedComparisonLogic({}).evaluate_mi(pd.Series([], dtype="float64"), 0.1) == (False, [])
