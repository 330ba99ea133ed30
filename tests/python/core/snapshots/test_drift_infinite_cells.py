"""The binning drift measures (psi, Jensen-Shannon) over a numeric column holding +inf or -inf
cells. The bins are those of the finite values (their extremes and deviation), -inf is counted
in the first bin and +inf in the last, and NaN stays missing: the shares are numpy.histogram's
over the finite values with the infinities added to the outer bins. A shifted pair is found by
psi, Jensen-Shannon and Kolmogorov-Smirnov alike, a clean pair by none of them, and the scan's
native road answers what its Python path answers."""

import math

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest
from scipy.spatial.distance import jensenshannon

from pellar_navlet.core.calculation_handlers import default_histogram_handler
from pellar_navlet.core.datasets import utils
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.measures import jensen_shannon, psi
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan

ROWS = 2000
INF = math.inf
NAN = math.nan

# The cells planted in each side: (row, value).
PLANTS = {
    "+inf": ([(5, INF)], [(11, INF)]),
    "-inf": ([(5, -INF)], [(11, -INF)]),
    "both": ([(5, INF), (6, -INF)], [(11, -INF)]),
}
SHIFTS = {"shifted": 1.5, "clean": 0.0}
CASES = [(plant, shift) for plant in PLANTS for shift in SHIFTS]


def samples(plant, shift):
    rng = np.random.default_rng(41)
    base = rng.normal(0.0, 1.0, ROWS)
    comparison = rng.normal(SHIFTS[shift], 1.0, ROWS)
    comparison[3] = np.nan
    for side, cells in zip((base, comparison), PLANTS[plant]):
        for row, value in cells:
            side[row] = value
    return base, comparison


def shares(sample, edges):
    """numpy.histogram's counts of the finite values, the infinities added to the outer bins,
    over the present (non-NaN) cells."""
    counts, _ = np.histogram(sample[np.isfinite(sample)], bins=edges)
    counts[0] += np.sum(sample == -INF)
    counts[-1] += np.sum(sample == INF)
    return counts / np.sum(~np.isnan(sample))


def finite_of(*sides):
    values = np.concatenate(sides)
    return values[np.isfinite(values)]


def default_edges(base, comparison):
    """The default histogram's bins: max(10, round(1 + 3.322 log10 n)) equal widths over the finite range."""
    bins = max(10, round(1 + 3.322 * math.log10(len(base) + len(comparison))))
    return np.histogram_bin_edges(finite_of(base, comparison), bins=bins)


def scott_edges(base, comparison):
    """Scott's rule over the finite values of both samples (a real bin count, the last edge at or past the maximum)."""
    finite = finite_of(base, comparison)
    low, high = finite.min(), finite.max()
    width = 3.49 * finite.std() / (len(base) + len(comparison)) ** (1 / 3)
    k = (high - low) / width
    return np.array([low + (j / k) * (high - low) for j in np.arange(0.0, k + 1.0)])


def psi_reference(expected, actual):
    e = np.where(expected == 0, 0.0001, expected)
    a = np.where(actual == 0, 0.0001, actual)
    return float(np.sum((e - a) * np.log(e / a)))


@pytest.mark.parametrize("plant, shift", CASES)
def test_bare_measures_bin_the_finite_values_and_count_the_infinities_in_the_outer_bins(plant, shift):
    base, comparison = samples(plant, shift)
    edges = default_edges(base, comparison)
    expected, actual = shares(base, edges), shares(comparison, edges)
    assert expected.sum() == pytest.approx(1.0) and actual.sum() == pytest.approx(1.0)
    assert psi(base, comparison).value == pytest.approx(psi_reference(expected, actual), rel=1e-9)
    assert jensen_shannon(base, comparison).value == pytest.approx(jensenshannon(expected, actual), rel=1e-9)
    finite_only = psi(base[np.isfinite(base)], comparison[np.isfinite(comparison)]).value
    assert psi(base, comparison).value == pytest.approx(finite_only, rel=0.05, abs=0.002)
    assert (psi(base, comparison).value > 1.0) == (shift == "shifted")


