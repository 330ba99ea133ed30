"""Weibull amounts of shape below 1 alone (no zeros beside them), whose logarithms lie skewed below
their median: per shape, number of rows and seed, clean and with a value ten times the largest on one
row."""

import numpy as np
import pandas as pd

# (shape, rows)
KINDS = [(0.5, 500), (0.3, 3000)]


def weibull_amounts(shape, rows, seed, planted=False):
    rng = np.random.default_rng([seed, rows, int(shape * 10)])
    column = 10.0 * rng.weibull(shape, rows)
    if planted:
        column[rng.integers(rows)] = 10.0 * column.max()
    return column


def twins(shape, rows, seeds):
    """One column per seed, clean and planted, named "weibull <shape> <seed> <planted rows>"."""
    return pd.DataFrame({f"weibull {shape} {seed} {int(planted)}": weibull_amounts(shape, rows, seed, planted)
                         for seed in seeds for planted in (False, True)})
