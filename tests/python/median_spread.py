"""The spread of a median-absolute-deviation rule as scipy reads it, for the tests of the rules."""

import math

import numpy as np
from scipy import stats


def mad_spread(present):
    """scipy's median absolute deviation, or where more than half the values are the median (it
    is 0) their mean absolute deviation around it at the normal ratio of the two."""
    present = np.asarray(present, dtype=float)
    deviation = stats.median_abs_deviation(present, scale=1.0)
    if deviation == 0.0:
        deviation = np.mean(np.abs(present - np.median(present))) * stats.norm.ppf(0.75) * math.sqrt(math.pi / 2)
    return deviation