@pytest.mark.parametrize("plant, shift", CASES)
def test_scan_breakpoints_are_scotts_edges_of_the_finite_values(library_file, plant, shift):
    base, comparison = samples(plant, shift)
    edges = utils.calculate_histogram_bin_breakpoints(base_dataset=dataset(base), comparison_dataset=dataset(comparison),
                                                      feature_name="x")
    reference = scott_edges(base, comparison)
    assert np.isfinite(edges).all()
    np.testing.assert_allclose(edges, reference, rtol=1e-12, atol=1e-12)


def dataset(values):
    frame = pd.DataFrame({"x": values, "y": np.arange(len(values)) % 2})
    return SimpleDatasetBuilder.dataset(features=frame, label="y")


def python_path(monkeypatch):
    """Sends the scan down its Python-compatible path: a pass-through `test_metrics`."""
    original = DriftMetricScan.test_metrics
    monkeypatch.setattr(DriftMetricScan, "test_metrics", staticmethod(lambda **arguments: original(**arguments)))


@pytest.mark.parametrize("plant, shift", CASES)
def test_a_shifted_column_is_found_by_every_measure_and_a_clean_one_by_none(library_file, monkeypatch, plant, shift):
    base, comparison = samples(plant, shift)
    snapshot = open_project("infinite cells").snapshots.create(name="s", dataset=dataset(base),
                                                               comparison_dataset=dataset(comparison), model=None)
    _, issues, _ = native = snapshot.scan_drift_metrics()
    found = dict(zip(issues["measure"], issues["measure_value"]))
    if shift == "clean":
        assert found == {}
    else:
        assert set(issues["feature"]) == {"x"}
        assert set(found) == {"psi", "jensen_shannon", "kolmogorov_smirnov"}
        edges = scott_edges(base, comparison)
        expected, actual = shares(base, edges), shares(comparison, edges)
        assert found["psi"] == pytest.approx(psi_reference(expected, actual), rel=1e-9)
        assert found["jensen_shannon"] == pytest.approx(jensenshannon(expected, actual), rel=1e-9)
    python_path(monkeypatch)
    for ours, theirs in zip(native, snapshot.scan_drift_metrics()):
        pdt.assert_frame_equal(ours, theirs)


# Breakpoints given, with a finite value beyond an outer edge: there the infinities are beyond
# the edges as that value is, in no bucket, as numpy.histogram counts them; on a side the edges
# reach every finite value of both samples, they are counted in the outer bucket.
GIVEN_EDGES = [
    ("+inf beyond a finite value above", [1.0, 5.0, 12.0, 30.0, INF], [1.0, 5.0, 12.0, 15.0, 18.0], (True, False)),
    ("-inf beyond a finite value below", [-INF, 5.0, 12.0], [-3.0, 5.0, 18.0], (False, True)),
    ("both beyond finite values", [-INF, -3.0, 5.0, INF], [5.0, 25.0, NAN], (False, False)),
    ("edges reach every finite value", [-INF, 0.0, 5.0, INF], [12.0, 20.0, INF], (True, True)),
]


@pytest.mark.parametrize("case, expected, actual, outer", GIVEN_EDGES, ids=[c[0] for c in GIVEN_EDGES])
def test_given_breakpoints_count_an_infinity_beyond_a_finite_value_in_no_bucket(case, expected, actual, outer):
    edges = [0.0, 10.0, 20.0]
    got = default_histogram_handler(np.array(expected), np.array(actual), breakpoints=edges)
    for sample, shares_got in zip((np.array(expected), np.array(actual)), got):
        counts, _ = np.histogram(sample[np.isfinite(sample)], bins=edges)
        counts[0] += np.sum(sample == -INF) if outer[0] else 0
        counts[-1] += np.sum(sample == INF) if outer[1] else 0
        np.testing.assert_allclose(shares_got, counts / np.sum(~np.isnan(sample)), rtol=1e-15)
