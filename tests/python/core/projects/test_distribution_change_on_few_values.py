"""The distribution-change scan on columns of few distinct values (a flag, counts, codes with
gaps, a nullable count): two random halves of one table are reported at the scan's level, a
shift planted in the comparison is found, and the same table gives the same findings; the switch
of SciPy's Kolmogorov-Smirnov test to its asymptotic p-value, which the scan chooses for the user,
warns no one (warnings are errors here)."""

import importlib
import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.metrics.distribution_change import DistributionChangeMetric
from pellar_navlet.core.projects import open as open_project

ROWS = 1000
FEATURES = ["flag", "visits", "codes", "nullable"]


def halves(seed, planted):
    rng = np.random.default_rng(seed)
    rows = 2 * ROWS
    table = pd.DataFrame({
        "flag": rng.integers(0, 2, rows),
        "visits": rng.poisson(3, rows),
        "codes": rng.choice([0, 5, 10, 100, 1000], rows, p=[0.5, 0.2, 0.15, 0.1, 0.05]),
        "nullable": pd.array(np.where(rng.random(rows) < 0.2, None, rng.poisson(1, rows)), dtype="Int64"),
        "label": rng.integers(0, 2, rows)})
    order = rng.permutation(rows)
    base = table.iloc[order[:ROWS]].reset_index(drop=True)
    comparison = table.iloc[order[ROWS:]].reset_index(drop=True)
    if planted:
        comparison["flag"] = (rng.random(ROWS) < 0.58).astype(int)
        comparison["visits"] = rng.poisson(3.3, ROWS)
    return base, comparison


def scanned(project, seed, planted):
    base, comparison = halves(seed, planted)
    snapshot = project.snapshots.create(
        name=f"{seed}", model=None,
        dataset=SimpleDatasetBuilder.dataset(features=base, label="label", register_creation=False),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=comparison, label="label", register_creation=False))
    return snapshot.scan_distribution_change()


def test_halves_of_one_table_of_few_values_are_reported_at_the_scans_level_and_a_shift_is_found(library_file,
                                                                                                   caplog):
    project = open_project("few values")
    found = []
    with caplog.at_level(logging.INFO):
        for seed in range(60):
            _, issues, aggregates = scanned(project, seed, planted=False)
            tested = aggregates.set_index("name")["total_issues_tested"]
            assert tested["anderson_darling_below_threshold"] == len(FEATURES)
            found += issues.loc[issues["name"] == "anderson_darling_below_threshold", "feature"].tolist()
    # 240 tests at 0.05 / 4: 3 expected; the tabled levels alone reported 8 of these.
    assert len(found) <= 4, found
    assert any("holds few distinct values and random splits of them give as large a statistic (p of at least" in r.getMessage()
               for r in caplog.records)
    planted = []
    for seed in range(20):
        _, issues, aggregates = scanned(project, seed, planted=True)
        named = issues[issues["name"] == "anderson_darling_below_threshold"]
        planted += sorted(set(named["feature"]) & {"flag", "visits"})
        counted = aggregates.set_index("name").loc["anderson_darling_below_threshold"]
        assert counted["issues_found"] == len(named) and set(counted["features"]) == set(named["feature"])
    # A tenth more ones in the flag and a tenth more visits: 17 and 18 of the 20 comparisons.
    assert planted.count("flag") >= 16 and planted.count("visits") >= 16, planted


@pytest.mark.parametrize("planted", [False, True])
def test_the_same_table_gives_the_same_findings(library_file, planted):
    project = open_project("few values")
    seed = 102  # its flag's halves cross the tabled level
    first = scanned(project, seed, planted)[1][["name", "feature", "metric_value"]]
    second = scanned(project, seed, planted)[1][["name", "feature", "metric_value"]]
    pd.testing.assert_frame_equal(first, second)


def test_a_users_own_anderson_darling_is_tested_as_it_answers(library_file, monkeypatch):
    # The random splits confirm the built-in test's crossings from the counts it took; a
    # metric of the user's under the same name is not that test, and its findings stand.
    def anderson_darling(dataset, comparison_dataset):
        return DistributionChangeMetric(name="anderson_darling", value=0.001)

    monkeypatch.setattr(importlib.import_module("pellar_navlet.core.metrics.distribution_change.metrics"),
                        "DISTRIBUTION_CHANGE_METRICS_REGISTRY", [anderson_darling])
    _, issues, aggregates = scanned(open_project("few values"), 0, planted=False)
    assert sorted(issues["feature"]) == sorted(FEATURES)
    assert aggregates.set_index("name").loc["anderson_darling_below_threshold", "issues_found"] == len(FEATURES)


def wide_halves(seed, features, planted):
    rng = np.random.default_rng(seed)
    rows = 2 * 400
    columns = {f"f{i}": rng.choice([0, 1, 2, 5], rows, p=[0.4, 0.3, 0.2, 0.1]) for i in range(features)}
    columns["label"] = rng.integers(0, 2, rows)
    table = pd.DataFrame(columns)
    base = table.iloc[:400].reset_index(drop=True)
    comparison = table.iloc[400:].reset_index(drop=True)
    if planted:
        comparison["f7"] = rng.choice([0, 1, 2, 5], 400, p=[0.25, 0.3, 0.25, 0.2])
    return base, comparison


@pytest.mark.parametrize("features", [300, 500])
def test_a_wide_table_of_few_values_is_confirmed_at_the_level_of_the_whole_scan(library_file, caplog, features):
    # Above 50 features the tabled level stops at its floor of 0.001; the random splits judge
    # at the scan's own level (0.05 over all the features), so clean halves of a wide table
    # report no more than chance gives for the whole scan, and a planted shift is still found.
    project = open_project("wide few values")
    found = []
    for seed in range(3):
        base, comparison = wide_halves(seed, features, planted=False)
        snapshot = project.snapshots.create(
            name=f"wide {features} {seed}", model=None,
            dataset=SimpleDatasetBuilder.dataset(features=base, label="label", register_creation=False),
            comparison_dataset=SimpleDatasetBuilder.dataset(features=comparison, label="label",
                                                            register_creation=False))
        with caplog.at_level(logging.INFO):
            _, issues, _ = snapshot.scan_distribution_change()
        found += issues.loc[issues["name"] == "anderson_darling_below_threshold", "feature"].tolist()
    # Three scans at 0.05 each: at most one finding by chance (the floor's level gave 0.3 to 0.5 a scan).
    assert len(found) <= 1, found
    base, comparison = wide_halves(0, features, planted=True)
    snapshot = project.snapshots.create(
        name=f"wide {features} planted", model=None,
        dataset=SimpleDatasetBuilder.dataset(features=base, label="label", register_creation=False),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=comparison, label="label", register_creation=False))
    _, issues, _ = snapshot.scan_distribution_change()
    assert "f7" in set(issues.loc[issues["name"] == "anderson_darling_below_threshold", "feature"]), issues
