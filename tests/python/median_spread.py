"""The centre and spread of a median-absolute-deviation rule and of an interquartile rule as scipy
and NumPy read them, for the tests of the rules.

Where more than a quarter of the values are one value, or fewer are but it is a spike among the
others (more than twice as often as any other value, on more than 1% of the rows, between the
others' smallest and largest), that value is a point mass and the rule reads the other values as a
column of their own: their median and median absolute deviation, or
their quartiles and interquartile range, the centre reaching over to the repeated value. Fewer
than 30 other values, or others more than a quarter of which are one value too, give the median
distance of the others from the repeated value (the lower middle one of an even count) as the spread instead (the quartiles'
centre then that distance on each side)."""

import numpy as np
from scipy import stats

FEWEST_OTHERS = 30


def repeated_value(present):
    """The value more than a quarter of `present` and more than one of them hold (the one held
    most), else a spike among the others: the value held most, more than twice as often as any
    other value and by more than 1% of them, strictly between the others' smallest and largest;
    or None."""
    values, counts = np.unique(np.asarray(present, dtype=float), return_counts=True)
    if not len(values):
        return None
    most = counts.argmax()
    if 4 * counts[most] > len(present) and counts[most] > 1:
        return values[most]
    second = np.max(np.delete(counts, most)) if len(counts) > 1 else 0
    if counts[most] > 2 * second and counts[most] > 0.01 * len(present) and 0 < most < len(values) - 1:
        return values[most]
    return None


def lower_median_distance(others, repeated):
    """The median distance of `others` from `repeated`, the lower middle one of an even count."""
    distances = np.sort(np.abs(others - repeated))
    return float(distances[(len(distances) - 1) // 2])


def median_band(present):
    """(low, high, spread) of the median rule over the present values."""
    present = np.asarray(present, dtype=float)
    median = float(np.median(present))
    repeated = repeated_value(present)
    if repeated is None:
        return median, median, float(stats.median_abs_deviation(present, scale=1.0))
    others = present[present != repeated]
    if not len(others):
        return repeated, repeated, 0.0
    if len(others) >= FEWEST_OTHERS and repeated_value(others) is None:
        centre = float(np.median(others))
        own = stats.median_abs_deviation(others, scale=1.0)
        if own > 0.0:
            return min(repeated, centre), max(repeated, centre), float(own)
    return repeated, repeated, lower_median_distance(others, repeated)


def quartile_band(present):
    """(low, high, spread) of the interquartile rule over the present values."""
    present = np.asarray(present, dtype=float)
    q1, q3 = np.quantile(present, [0.25, 0.75])
    repeated = repeated_value(present)
    if repeated is None:
        return float(q1), float(q3), float(q3 - q1)
    others = present[present != repeated]
    if not len(others):
        return repeated, repeated, 0.0
    if len(others) >= FEWEST_OTHERS and repeated_value(others) is None:
        o1, o3 = np.quantile(others, [0.25, 0.75])
        if o3 > o1:
            return min(repeated, o1), max(repeated, o3), float(o3 - o1)
    distance = lower_median_distance(others, repeated)
    return repeated - distance, repeated + distance, 2.0 * distance


def mad_spread(present):
    """The spread of the median rule (`median_band`)."""
    return median_band(present)[2]


def quartile_spread(present):
    """The spread of the interquartile rule (`quartile_band`)."""
    return quartile_band(present)[2]
