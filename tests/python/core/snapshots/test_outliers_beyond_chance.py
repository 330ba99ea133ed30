"""The outlier scan reports a column only for values that chance does not explain, over all the
columns one run tests: about 0.27% of a normal column lies beyond 3 deviations, and of forty
clean columns one crosses the bound a single column's sample reaches with probability 1%. A
value 5.6 deviations out is such a crossing among forty columns of 10^5 rows and is no finding
there, while tested alone it is one; planted ages of 999 are found among the forty."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

ROWS = 100_000
COLUMNS = 40


def table(planted_ages=False):
    rng = np.random.default_rng(21)
    frame = pd.DataFrame({f"x{i}": rng.normal(100.0, 15.0, ROWS) for i in range(COLUMNS)})
    # One value of x0 lies 5.6 deviations from the rest.
    frame.loc[7, "x0"] = 100.0 + 5.6 * 15.0
    frame["age"] = rng.integers(18, 91, ROWS).astype(float)
    if planted_ages:
        frame.loc[rng.random(ROWS) < 0.01, "age"] = 999.0
    frame["y"] = rng.integers(0, 2, ROWS)
    return frame


def found(snapshot, **options):
    _, issues, aggregates = snapshot.scan_outliers(**options)
    return set(issues["feature"]) if "feature" in issues else set(), int(aggregates.total_issues_tested.sum())


@pytest.fixture(scope="module")
def bounds():
    one = stats.norm.isf(0.01 / (2 * ROWS))
    together = stats.norm.isf(0.01 / (2 * ROWS * (COLUMNS + 1)))
    return one, together


def test_a_crossing_chance_explains_among_many_columns_is_no_finding(library_file, bounds):
    one, together = bounds
    assert one < 5.6 < together  # the value lies between the bound of one column and of all
    dataset = SimpleDatasetBuilder.dataset(features=table(), label="y", name="clean")
    snapshot = open_project("outliers").snapshots.create(name="clean", dataset=dataset, model=None)
    assert found(snapshot) == (set(), COLUMNS + 1)
    assert found(snapshot, features=["x0"]) == ({"x0"}, 1)


def test_planted_ages_are_found_among_clean_columns(library_file):
    dataset = SimpleDatasetBuilder.dataset(features=table(planted_ages=True), label="y", name="planted")
    snapshot = open_project("outliers").snapshots.create(name="planted", dataset=dataset, model=None)
    assert found(snapshot) == ({"age"}, COLUMNS + 1)
