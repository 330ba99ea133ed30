"""Dates a table holds as texts ("2024-03-05", "05/03/2024" with its datetime_format, some cells
empty) and that the caller names in date_col are date features read as the dates pandas reads
them as: the scans measure their instants, a moved contact date is found by the drift scan and
its search, and a random split of one table is found by neither."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

ROWS = 1200
WRITTEN = [("%Y-%m-%d", ""), ("%d/%m/%Y", "%d/%m/%Y")]


def contacts(rng, shift_days, written):
    days = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, ROWS) + shift_days, unit="D")
    texts = pd.Series(days.strftime(written), dtype=object)
    texts[rng.random(ROWS) < 0.05] = None
    return pd.DataFrame({"contact": texts, "charges": rng.normal(60, 10, ROWS).round(2),
                         "churned": rng.integers(0, 2, ROWS)})


def scans(base, other, datetime_format):
    options = {"label": "churned", "date_col": ["contact"], "datetime_format": datetime_format}
    snapshot = open_project("dates as texts").snapshots.create(
        name="contacts", model=None, dataset=SimpleDatasetBuilder.dataset(features=base, **options),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=other, **options))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        drift = snapshot.scan_drift_metrics()[1]
        search = snapshot.scan_drift_metrics_rca(features=["contact"], drift_measures=["kolmogorov_smirnov"])[1]
    return snapshot, set(drift["feature"]), set(search["feature"])


@pytest.mark.parametrize("written, datetime_format", WRITTEN)
def test_a_moved_date_written_as_texts_is_found(written, datetime_format):
    rng = np.random.default_rng(8)
    base, other = contacts(rng, 0, written), contacts(rng, 60, written)
    snapshot, drifted, searched = scans(base, other, datetime_format)
    dates = snapshot.dataset.date_features["contact"]
    read = pd.to_datetime(base["contact"], format=datetime_format or None)
    assert dates.dtype.kind == "M" and sorted(dates.dropna()) == sorted(read.dropna())
    assert dates.isna().sum() == base["contact"].isna().sum()
    assert drifted == {"contact"} and searched == {"contact"}


@pytest.mark.parametrize("written, datetime_format", WRITTEN)
def test_a_random_split_of_dates_written_as_texts_is_no_finding(written, datetime_format):
    whole = contacts(np.random.default_rng(9), 0, written)
    order = np.random.default_rng(10).permutation(ROWS)
    base, other = whole.iloc[order[: ROWS // 2]], whole.iloc[order[ROWS // 2:]]
    _, drifted, searched = scans(base, other, datetime_format)
    assert drifted == set() and searched == set()
