"""Drift and correlation measures against the NumPy/scipy code a user would write.

PSI, Jensen-Shannon and the Kolmogorov-Smirnov p-value over many columns (each measure called
once per column, as a drift scan calls it), and the rank-biserial correlation of a column with
many categories against a loop of scipy's mannwhitneyu over the category pairs. Reports seconds
and the ratio (reference time / pellar_navlet time) of each. Beyond 10,000 values both sides take
the Kolmogorov-Smirnov p-value from scipy.stats.kstwo.sf, which costs up to a few hundred
milliseconds for very small p-values; that shared cost bounds the KS ratio.

    .venv/bin/python bench/measures.py [--columns 100] [--rows 1000000] [--categories 200]
"""

import argparse
import math
import time

import numpy as np
from scipy import stats
from scipy.spatial.distance import jensenshannon

from pellar_navlet.core import measures


def numpy_shares(a, b):
    combined = np.concatenate([a, b])
    bins = max(10, round(1 + 3.322 * math.log10(combined.size)))
    edges = np.linspace(combined.min(), combined.max(), bins + 1)
    return np.histogram(a, edges)[0] / a.size, np.histogram(b, edges)[0] / b.size


def numpy_psi(a, b):
    e, n = numpy_shares(a, b)
    e = np.where(e == 0, 0.0001, e)
    n = np.where(n == 0, 0.0001, n)
    return float(np.sum((e - n) * np.log(e / n)))


def numpy_jensen_shannon(a, b):
    return float(jensenshannon(*numpy_shares(a, b)))


def scipy_ks(a, b):
    return float(stats.ks_2samp(a, b).pvalue)


def timed(function, pairs):
    function(*pairs[0])  # first-call costs (lazy imports, thread start-up) are not measured
    started = time.perf_counter()
    values = [function(a, b) for a, b in pairs]
    return time.perf_counter() - started, values


def column_pairs(columns, rows, rng):
    # A few distinct columns, reused, keep memory bounded at 10^6 rows.
    distinct = [(rng.normal(size=rows), rng.normal(0.05 * k, 1.0 + 0.01 * k, size=rows)) for k in range(4)]
    return [distinct[k % len(distinct)] for k in range(columns)]


def rank_biserial_reference(x, y, categories, pair_limit):
    groups = [np.sort(y[x == c]) for c in range(categories)]
    pairs = [(a, b) for a in range(categories) for b in range(a + 1, categories)]
    chosen = pairs[:pair_limit]
    started = time.perf_counter()
    best = None
    for a, b in chosen:
        u = stats.mannwhitneyu(groups[a], groups[b]).statistic
        value = 2 * u / (groups[a].size * groups[b].size) - 1
        if best is None or abs(value) > abs(best):
            best = value
    elapsed = time.perf_counter() - started
    return elapsed * len(pairs) / len(chosen), len(chosen), len(pairs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--columns", type=int, default=100)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--categories", type=int, default=200)
    parser.add_argument("--reference-pairs", type=int, default=500,
                        help="mannwhitneyu pairs timed; the loop's time over all pairs is extrapolated")
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    pairs = column_pairs(args.columns, args.rows, rng)

    print(f"{args.columns} columns of {args.rows} rows, each measure once per column")
    for name, ours, reference in [
        ("psi", lambda a, b: measures.psi(a, b).value, numpy_psi),
        ("jensen_shannon", lambda a, b: measures.jensen_shannon(a, b).value, numpy_jensen_shannon),
        ("kolmogorov_smirnov", lambda a, b: measures.kolmogorov_smirnov(a, b).value, scipy_ks),
    ]:
        ours_time, ours_values = timed(ours, pairs)
        reference_time, reference_values = timed(reference, pairs)
        np.testing.assert_allclose(ours_values, reference_values, rtol=1e-9)
        print(f"  {name:20s} pellar_navlet {ours_time:8.3f} s   numpy/scipy {reference_time:8.3f} s   "
              f"ratio {reference_time / ours_time:6.2f}x")

    x = rng.integers(0, args.categories, size=args.rows)
    y = np.round(rng.normal(size=args.rows) + x / args.categories, 2)
    measures.rankbiserial(x[:1000], y[:1000])
    started = time.perf_counter()
    value = measures.rankbiserial(x, y).value
    ours_time = time.perf_counter() - started
    reference_time, timed_pairs, all_pairs = rank_biserial_reference(x, y, args.categories, args.reference_pairs)
    print(f"rankbiserial, {args.categories} categories on {args.rows} rows ({all_pairs} pairs; value {value:.4f})")
    print(f"  pellar_navlet {ours_time:8.3f} s   mannwhitneyu loop {reference_time:8.3f} s "
          f"(extrapolated from {timed_pairs} pairs)   ratio {reference_time / ours_time:6.1f}x")


if __name__ == "__main__":
    main()
