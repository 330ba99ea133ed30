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


def five_columns(rows, categorical, shift=True, seed=0):
    # Women over 60 in the North (about 2% of the rows) with a shifted target, among two more
    # numeric columns without any effect.
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"age": rng.integers(18, 90, rows), "sex": rng.choice(["F", "M"], rows),
                      "region": rng.choice(["North", "South", "East", "West"], rows),
                      "income": rng.normal(50, 10, rows), "tenure": rng.integers(0, 30, rows)})
    plant = ((x.age > 60) & (x.sex == "F") & (x.region == "North")).to_numpy() & shift
    if categorical:
        y = (rng.random(rows) < np.where(plant, 0.85, 0.25)).astype(int)
    else:
        y = rng.normal(size=rows) + np.where(plant, 2.5, 0.0)
    return x, pd.Series(y, name="y"), plant


@pytest.mark.parametrize("metric, rows, min_samples", [("ks", 20_000, 30), ("hellinger", 10_000, 20)])
def test_chosen_pieces_of_the_plant_merge_into_it(metric, rows, min_samples):
    # Below the plant the tree keeps splitting: each piece is the best of a hundred candidate
    # splits, so a piece of a few dozen rows differs from the rest of the plant at the level of
    # one test by chance. The merge tests a piece at the level of its choice, and the plant,
    # most of its container, against the container's other rows: the plant is the top row,
    # no piece of it is listed, and the clean table lists nothing.
    from pellar_navlet.core.pipelines.eda_pipeline import hellinger_distance
    options = {"min_samples": min_samples, "categorical": ["sex", "region"], "continuous": ["age", "income", "tenure"]}
    if metric == "hellinger":
        options["distance_metric"] = hellinger_distance
    x, y, plant = five_columns(rows, metric == "hellinger")
    np.random.seed(0)
    summary = PellarEDADecisionTree(x, y, **options).get_demographic_summary()
    masks = [np.asarray(m) for m in summary.segment_mask]
    top = masks[0]
    assert (top & plant).sum() >= 0.9 * top.sum() and (top & plant).sum() >= 0.9 * plant.sum(), summary.segment[0]
    pieces = [name for name, m in zip(summary.segment, masks) if (m & ~plant).sum() == 0 and m.sum() < plant.sum()]
    assert pieces == [], summary[["segment", "sample_size", "pvalue"]].to_string()
    x, y, _ = five_columns(rows, metric == "hellinger", shift=False)
    np.random.seed(0)
    clean = PellarEDADecisionTree(x, y, **options).get_demographic_summary()
    assert clean.empty, clean[["segment", "sample_size", "pvalue"]].to_string()
