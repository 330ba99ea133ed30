"""The spread of a median-absolute-deviation rule and of an interquartile rule as scipy and NumPy
read them, for the tests of the rules."""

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


def quartile_spread(present):
    """The interquartile range of the linear quartiles, or where they meet (half the values or
    more are one value) twice `mad_spread`: the interquartile range of a normal sample is twice
    its median absolute deviation."""
    present = np.asarray(present, dtype=float)
    q1, q3 = np.quantile(present, [0.25, 0.75])
    return q3 - q1 if q3 != q1 else 2.0 * mad_spread(present)
