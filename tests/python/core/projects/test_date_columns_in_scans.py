"""A table with ordinary date columns (datetime64, and Python dates as a database returns them),
as a new user scans it: a date is an instant, not a set of days, so the category scans of two
random halves of the table find nothing in the days one half lacks, whichever kind list names the
date, while the drift scan still measures it by its instants (a planted shift of the dates is
found, the clean halves are quiet) and a text category one half lacks is still found."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

ROWS = 6_000


def orders(seed, rows=ROWS, shifted=False):
    rng = np.random.default_rng(seed)
    days = rng.integers(0, 730, rows) + (180 if shifted else 0)
    frame = pd.DataFrame({
        "ordered": pd.Timestamp("2022-01-01") + pd.to_timedelta(days, unit="D"),
        "shipped": pd.Series(pd.Timestamp("2022-01-03") + pd.to_timedelta(days, unit="D")).dt.date,
        "amount": rng.normal(80, 20, rows).round(2),
        "region": rng.choice(["north", "south", "east"], rows),
        "sex": rng.choice([0, 1], rows),
    })
    frame.loc[rng.random(rows) < 0.05, "ordered"] = pd.NaT
    frame["returned"] = (frame.amount + rng.normal(0, 10, rows) > 90).astype(int)
    return frame


def halves(frame, seed=3):
    picked = np.random.default_rng(seed).permutation(len(frame))
    middle = len(frame) // 2
    return (frame.iloc[picked[:middle]].reset_index(drop=True), frame.iloc[picked[middle:]].reset_index(drop=True))


def snapshot_of(base, comparison, name, **options):
    built = [SimpleDatasetBuilder.dataset(features=t, label="returned", name=n, **options)
             for t, n in ((base, "first"), (comparison, "second"))]
    return open_project("orders").snapshots.create(name=name, dataset=built[0], comparison_dataset=built[1],
                                                   model=None)


def drift_issues(snapshot):
    # The exact two-sample test of the 0/1 column does not converge and the scan takes the
    # asymptotic p-value, as scipy does; the user is not warned of the scan's own choice.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        issues = snapshot.scan_drift_metrics()[1]
    assert not [w for w in caught if "Exact calculation unsuccessful" in str(w.message)]
    return issues


def features_of(issues):
    return set(issues["feature"]) if "feature" in issues else set()


class TestDatesInScans:
    def test_the_category_scans_of_clean_halves_report_no_day(self, library_file):
        snapshot = snapshot_of(*halves(orders(0)), "clean halves")
        for scan in (snapshot.scan_categorical_data_metrics, snapshot.unknown_missing_categories_scan,
                     snapshot.scan_data_issues):
            _, issues, _ = scan()
            assert not {"ordered", "shipped"} & features_of(issues), (scan.__name__, issues.head().to_string())
        issues = drift_issues(snapshot)
        assert not {"ordered", "shipped"} & features_of(issues), issues.to_string()

    def test_the_drift_scan_still_finds_shifted_dates(self, library_file):
        snapshot = snapshot_of(orders(0), orders(1, shifted=True), "shifted dates")
        issues = drift_issues(snapshot)
        assert {"ordered", "shipped"} <= features_of(issues)
        assert not {"amount", "region", "sex"} & features_of(issues), issues.to_string()

    def test_a_date_listed_categorical_by_the_user_is_still_no_set_of_days(self, library_file):
        snapshot = snapshot_of(*halves(orders(0)), "named categorical", cat_col=["region", "ordered"])
        for scan in (snapshot.scan_categorical_data_metrics, snapshot.unknown_missing_categories_scan,
                     snapshot.scan_data_issues):
            _, issues, _ = scan()
            assert not {"ordered", "shipped"} & features_of(issues), (scan.__name__, issues.head().to_string())

    def test_a_text_category_one_half_lacks_is_still_found(self, library_file):
        first, second = halves(orders(0))
        second = second.copy()
        second.loc[second.index[:300], "region"] = "west"
        _, issues, _ = snapshot_of(first, second, "new region").unknown_missing_categories_scan()
        assert features_of(issues) == {"region"}
