"""Columns of 500 rows of which 97% are zeros, too few amounts beside them (some fifteen) to read a
body of their own: per kind and seed, clean and with a value a hundred times the largest amount on
one row or five."""

import numpy as np
import pandas as pd

ROWS = 500

DRAWS = {
    "normal": lambda rng, n: rng.normal(50.0, 10.0, n),
    "exponential": lambda rng, n: rng.exponential(50.0, n),
    "log-normal, sigma 1.5": lambda rng, n: rng.lognormal(3.0, 1.5, n),
    "Poisson counts": lambda rng, n: rng.poisson(4.0, n).astype("float64"),
    "log-normal in cents": lambda rng, n: np.round(rng.lognormal(3.0, 1.0, n), 2),
}

# (kind, seed): each clean column flagged some of its amounts while the zeros made every amount lie
# beyond the column's bound.
CASES = [("normal", 1), ("normal", 3), ("exponential", 0), ("log-normal, sigma 1.5", 0), ("Poisson counts", 1),
         ("log-normal in cents", 0)]
PLANTED = (0, 1, 5)


def amounts_beside_zeros(kind, seed, planted=0):
    rng = np.random.default_rng(seed)
    column = np.where(rng.random(ROWS) < 0.97, 0.0, DRAWS[kind](rng, ROWS))
    if planted:
        column[rng.choice(ROWS, planted, replace=False)] = 100.0 * column.max()
    return column


# Seeds whose fifteen or so Poisson counts of mean 4 beside the zeros were judged by the column's
# law, zeros and all: clean, its largest count was flagged (3, 33, 42); ten times it was missed (3, 7).
COUNT_SEEDS = (3, 7, 33, 42)


def counts_beside_zeros(seed, planted=0):
    """Poisson counts of mean 4 beside 97% zeros, with a count ten times the largest on `planted` rows."""
    rng = np.random.default_rng(seed)
    column = np.where(rng.random(ROWS) < 0.97, 0.0, rng.poisson(4.0, ROWS).astype("float64"))
    if planted:
        column[rng.choice(ROWS, planted, replace=False)] = 10.0 * column.max()
    return column


def count_twins(seeds=COUNT_SEEDS):
    """One column per seed and number of planted rows, named "counts <seed> <planted>"."""
    return pd.DataFrame({f"counts {seed} {planted}": counts_beside_zeros(seed, planted)
                         for seed in seeds for planted in PLANTED})


def twins(cases=CASES):
    """One column per case and number of planted rows, named "<kind> <seed> <planted>"."""
    return pd.DataFrame({f"{kind} {seed} {planted}": amounts_beside_zeros(kind, seed, planted)
                         for kind, seed in cases for planted in PLANTED})


def counts(frame):
    """The outlier count of every column of `frame` at the threshold 3, all of them continuous."""
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature

    names = list(frame)
    frame = frame.assign(y=np.arange(len(frame)) % 2)
    dataset = SimplePandasDataset(x_train=frame[names], y_train=frame["y"], feature_names=names, target_name="y",
                                  continuous_features=names, categorical_features=[])
    return calculate_outliers_per_feature(dataset, 3.0)
