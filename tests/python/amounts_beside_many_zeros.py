"""Columns of 3,000 rows of which 90% or 97% are zeros, the zeros the column's whole body and some
300 or 90 amounts beside them: per kind, share of zeros and seed, clean and with a value ten times
the largest amount on one row."""

import numpy as np
import pandas as pd

ROWS = 3000

DRAWS = {
    "log-normal, sigma 1.5": lambda rng, n: rng.lognormal(3.0, 1.5, n),
    "log-normal, sigma 1": lambda rng, n: rng.lognormal(3.0, 1.0, n),
    "exponential": lambda rng, n: rng.exponential(50.0, n),
    "Weibull, shape 0.7": lambda rng, n: 10.0 * rng.weibull(0.7, n),
    "gamma, shape 1/2": lambda rng, n: rng.gamma(0.5, 5.0, n),
}


def amounts_beside_zeros(kind, zeros, seed, planted=False):
    rng = np.random.default_rng([seed, int(zeros * 100)])
    column = np.where(rng.random(ROWS) < zeros, 0.0, DRAWS[kind](rng, ROWS))
    if planted:
        column[rng.integers(ROWS)] = 10.0 * column.max()
    return column


def twins(cases):
    """One column per case, clean and planted, named "<kind> <zeros> <seed> <planted rows>"."""
    return pd.DataFrame({f"{kind} {zeros} {seed} {int(planted)}": amounts_beside_zeros(kind, zeros, seed, planted)
                         for kind, zeros, seed in cases for planted in (False, True)})
