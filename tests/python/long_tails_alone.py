"""Long tails of amounts alone (no zeros beside them) whose logarithms do not read as a normal body:
Weibull amounts of shape below 1, whose logarithms lie skewed below their median, and Pareto amounts
of index 3, exponential on the log scale. Per kind, number of rows and seed, clean and with a value
ten times the largest on one row."""

import numpy as np
import pandas as pd

DRAWS = {
    "weibull 0.5": lambda rng, n: 10.0 * rng.weibull(0.5, n),
    "weibull 0.3": lambda rng, n: 10.0 * rng.weibull(0.3, n),
    "pareto 3": lambda rng, n: 10.0 * (1.0 + rng.pareto(3.0, n)),
    # Logarithms that are a logistic body (a power tail of index 2) and a normal one.
    "log-logistic 2": lambda rng, n: 10.0 * np.exp(rng.logistic(0.0, 0.5, n)),
    "log-normal 0.8": lambda rng, n: rng.lognormal(3.0, 0.8, n),
}
# (kind, rows, seeds)
KINDS = [("weibull 0.5", 500, (0, 1, 2, 4)), ("weibull 0.3", 3000, (0, 1, 3, 4)), ("pareto 3", 3000, (2, 4, 5))]


def amounts_alone(kind, rows, seed, planted=False):
    rng = np.random.default_rng([seed, rows, list(DRAWS).index(kind)])
    column = DRAWS[kind](rng, rows)
    if planted:
        column[rng.integers(rows)] = 10.0 * column.max()
    return column


def twins(kind, rows, seeds):
    """One column per seed, clean and planted, named "<kind> <seed> <planted rows>"."""
    return pd.DataFrame({f"{kind} {seed} {int(planted)}": amounts_alone(kind, rows, seed, planted)
                         for seed in seeds for planted in (False, True)})


def student_errors(degrees, rows, seed, planted=False):
    """Student's t errors across 0 (10 times a t of `degrees` degrees), clean or with a value ten
    times the largest on one row."""
    rng = np.random.default_rng([seed, rows, degrees])
    column = 10.0 * rng.standard_t(degrees, rows)
    if planted:
        column[rng.integers(rows)] = 10.0 * column.max()
    return column


# (degrees, rows, seeds): seeds whose clean column the gap on the values alone flagged.
STUDENT_ERRORS = [(3, 3000, (1, 2, 5)), (5, 3000, (10, 11))]


# Seeds of 500 clean log-logistic amounts of shape 2 whose logarithms read as a normal body, whose
# bound their largest value passed.
LOG_LOGISTIC_SEEDS = (7, 10, 24)
