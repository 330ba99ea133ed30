"""The EDA tree reaches a planted segment of a few hundred rows. On 6,000 rows, with segments of 150
rows or more and four levels, the target of the women over 60 in the North (about 214 rows) is
shifted by 3 standard deviations. A side's KS distance alone ranks the thin age tails first (a tail
of a few dozen rows lies far from the whole target by chance), and the tree spent its levels peeling
them off; a side weighed by its sample size ranks the plant first. The clean tables (the same
columns, no shift) list nothing, and a seed gives one answer."""

import numpy as np
import pandas as pd
import pytest
import scipy.stats as st

from pellar_navlet.core.algorithms.eda_decisiontree import PellarEDADecisionTree


def planted(seed, shift=3.0, n=6000):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"age": rng.integers(18, 80, n), "sex": rng.choice(["F", "M"], n),
                      "region": rng.choice(["North", "South", "East", "West"], n),
                      "income": rng.normal(50, 10, n).round(1)})
    plant = ((x.age > 60) & (x.sex == "F") & (x.region == "North")).to_numpy()
    y = pd.Series(rng.normal(size=n) + np.where(plant, shift, 0.0), name="y")
    return x, y, plant


def grown(x, y):
    return PellarEDADecisionTree(x, y, min_samples=150, max_depth=4, categorical=["sex", "region"],
                                 continuous=["age", "income"])


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_the_top_row_is_the_planted_segment(seed):
    x, y, plant = planted(seed)
    assert 180 <= plant.sum() <= 280
    root = grown(x, y)
    # The first split already cuts along the plant, not off an age tail.
    assert root.split_column in (1, 2), root.children[0].segment_name
    summary = root.get_demographic_summary()
    top = summary.iloc[0]
    for part in ('region == "North"', 'sex == "F"', "age"):
        assert part in top.segment, summary[["segment", "sample_size", "distance"]].to_string()
    mask = np.asarray(top.segment_mask)
    assert (mask & plant).sum() >= 0.9 * mask.sum() and (mask & plant).sum() >= 0.8 * plant.sum()
    assert top.distance == pytest.approx(st.ks_2samp(y, y[mask]).statistic)


@pytest.mark.parametrize("seed", [0, 1, 2, 3, 4])
def test_a_clean_table_lists_nothing(seed):
    x, y, _ = planted(seed, shift=0.0)
    summary = grown(x, y).get_demographic_summary()
    assert summary.empty, summary[["segment", "sample_size", "distance", "pvalue"]].to_string()


def test_the_same_seed_grows_the_same_tree():
    first, second = (grown(*planted(1)[:2]) for _ in range(2))
    assert list(first.get_segments(simplify=False)) == list(second.get_segments(simplify=False))
    a, b = first.get_demographic_summary(), second.get_demographic_summary()
    pd.testing.assert_frame_equal(a.drop(columns="segment_mask"), b.drop(columns="segment_mask"))
