"""The outlier scan reports a column only for values that chance does not explain, over all the
columns one run tests: about 0.27% of a normal column lies beyond 3 deviations, and of forty
clean columns one crosses the bound a single column's sample reaches with probability 1%. A
value 5.6 deviations out is such a crossing among forty columns of 10^5 rows and is no finding
there, while tested alone it is one; planted ages of 999 are found among the forty."""

import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature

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


KIND_ROWS = 3000


def ten_kinds(rng):
    """One clean column of each common kind, KIND_ROWS rows."""
    gaps = pd.array(rng.integers(0, 100, KIND_ROWS), dtype="Int64")
    gaps[rng.random(KIND_ROWS) < 0.2] = pd.NA
    return pd.DataFrame({
        "normal": rng.normal(50.0, 10.0, KIND_ROWS),
        "rounded normal": np.round(rng.normal(50.0, 10.0, KIND_ROWS)),
        "exponential": rng.exponential(20.0, KIND_ROWS),
        "lognormal": rng.lognormal(3.0, 1.0, KIND_ROWS),
        "uniform ints": rng.integers(0, 1000, KIND_ROWS).astype(float),
        "amounts among zeros": np.where(rng.random(KIND_ROWS) < 0.97, 0.0, rng.exponential(50.0, KIND_ROWS)),
        "booleans": rng.random(KIND_ROWS) < 0.3,
        "small ints": rng.integers(0, 6, KIND_ROWS).astype(float),
        "dates": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, KIND_ROWS), unit="D"),
        "nullable ints with gaps": gaps,
    })


def kinds_counted(frame):
    frame = frame.assign(y=np.arange(len(frame)) % 2)
    names = [name for name in frame if name != "y"]
    dataset = SimplePandasDataset(x_train=frame[names], y_train=frame["y"], feature_names=names, target_name="y",
                                  continuous_features=names, categorical_features=[])
    return calculate_outliers_per_feature(dataset, 3.0)


def chance_of_the_extreme(name, column):
    """How often a column drawn as `ten_kinds` draws this one reaches its most extreme value
    (None for a kind whose values are bounded: no flag of it can be beyond chance)."""
    values = pd.Series(column).dropna().to_numpy(dtype=float)
    if name == "amounts among zeros":
        # The amounts alone: an exponential tail of mean 50, drawn on 3% of the rows.
        top = values.max()
        return 1.0 - (1.0 - 0.03 * stats.expon.sf(top, scale=50.0)) ** len(values)
    tails = {"normal": lambda v: 2 * stats.norm.sf(abs(v - 50.0) / 10.0),
             "rounded normal": lambda v: 2 * stats.norm.sf((abs(v - 50.0) - 0.5) / 10.0),
             "exponential": lambda v: stats.expon.sf(v, scale=20.0),
             "lognormal": lambda v: stats.lognorm.sf(v, 1.0, scale=np.exp(3.0))}
    if name not in tails:
        return None
    return 1.0 - (1.0 - min(tails[name](v) for v in values)) ** len(values)


def test_forty_clean_tables_of_ten_kinds_flag_nothing_that_chance_explains():
    # Each run holds its ten columns to 1% together. A flag is allowed only on a value that a
    # column drawn as this one reaches less often than 0.1%, one flag on one such value; none of
    # the forty runs flags a value chance explains.
    beyond_chance = []
    for seed in range(40):
        frame = ten_kinds(np.random.default_rng(seed))
        for name, count in kinds_counted(frame).items():
            if count:
                chance = chance_of_the_extreme(name, frame[name])
                assert count == 1 and chance is not None and chance < 0.01 / len(frame.columns), (seed, name, chance)
                beyond_chance.append(seed)
    assert len(beyond_chance) <= 1


@pytest.mark.parametrize("seed", range(3))
def test_plants_among_the_ten_kinds_are_found(seed):
    rng = np.random.default_rng(100 + seed)
    frame = ten_kinds(rng)
    frame.loc[17, "rounded normal"] = 1.0e6  # a hundred thousand deviations out
    frame.loc[[3, 900, 2100], "normal"] = [500.0, 600.0, -400.0]
    frame.loc[40, "amounts among zeros"] = 1.0e6
    frame.loc[:29, "dates"] = frame.loc[:29, "dates"] - pd.DateOffset(years=100)
    frame["ages"] = np.clip(np.round(rng.normal(40.0, 12.0, KIND_ROWS)), 18, 90)
    frame.loc[[10, 700, 1500, 2200, 2900], "ages"] = 999.0
    # Long tails of amounts (waiting times, log-normal prices) keep values ten times their largest.
    for name, rows in (("exponential", [5, 1200]), ("lognormal", [8, 1800, 2500])):
        frame.loc[rows, name] = 10.0 * frame[name].max()
    counts = kinds_counted(frame)
    planted = {"rounded normal": 1, "normal": 3, "amounts among zeros": 1, "dates": 30, "ages": 5, "exponential": 2,
               "lognormal": 3}
    assert {name: count for name, count in counts.items() if count} == planted


@pytest.mark.parametrize("rows", [3000, 25_000])
@pytest.mark.parametrize("planted", [0, 1, 10])
def test_a_value_a_hundred_times_the_largest_amount_in_cents_is_found_and_the_clean_column_is_quiet(rows, planted):
    # Log-normal amounts in cents repeat where they are small, and the values held by one row each
    # are mostly the long tail: their skew excused any value held by as few rows, however far.
    found = []
    for seed in range(5):
        rng = np.random.default_rng(seed)
        amounts = np.round(rng.lognormal(3.0, 1.0, rows), 2)
        largest = amounts.max()
        amounts[rng.choice(rows, planted, replace=False)] = 100.0 * largest
        found.append(kinds_counted(pd.DataFrame({"amount": amounts}))["amount"])
    assert found == [planted] * 5


