"""The concept drift test on clean random splits of a table whose integer feature has ties at
every bin edge, as a script's model data reach it (features and labels apart, each side keeping
the row labels of its split): each feature's p-value is scipy's summed chi-square over the
feature's quantile bins (a value equal to an edge in the bin above it), whatever the order of
the rows or their labels; it is the p-value a permutation of the split gives; and over many
seeds a clean split is flagged on the seeds, and only those, that the reference flags, at about
the level."""

import numpy as np
import pandas as pd
import pytest
import scipy.stats
from sklearn.model_selection import train_test_split

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.pipelines import IdentifyConceptDriftPipeline

FEATURES = ["age", "income", "score"]
BINS = 10


def loans(rows, seed):
    """Whole-year ages (49 values: every quantile edge is tied), incomes and a score worked out
    from the age; defaults follow both."""
    rng = np.random.default_rng(seed)
    age = rng.integers(21, 70, rows)
    income = rng.normal(52.0, 9.0, rows).round(2)
    logit = 0.04 * (age - 45) - 0.05 * (income - 52.0)
    return pd.DataFrame({"age": age, "income": income, "score": age * 0.01,
                         "defaulted": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def pvalues(train, test):
    """Each feature's p-value, the two sides built from features and labels as a script's model
    data are."""
    pair = tuple(SimpleDatasetBuilder.datasets(validation_features=side[FEATURES],
                                               validation_target=side["defaulted"]) for side in (train, test))
    pipe = IdentifyConceptDriftPipeline(datasets=pair)
    pipe.run()
    return dict(pipe.store.concept_drift_pvalues)


def bins_of(train, test, feature):
    """Each side's quantile bin of the feature over both sides' values: the count of edges (levels
    0, 0.1, ..., 0.9, interpolated) at or below the value."""
    values = [side[feature].to_numpy(float) for side in (train, test)]
    edges = np.quantile(np.concatenate(values), np.arange(BINS) / BINS)
    return [(v[:, None] >= edges).sum(axis=1) for v in values]


def reference_pvalue(train, test, feature):
    """scipy's chi-square of homogeneity of the defaults between the sides, summed over the bins."""
    train_bins, test_bins = bins_of(train, test, feature)
    statistic, dof = 0.0, 0
    for b in np.union1d(train_bins, test_bins):
        table = [np.bincount(side["defaulted"].to_numpy()[bins == b], minlength=2)
                 for side, bins in ((train, train_bins), (test, test_bins))]
        result = scipy.stats.chi2_contingency(table, correction=False)
        statistic += result.statistic
        dof += result.dof
    return scipy.stats.chi2.sf(statistic, dof)


def masked(data, seed):
    mask = np.random.default_rng(seed).random(len(data)) < 0.75
    return data[mask], data[~mask]


SPLITS = {
    # the mask keeps the rows in their order, with their labels
    "random mask": masked,
    "random mask, labels reset": lambda data, seed: tuple(side.reset_index(drop=True) for side in masked(data, seed)),
    # train_test_split shuffles the rows, keeping their labels
    "train_test_split": lambda data, seed: tuple(train_test_split(data, test_size=0.25, random_state=seed)),
    # the mask's rows, each side shuffled apart
    "random mask, sides shuffled": lambda data, seed: tuple(
        side.sample(frac=1.0, random_state=seed + k) for k, side in enumerate(masked(data, seed))),
}


@pytest.mark.parametrize("split", list(SPLITS))
@pytest.mark.parametrize("seed", [0, 8])
def test_each_feature_pvalue_is_the_reference_on_the_same_bins(split, seed):
    train, test = SPLITS[split](loans(2400, 11), seed)
    found = pvalues(train, test)
    assert list(found) == FEATURES
    for feature in FEATURES:
        assert found[feature] == pytest.approx(reference_pvalue(train, test, feature), rel=1e-9), feature
    # The score is the age scaled: the same bins, the same test.
    assert found["score"] == pytest.approx(found["age"], rel=1e-12)
    # A split is tested on its rows, not on their order or labels.
    if split != "train_test_split":
        assert found == pytest.approx(pvalues(*masked(loans(2400, 11), seed)), rel=1e-12)


def permutation_pvalue(train, test, feature, permutations, seed):
    """The share of random splits of the same rows (as many on each side) whose summed chi-square
    over the feature's bins is at least the split's own."""
    bins = np.concatenate(bins_of(train, test, feature))
    cells = bins * 2 + np.concatenate([train["defaulted"].to_numpy(), test["defaulted"].to_numpy()])
    width = 2 * (BINS + 1)
    totals = np.bincount(cells, minlength=width).reshape(-1, 2).astype(float)

    def statistics(first):
        first = first.reshape(len(first), -1, 2)
        second = totals[None] - first
        columns = totals.sum(axis=1)[None, :, None]
        with np.errstate(invalid="ignore", divide="ignore"):
            terms = [(side - side.sum(axis=2, keepdims=True) * totals[None] / columns) ** 2 /
                     (side.sum(axis=2, keepdims=True) * totals[None] / columns) for side in (first, second)]
        return np.nansum(terms[0] + terms[1], axis=(1, 2))

    own = statistics(np.bincount(cells[:len(train)], minlength=width)[None].astype(float))[0]
    rng = np.random.default_rng(seed)
    drawn = np.argsort(rng.random((permutations, len(cells))), axis=1)[:, :len(train)]
    counts = np.stack([np.bincount(cells[rows], minlength=width) for rows in drawn]).astype(float)
    return float(np.mean(statistics(counts) >= own - 1e-9))


def test_the_pvalue_is_what_a_permutation_of_the_split_gives():
    # Seed 0's mask is a split whose ages relate to the defaults as about one random split in
    # thirty does: a small p-value, by chance, and the right one.
    train, test = masked(loans(2400, 11), 0)
    found = pvalues(train, test)["age"]
    permuted = permutation_pvalue(train, test, "age", 4000, 5)
    assert found < 0.05
    assert abs(found - permuted) < 3 * np.sqrt(found * (1 - found) / 4000) + 1e-3


def test_clean_random_splits_are_flagged_where_the_reference_flags_them_at_about_the_level():
    level = 0.05 / len(FEATURES)
    data = loans(1200, 23)
    flagged, expected = [], []
    for seed in range(80):
        train, test = masked(data, seed)
        found = pvalues(train, test)
        flagged += [(seed, f) for f in FEATURES if found[f] < level]
        expected += [(seed, f) for f in FEATURES if reference_pvalue(train, test, f) < level]
    assert flagged == expected
    # The age and the score flag together; the seeds a feature flags are about the level's share.
    assert len({seed for seed, _ in flagged}) <= 8
