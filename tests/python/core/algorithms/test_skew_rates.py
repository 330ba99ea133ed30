"""The skew of a side, the gap between the positive rates of the two groups, against the
same rates counted with pandas, over outcome columns of every kind a frame holds."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarSkewDecisionTree
from pellar_navlet.core.biasparams import BiasParams

OUTCOMES = {
    # name: (outcomes drawn from, the positive outcome)
    "integers": (np.array([0, 1, 2]), 1),
    "floats with gaps": (np.array([0.0, 1.0, np.nan]), 1.0),
    "integer label of float outcomes": (np.array([0.0, 1.0]), 1),
    "booleans": (np.array([True, False]), True),
    "texts with gaps": (np.array(["yes", "no", None], dtype=object), "yes"),
    "a label no row holds": (np.array(["yes", "no"], dtype=object), "maybe"),
}


def pandas_skew(outcomes, privileged, unprivileged, positive):
    positive_rows = pd.Series(outcomes, dtype=object).eq(positive).to_numpy()
    if not privileged.any() or not unprivileged.any():
        return np.nan
    return abs(positive_rows[unprivileged].mean() - positive_rows[privileged].mean())


@pytest.mark.parametrize("kind", sorted(OUTCOMES))
@pytest.mark.parametrize("seed", range(3))
def test_skew_is_the_gap_between_the_groups_positive_rates(kind, seed):
    rng = np.random.default_rng(seed)
    drawn_from, positive = OUTCOMES[kind]
    n = int(rng.integers(5, 60))
    x = pd.DataFrame({"sex": rng.integers(0, 2, 30), "age": rng.integers(18, 80, 30)})
    tree = PellarSkewDecisionTree(x, x[["sex"]], score_feature="age",
                                  bias_params=BiasParams(protected="sex", privileged=[1], unprivileged=[0],
                                                         positive_outcome_label=positive, negative_outcome_label=0))
    outcomes = rng.choice(drawn_from, n)
    groups = rng.integers(0, 3, n)  # group 2 belongs to neither
    privileged, unprivileged = groups == 1, groups == 0
    expected = pandas_skew(outcomes, privileged, unprivileged, positive)
    found = tree.skew_calculation(y_mask=outcomes, mask_priv=privileged, mask_unpriv=unprivileged)
    if np.isnan(expected):
        assert np.isnan(found)
    else:
        assert found == pytest.approx(expected, abs=1e-15)
