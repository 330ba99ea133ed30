"""The z-score outlier count over Spark on columns mostly of one value (zeros beside amounts or
counts, a default beside measures): the value held by more than a quarter of the rows is a point
mass, and the tails are read of the other values, as the pandas scan reads them. Both backends
report the same counts on every seed, find a value planted ten times beyond the largest other
value and flag nothing in the clean columns."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature
from pellar_navlet.spark.datasets import SimpleSparkDataset
from amounts_beside_many_zeros import twins as many_zeros_twins
from few_amounts_beside_zeros import count_twins, twins
from spark_jobs import jobs_run

pytestmark = pytest.mark.spark

ROWS = 3000

# (kind, share of the repeated value, the value, the other values' draw)
KINDS = [
    ("70% zeros beside gamma amounts", 0.7, 0.0, lambda rng, n: rng.gamma(2.0, 5.0, n)),
    ("45% zeros beside gamma amounts", 0.45, 0.0, lambda rng, n: rng.gamma(8.0, 5.0, n)),
    ("87% zeros beside Poisson counts", 0.87, 0.0, lambda rng, n: rng.poisson(4.0, n).astype("float64")),
    ("60% zeros beside log-normal amounts", 0.6, 0.0, lambda rng, n: rng.lognormal(3.0, 0.3, n)),
    ("35% a default beside normal measures", 0.35, 20.0, lambda rng, n: rng.normal(10.0, 2.0, n)),
]


def mostly_one_value(seed):
    """Each kind once clean and once with a value ten times the largest other value on one row."""
    rng = np.random.default_rng(seed)
    columns = {}
    for kind, share, value, draw in KINDS:
        for planted in (False, True):
            column = np.where(rng.random(ROWS) < share, value, draw(rng, ROWS))
            if planted:
                column[int(rng.integers(ROWS))] = 10.0 * np.max(np.abs(column))
            columns[f"{kind}{' planted' if planted else ''}"] = column
    return pd.DataFrame(columns)


def both_counts(spark, frame):
    names = list(frame)
    frame = frame.assign(y=np.arange(len(frame)) % 2)
    kinds = dict(target_name="y", continuous_features=names, categorical_features=[])
    on_pandas = SimplePandasDataset(x_train=frame[names], y_train=frame["y"], feature_names=names, **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, **kinds)
    spark_counts, jobs = jobs_run(spark, lambda: calculate_outliers_per_feature(on_spark, 3.0))
    return calculate_outliers_per_feature(on_pandas, 3.0), spark_counts, jobs


@pytest.mark.parametrize("seed", range(3))
def test_columns_mostly_of_one_value_are_read_beside_it_on_both_backends(spark, seed):
    frame = mostly_one_value(seed)
    pandas_counts, spark_counts, jobs = both_counts(spark, frame)
    assert spark_counts == pandas_counts
    assert spark_counts == {name: 1 if name.endswith("planted") else 0 for name in frame}
    assert jobs <= 4


def test_the_clean_columns_cross_the_normal_bound_alone():
    # No easy control: on every seed the normal bound alone flags values of the clean columns.
    for seed in range(3):
        frame = mostly_one_value(seed)
        clean = [name for name in frame if not name.endswith("planted")]
        z = (frame[clean] - frame[clean].mean()) / frame[clean].std(ddof=0)
        assert int((z.abs() > 4.4).sum().sum()) > 0, seed


# (kind, rows, share of zeros, the amounts' draw): long tails of amounts, alone and beside zeros.
LONG_TAILS = [
    ("log-normal amounts in cents beside 70% zeros", 3000, 0.7, lambda rng, n: np.round(rng.lognormal(3.0, 1.0, n), 2)),
    ("exponential amounts beside 70% zeros", 50_000, 0.7, lambda rng, n: rng.exponential(50.0, n)),
    ("log-normal amounts of sigma 1.5", 50_000, 0.0, lambda rng, n: rng.lognormal(3.0, 1.5, n)),
]


@pytest.mark.parametrize("kind, rows, zeros, draw", LONG_TAILS, ids=[kind for kind, *_ in LONG_TAILS])
def test_a_value_ten_times_the_largest_of_a_long_tail_is_found_on_both_backends(spark, kind, rows, zeros, draw):
    # The clean column and its twin with a value ten times the largest amount, on two seeds.
    columns = {}
    for seed in range(2):
        rng = np.random.default_rng(seed)
        amounts = draw(rng, rows)
        if zeros:
            amounts = np.where(rng.random(rows) < zeros, 0.0, amounts)
        columns[f"clean {seed}"] = amounts.copy()
        amounts[int(rng.integers(rows))] = 10.0 * amounts.max()
        columns[f"planted {seed}"] = amounts
    frame = pd.DataFrame(columns)
    pandas_counts, spark_counts, _ = both_counts(spark, frame)
    assert spark_counts == pandas_counts
    assert spark_counts == {name: 1 if name.startswith("planted") else 0 for name in frame}


def test_few_amounts_beside_zeros_are_judged_among_themselves_alike_on_both_backends(spark):
    frame = twins()
    pandas_counts, spark_counts, _ = both_counts(spark, frame)
    assert spark_counts == pandas_counts
    assert {name: count for name, count in spark_counts.items() if name.endswith(" 0")} == {
        name: 0 for name in frame if name.endswith(" 0")
    }


def test_few_counts_beside_zeros_are_judged_by_their_own_law_alike_on_both_backends(spark):
    frame = count_twins()
    pandas_counts, spark_counts, _ = both_counts(spark, frame)
    assert spark_counts == pandas_counts
    assert spark_counts == {name: int(name.split()[-1]) for name in frame}


# (kind, share of zeros, seed): amounts beside zeros that are the column's whole body, judged by their
# own law; the clean log-normal columns flagged their largest amount.
WHOLE_BODY = [("log-normal, sigma 1.5", 0.9, 28), ("log-normal, sigma 1.5", 0.97, 7), ("Weibull, shape 0.7", 0.9, 0)]


@pytest.mark.parametrize("case", WHOLE_BODY, ids=[f"{kind}-{int(zeros * 100)}%" for kind, zeros, _ in WHOLE_BODY])
def test_amounts_beside_many_zeros_are_judged_by_their_own_law_alike_on_both_backends(spark, case):
    frame = many_zeros_twins([case])
    pandas_counts, spark_counts, _ = both_counts(spark, frame)
    assert spark_counts == pandas_counts
    assert spark_counts == {name: int(name.split()[-1]) for name in frame}