@pytest.mark.parametrize("sigma", [0.8, 1.0])
def test_a_value_ten_times_the_largest_of_many_log_normal_amounts_is_found_and_the_clean_column_is_quiet(sigma):
    # 50,000 log-normal amounts hold some sixty values beyond the threshold on the log scale by
    # their nature, and the gap below all of them hid a value ten times the largest.
    clean, planted = [], []
    for seed in range(10):
        amounts = np.random.default_rng(seed).lognormal(3.0, sigma, 50_000)
        clean.append(kinds_counted(pd.DataFrame({"amount": amounts}))["amount"])
        amounts[77] = 10.0 * amounts.max()
        planted.append(kinds_counted(pd.DataFrame({"amount": amounts}))["amount"])
    assert clean == [0] * 10
    assert set(planted) <= {0, 1} and sum(planted) >= 9, planted


# (case, rows, share of zeros, the amounts' draw, rows planted at ten times the largest amount)
TAILS_BESIDE_ZEROS = [
    ("log-normal amounts of sigma 1.5", 50_000, 0.0, lambda rng, n: rng.lognormal(3.0, 1.5, n), 1),
    ("log-normal amounts in cents beside 70% zeros", 3000, 0.7,
     lambda rng, n: np.round(rng.lognormal(3.0, 1.0, n), 2), 1),
    ("log-normal amounts in cents beside 70% zeros, five plants", 50_000, 0.7,
     lambda rng, n: np.round(rng.lognormal(3.0, 1.0, n), 2), 5),
    ("exponential amounts beside 70% zeros", 50_000, 0.7, lambda rng, n: rng.exponential(50.0, n), 1),
    ("Weibull amounts beside 70% zeros", 50_000, 0.7, lambda rng, n: 10.0 * rng.weibull(0.7, n), 1),
]


@pytest.mark.parametrize("case, rows, zeros, draw, planted", TAILS_BESIDE_ZEROS, ids=[c[0] for c in TAILS_BESIDE_ZEROS])
def test_a_value_ten_times_the_largest_of_a_long_tail_is_found_alone_and_beside_zeros(case, rows, zeros, draw, planted):
    # The largest of a long tail lie wide apart by nature, also on the log scale, and the gap below
    # many candidates hid a value ten times the largest; beside zeros, peers of amounts whose skew
    # excused everything were read as a tail across 0. The clean twin flags nothing; the plants are
    # found on five seeds of six at least.
    clean, found = [], []
    for seed in range(6):
        rng = np.random.default_rng(seed)
        amounts = draw(rng, rows)
        if zeros:
            amounts = np.where(rng.random(rows) < zeros, 0.0, amounts)
        clean.append(kinds_counted(pd.DataFrame({"amount": amounts}))["amount"])
        amounts[rng.choice(rows, planted, replace=False)] = 10.0 * amounts.max()
        found.append(kinds_counted(pd.DataFrame({"amount": amounts}))["amount"])
    assert clean == [0] * 6, case
    assert set(found) <= {0, planted} and found.count(planted) >= 5, (case, found)


SAME_COUNTS = """
import json, os, sys
import numpy as np, pandas as pd
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature
os.sched_setaffinity(0, set(json.loads(sys.argv[1])))
rows = 50_000
rng = np.random.default_rng(3)
counts = np.where(rng.random(rows) < 0.97, 0.0, rng.poisson(4.0, rows).astype(float))
counts[rng.choice(rows)] = 10.0 * counts.max()
wide = np.where(rng.random(rows) < 0.9, 0.0, rng.lognormal(3.0, 1.5, rows))
frame = pd.DataFrame({"counts": counts, "wide": wide})
label = pd.Series(np.arange(rows) % 2, name="y")
def counted(names):
    dataset = SimplePandasDataset(x_train=frame[names], y_train=label, feature_names=names, target_name="y",
                                  continuous_features=names, categorical_features=[])
    return {name: int(count) for name, count in calculate_outliers_per_feature(dataset, 3.0).items()}
print(json.dumps({"alone": [counted([name]) for name in frame], "together": counted(list(frame))}))
"""


def test_the_same_columns_count_the_same_in_fresh_processes_whatever_their_hash_seed_and_cores():
    # Counts beside 97% zeros with one count ten times the largest, and clean log-normal amounts of
    # sigma 1.5 beside 90% zeros, 5x10^4 rows: interpreters of other hash seeds, on one core or on
    # several, started together, count every column alike.
    cores = sorted(os.sched_getaffinity(0))
    runs = [("0", cores[:1]), ("4242", cores), ("random", cores[-1:]), ("17", cores[:3])]
    started = [subprocess.Popen([sys.executable, "-c", SAME_COUNTS, json.dumps(mine)], stdout=subprocess.PIPE,
                                env={**os.environ, "PYTHONHASHSEED": seed}, text=True) for seed, mine in runs]
    answers = [json.loads(run.communicate()[0]) for run in started]
    assert all(run.returncode == 0 for run in started)
    assert answers[0]["alone"][0]["counts"] >= 1  # the planted count is found
    assert all(answer == answers[0] for answer in answers)
