"""The median and interquartile outlier rules on columns a quarter or more of one value (a default, zeros
beside amounts, the commonest count), or a tenth to a quarter of one value among the others: every entry point that reads them (the anomaly and feature
tests, the anomaly scores, the series value-consistency profile) flags a clean column's other
values no more often than the same rule flags a clean column of their distribution alone, and
finds a value planted far beyond them."""

import numpy as np
import pandas as pd
import pytest
from scipy import optimize, stats

from pellar_navlet.core.metrics.anomaly import iqr, mad
from pellar_navlet.core.metrics.timeseries import metrics as ts
from pellar_navlet.engine.anomaly_detection.detectors.univariate_tests import IQRTest, MADTest

from median_spread import median_band, quartile_band

ROWS = 2000
SEEDS = 30


def flagged_by(rule, values):
    """The positions each rule flags in a float column (NaN missing)."""
    frame = pd.DataFrame({"x": values})
    if rule == "IQR test":
        return set(IQRTest().run_test(frame)["x"]["outlier_indices"])
    if rule == "MAD test":
        return set(MADTest().run_test(frame)["x"]["outlier_indices"])
    if rule == "IQR score":  # the interquartile test's factor over the score
        return set(np.flatnonzero(np.asarray(iqr(pd.Series(values))) > 1.5))
    if rule == "MAD score":  # the median test's threshold over the score
        return set(np.flatnonzero(np.asarray(mad(pd.Series(values))) > 3.0))
    present = np.flatnonzero(~np.isnan(values))
    found = ts.anomalies_value_consistency_profile(dataset=list(values[present]), method="iqr").value
    return set(present[found["outliers"]])


RULES = ["IQR test", "MAD test", "IQR score", "MAD score", "value consistency"]
INTERQUARTILE = {"IQR test", "IQR score", "value consistency"}


def population_rate(rule, distribution):
    """The share of a distribution's values beyond the rule's fences at their population values."""
    if rule in INTERQUARTILE:
        q1, q3 = distribution.ppf([0.25, 0.75])
        low, high = q1 - 1.5 * (q3 - q1), q3 + 1.5 * (q3 - q1)
    else:
        median = distribution.median()
        deviation = optimize.brentq(lambda d: distribution.cdf(median + d) - distribution.cdf(median - d) - 0.5,
                                    1e-9, 50 * distribution.std())
        low, high = median - 3 * deviation, median + 3 * deviation
    return distribution.cdf(low) + distribution.sf(high)


# (kind, share of the repeated value, the value, the other values' distribution)
KINDS = [
    ("70% a default, normal around it", 0.7, 10.0, stats.norm(10, 1)),
    ("70% zeros, normal around them", 0.7, 0.0, stats.norm(0, 1)),
    ("90% zeros, normal around them", 0.9, 0.0, stats.norm(0, 1)),
    ("70% zeros beside gamma amounts", 0.7, 0.0, stats.gamma(2, scale=5)),
    ("90% zeros beside gamma amounts", 0.9, 0.0, stats.gamma(2, scale=5)),
    ("60% zeros beside normal amounts far off", 0.6, 0.0, stats.norm(50, 5)),
    # Zero-inflated counts: zeros on 70% of the rows beside Poisson counts of mean 4.
    ("70% zeros beside Poisson counts", 0.7, 0.0, stats.poisson(4)),
    # A quarter to a half one value: it holds a quartile or the median, and drew the column's
    # quartiles and deviation in among its nearest neighbours (45% zeros in the middle of normal
    # values flagged 64% of them by the quartiles, 72% by the deviation).
    ("45% zeros, normal around them", 0.45, 0.0, stats.norm(0, 1)),
    ("30% zeros, normal around them", 0.3, 0.0, stats.norm(0, 1)),
    ("40% zeros beside gamma amounts", 0.4, 0.0, stats.gamma(2, scale=5)),
    ("35% a cap above normal values", 0.35, 20.0, stats.norm(10, 2)),
    # A tenth to a quarter one value among the others is a spike that draws the quartiles and
    # the deviation in by degrees: 10% zeros in the middle of normal values flagged 1.9% of them by
    # the quartiles and 7.8% by the deviation, 24% zeros 6.6% and 16% (0.7% and 4.4% alone).
    ("10% zeros, normal around them", 0.10, 0.0, stats.norm(0, 1)),
    ("15% zeros, normal around them", 0.15, 0.0, stats.norm(0, 1)),
    ("20% zeros, normal around them", 0.20, 0.0, stats.norm(0, 1)),
    ("24% zeros, normal around them", 0.24, 0.0, stats.norm(0, 1)),
    ("15% a default among gamma amounts", 0.15, 10.0, stats.gamma(2, scale=5)),
    # Zeros below amounts do not draw the quartiles in; they are read with the column.
    ("15% zeros beside gamma amounts", 0.15, 0.0, stats.gamma(2, scale=5)),
]


