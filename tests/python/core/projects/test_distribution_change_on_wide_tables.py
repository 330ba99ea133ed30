"""The distribution-change scan on a wide table (hundreds of continuous features): the scan's
level per feature, 0.05 over the features, lies below the Anderson-Darling table's floor of 0.001,
yet two random samples of one table are reported at the scan's level, not at the floor's, and a
shift planted in one feature is still found by both tests."""

import logging

import numpy as np
import pandas as pd

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

ROWS = 1000
FEATURES = 300


def samples(seed, shift):
    rng = np.random.default_rng(seed)

    def table():
        frame = pd.DataFrame({f"x{i}": rng.normal(0, 1, ROWS) for i in range(FEATURES)})
        frame["label"] = rng.integers(0, 2, ROWS)
        return frame

    base, comparison = table(), table()
    comparison["x7"] += shift
    return base, comparison


def scanned(project, seed, shift=0.0):
    base, comparison = samples(seed, shift)
    snapshot = project.snapshots.create(
        name=f"{seed}", model=None,
        dataset=SimpleDatasetBuilder.dataset(features=base, label="label", register_creation=False),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=comparison, label="label", register_creation=False))
    return snapshot.scan_distribution_change()


def test_samples_of_one_wide_table_are_reported_at_the_scans_level_and_a_shift_is_found(library_file, caplog):
    project = open_project("wide")
    found = []
    with caplog.at_level(logging.INFO):
        for seed in range(20):
            _, issues, aggregates = scanned(project, seed)
            tested = aggregates.set_index("name")["total_issues_tested"]
            assert tested["anderson_darling_below_threshold"] == FEATURES
            found += issues.loc[issues["name"] == "anderson_darling_below_threshold", "feature"].tolist()
    # 6,000 tests at 0.05 / 300: one finding expected (2 found); the table's floor alone reported 6.
    assert len(found) <= 3, found
    assert any("is at the floor of its table" in record.getMessage() for record in caplog.records)

    _, issues, _ = scanned(project, 0, shift=0.3)
    reported = issues.groupby("name")["feature"].apply(set).to_dict()
    assert "x7" in reported["anderson_darling_below_threshold"]
    assert "x7" in reported["kolmogorov_smirnov_below_threshold"]
    # The value stays the tabled one, capped at 0.001.
    planted = issues[(issues["feature"] == "x7") & (issues["name"] == "anderson_darling_below_threshold")]
    assert planted["metric_value"].tolist() == [0.001]