def zero_inflated(seed, share, value, distribution, rows=ROWS):
    rng = np.random.default_rng(seed)
    mass = rng.random(rows) < share
    return np.where(mass, value, distribution.rvs(size=rows, random_state=rng))


def others_alone(distribution, value, count, seed):
    """A clean column of `count` values of the distribution other than the repeated value (the
    distribution of a zero-inflated column's other values)."""
    drawn = distribution.rvs(size=2 * count + 100, random_state=seed)
    return drawn[drawn != value][:count].astype(float)


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize("kind, share, value, distribution", KINDS, ids=[k[0] for k in KINDS])
def test_a_clean_column_flags_its_other_values_as_a_clean_column_of_them_would(kind, share, value, distribution,
                                                                               rule):
    """Over 30 seeds the other values are flagged no more often than the rule flags clean columns of
    as many values drawn from their distribution alone (four binomial deviations of slack), and
    about as often as the rule's population fences pass; the repeated value is never flagged. The
    rules read a spread of 0 or of the few values beside the repeated one before, and flagged half
    the other values or more (53% of a normal remainder, 90% of gamma amounts beside 90% zeros)."""
    flagged = others = alone_flagged = alone = 0
    for seed in range(SEEDS):
        values = zero_inflated(seed, share, value, distribution)
        found = flagged_by(rule, values)
        assert not any(values[i] == value for i in found), (kind, seed)
        others += int((values != value).sum())
        flagged += len(found)
        reference = others_alone(distribution, value, int((values != value).sum()), 10_000 + seed)
        alone += len(reference)
        alone_flagged += len(flagged_by(rule, reference))
    expected = alone_flagged / alone
    assert flagged / others <= expected + 4 * np.sqrt(expected * (1 - expected) / others), (kind, rule, flagged)
    if hasattr(distribution.dist, "pdf"):
        rate = population_rate(rule, distribution)
        assert flagged / others < 1.6 * rate + 0.002, (kind, rule, flagged / others, rate)


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize("kind, share, value, distribution", KINDS, ids=[k[0] for k in KINDS])
def test_a_value_planted_beyond_the_other_values_is_found(kind, share, value, distribution, rule):
    """A value ten interquartile ranges of the other values beyond their farthest (on every seed),
    and one beyond their far side as near as six of their standard deviations past the 99.9%
    quantile, are found; so is a value as far below the repeated value where the others lie on
    both sides of it."""
    spread = distribution.ppf(0.75) - distribution.ppf(0.25)
    for seed in range(10):
        values = zero_inflated(seed, share, value, distribution)
        for plant in (np.max(values) + 10 * spread, distribution.ppf(0.999) + 6 * distribution.std()):
            planted = values.copy()
            planted[11] = plant
            found = flagged_by(rule, planted)
            assert 11 in found, (kind, rule, seed, plant)
        if distribution.ppf(0.01) < value:
            planted = values.copy()
            planted[11] = np.min(values) - 10 * spread
            assert 11 in flagged_by(rule, planted), (kind, rule, seed)


@pytest.mark.parametrize("rule", RULES)
def test_the_rule_reads_the_other_values_as_a_column_of_their_own(rule):
    """Where the repeated value lies between the other values' quartiles, the interquartile rules
    flag exactly the values they flag on the other values alone. The median rules' centre runs from
    the repeated value to the others' median: they flag those values the others alone flag that
    lie beyond that range by three of their deviations."""
    for seed in range(5):
        values = zero_inflated(seed, 0.7, 10.0, stats.norm(10, 1))
        off = np.flatnonzero(values != 10.0)
        alone = set(off[sorted(flagged_by(rule, values[off]))])
        found = flagged_by(rule, values)
        if rule in INTERQUARTILE:
            assert found == alone, (rule, seed)
            continue
        centre, deviation = np.median(values[off]), stats.median_abs_deviation(values[off])
        low, high = min(10.0, centre) - 3 * deviation, max(10.0, centre) + 3 * deviation
        assert found == {i for i in alone if not low <= values[i] <= high}, (rule, seed)
        assert len(found) >= 0.7 * len(alone), (rule, seed)


COUNTS = [
    # Counts whose other values are mostly one value too (Poisson of mean 0.5: 61% zeros, 30% ones).
    ("counts of a small mean", lambda rng: rng.poisson(0.5, ROWS), 0),
    # Three counts, 60% zeros, 30% ones and 10% twos: the others' quartiles, 1 and 1.25, are only
    # the few twos beside the ones.
    ("three counts", lambda rng: rng.choice([0, 1, 2], ROWS, p=[0.6, 0.3, 0.1]), 0),
    # A dominant middle count (2 on 70% of the rows) among counts from 0 to 6.
    ("a dominant count", lambda rng: np.where(rng.random(ROWS) < 0.7, 2, rng.integers(0, 7, ROWS)), 2),
]


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize("kind, draw, repeated", COUNTS, ids=[c[0] for c in COUNTS])
def test_counts_with_a_dominant_value_flag_few_and_find_a_planted_count(kind, draw, repeated, rule):
    """Counts whose other values are too few kinds for a spread of their own read the distance of
    those values from the repeated count: at most 2.5% of the other values of a clean column are
    flagged on any seed (before, 4% to 23% of the small counts and 66% beside a dominant middle
    count), the repeated count never; a count of 60 is found."""
    for seed in range(SEEDS):
        values = draw(np.random.default_rng(seed)).astype(float)
        found = flagged_by(rule, values)
        assert len(found) <= 0.025 * (values != repeated).sum(), (kind, rule, seed, len(found))
        assert not any(values[i] == repeated for i in found)
        planted = values.copy()
        planted[3] = 60.0
        assert 3 in flagged_by(rule, planted), (kind, rule, seed)


def test_a_nullable_count_column_with_gaps_reads_its_present_values():
    """Zero-inflated counts as pandas' nullable Int64 with missing entries: the tests skip the gaps
    and read the band of the present values (as the reference computes it), flag exactly the
    present counts beyond it (no missing entry, none of the zeros, a planted 60 among them); the
    median score skips the gaps too, while the interquartile score, whose quartiles a gap makes
    NaN, is NaN throughout."""
    for seed in range(10):
        rng = np.random.default_rng(seed)
        counts = np.where(rng.random(ROWS) < 0.7, 0, rng.poisson(4, ROWS))
        gaps = rng.random(ROWS) < 0.1
        column = pd.array(np.where(gaps, 0, counts), dtype="Int64")
        column[gaps] = pd.NA
        column[5] = 60
        gaps[5] = False
        frame = pd.DataFrame({"n": column})
        values = np.where(gaps, np.nan, np.asarray(column.fillna(0), dtype=float))
        present = values[~gaps]
        for test, band, factor in ((IQRTest(), quartile_band, 1.5), (MADTest(), median_band, 3.0)):
            record = test.run_test(frame)["n"]
            low, high, spread = band(present)
            lower, upper = low - factor * spread, high + factor * spread
            assert (record["lower_bound"], record["upper_bound"]) == pytest.approx((lower, upper))
            beyond = np.flatnonzero(~gaps & ((values < lower) | (values > upper)))
            assert record["outlier_indices"] == list(beyond) and 5 in beyond, (seed, test)
            assert (values[beyond] > 0).all()
        scores = np.asarray(mad(pd.Series(column)), dtype=float)
        assert scores[5] > 3.0 and (scores[gaps] == 0.0).all()
        assert np.isnan(np.asarray(iqr(pd.Series(column)), dtype=float)).all()
