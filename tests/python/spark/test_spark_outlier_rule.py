"""The z-score outlier count over Spark against the same rows in pandas: per-group means repeated on
their group's rows (of normal and of skewed amounts), planted values in whole-number columns, a
stable normal column, skewed and count columns, amounts in cents. Both backends apply one rule, so they flag the
same columns with the same counts, planted values are found and the clean columns stay clean; the
Spark scan stays within four jobs, two where nothing lies beyond the limit."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature
from pellar_navlet.spark.datasets import SimpleSparkDataset
import long_tails_alone
from spark_jobs import commands_sent, jobs_run

pytestmark = pytest.mark.spark

ROWS = 3000
# Each job's plan reaches the JVM as a few texts, not node by node: a scan's py4j commands do not
# grow with its columns' cuts and bins (about 500 for 12 columns, 900 for 40).
SCAN_COMMANDS = 2000
# The moments, the values beyond the limit, each value's rows by count of rows and bin, and the
# values of the bins the rule reads.
JUDGING_JOBS = 4


def group_means(rng, sizes, draw=lambda rng, rows: rng.normal(50.0, 10.0, rows)):
    """Each account's mean amount on every row of the account, for accounts of the given sizes."""
    account = np.repeat(np.arange(len(sizes)), sizes)[:ROWS]
    amount = draw(rng, len(account))
    # A copy the caller may change (pandas 3 answers a read-only view).
    return pd.Series(amount).groupby(account).transform("mean").to_numpy(copy=True)


def poisson_means(rng):
    return group_means(rng, np.maximum(1, rng.poisson(4.0, ROWS)))


def geometric_means(rng):
    return group_means(rng, rng.geometric(0.3, ROWS))


def skewed_pareto_means(rng):
    # Log-normal amounts over accounts of Pareto sizes: the one-order accounts' means are as
    # skewed as the amounts, whose own column has no outliers.
    sizes = (rng.pareto(1.5, ROWS) + 1).astype(int)
    return group_means(rng, sizes, lambda rng, rows: rng.lognormal(3.0, 1.0, rows))


def means_one_account_times_ten(rng):
    sizes = np.maximum(1, rng.poisson(4.0, ROWS))
    column = group_means(rng, sizes)
    column[:sizes[0]] *= 10.0  # the first account's rows
    return column


def ages_with_999(rng):
    ages = np.clip(np.round(rng.normal(40.0, 12.0, ROWS)), 18, 90)
    ages[[10, 700, 1500, 2200, 2900]] = 999.0
    return ages


def days_with_30_a_century_early(rng):
    # Days each held by about three rows; the planted days are held by one row each, as are
    # about 150 of the others, beside which they are judged.
    days = rng.integers(0, 1000, ROWS).astype("float64")
    days[:30] -= 36525.0
    return days


def rounded_ages_with_one_million(rng):
    # The values held by fewest rows of rounded ages are the column's two tails.
    ages = np.round(rng.normal(50.0, 10.0, ROWS))
    ages[17] = 1.0e6
    return ages


def amounts_among_zeros(rng):
    # A long tail of amounts beside 97% zeros: its largest amounts pass the normal bound.
    return np.where(rng.random(ROWS) < 0.97, 0.0, rng.exponential(50.0, ROWS))


def amounts_among_zeros_with_one_million(rng):
    amounts = amounts_among_zeros(rng)
    amounts[40] = 1.0e6
    return amounts


def amounts_in_cents(rng):
    # Log-normal amounts in cents: the small ones repeat, and those held by one row each are mostly
    # the long tail.
    return np.round(rng.lognormal(3.0, 1.0, ROWS), 2)


def amounts_in_cents_with_one_a_hundred_times_the_largest(rng):
    amounts = amounts_in_cents(rng)
    amounts[123] = 100.0 * amounts.max()
    return amounts


def stable_normal(rng):
    return rng.normal(52.0, 12.0, ROWS)


def gamma_amounts(rng):
    return rng.gamma(2.0, 30.0, ROWS)


def poisson_counts(rng):
    return rng.poisson(4.0, ROWS).astype("float64")


CASES = [
    # (case, column, rows planted: the count both backends report)
    ("per-group means, Poisson group sizes", poisson_means, 0),
    ("per-group means, geometric group sizes", geometric_means, 0),
    ("per-group means of skewed amounts, Pareto account sizes", skewed_pareto_means, 0),
    ("per-group means, one account times ten", means_one_account_times_ten, None),
    ("ages with five 999", ages_with_999, 5),
    ("days with 30 a century early", days_with_30_a_century_early, 30),
    ("rounded ages with one 10^6", rounded_ages_with_one_million, 1),
    ("amounts among zeros", amounts_among_zeros, 0),
    ("amounts among zeros with one 10^6", amounts_among_zeros_with_one_million, 1),
    ("amounts in cents", amounts_in_cents, 0),
    ("amounts in cents with one a hundred times the largest", amounts_in_cents_with_one_a_hundred_times_the_largest, 1),
    ("a stable normal column", stable_normal, 0),
    ("gamma amounts", gamma_amounts, 0),
    ("counts of events", poisson_counts, 0),
]


def both_counts(spark, column, threshold=3.0):
    frame = pd.DataFrame({"x": column, "y": np.arange(len(column)) % 2})
    kinds = dict(target_name="y", continuous_features=["x"], categorical_features=[])
    on_pandas = SimplePandasDataset(x_train=frame[["x"]], y_train=frame["y"], feature_names=["x"], **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=["x"], **kinds)
    pandas_counts = calculate_outliers_per_feature(on_pandas, threshold)
    spark_counts, jobs = jobs_run(spark, lambda: calculate_outliers_per_feature(on_spark, threshold))
    return pandas_counts, spark_counts, jobs


def beyond_normal_bound(column):
    """How many values pass the normal chance bound alone (the bound of one column of this size)."""
    bound = max(3.0, stats.norm.isf(0.01 / (2 * len(column))))
    return int((np.abs((column - column.mean()) / column.std()) > bound).sum())


@pytest.fixture(scope="module")
def seeded_scans(spark):
    """The column `make` draws from seed 11 and its scans on both backends (`both_counts`), made once
    for the module: the clean columns' job bound below reads the scans of the table of cases."""
    scans = {}

    def scan(make):
        if make not in scans:
            column = make(np.random.default_rng(11))
            scans[make] = (column, *both_counts(spark, column))
        return scans[make]

    return scan


@pytest.mark.parametrize("case, make, planted", CASES, ids=[c[0] for c in CASES])
def test_spark_and_pandas_flag_the_same_outliers(seeded_scans, case, make, planted):
    column, pandas_counts, spark_counts, jobs = seeded_scans(make)
    assert spark_counts == pandas_counts
    expected = int(np.sum(column > 200.0)) if planted is None else planted
    assert spark_counts["x"] == expected
    assert jobs <= JUDGING_JOBS


def test_the_group_means_cross_the_normal_bound_alone():
    # The clean per-group means are no easy control: the normal bound alone flags them.
    rng = np.random.default_rng(11)
    assert beyond_normal_bound(poisson_means(rng)) + beyond_normal_bound(geometric_means(rng)) > 0
    assert beyond_normal_bound(skewed_pareto_means(np.random.default_rng(11))) > 0


@pytest.mark.parametrize("make", [stable_normal, poisson_counts], ids=["normal", "counts of events"])
def test_a_clean_column_costs_one_job_unless_its_extremes_pass_the_bound(seeded_scans, make):
    # A column whose extremes stay within the bound has no value beyond it: its moments' job
    # tells. Counts of events pass the normal bound, and their moments alone tell that they may.
    column, _, spark_counts, jobs = seeded_scans(make)
    assert beyond_normal_bound(column) == (2 if make is poisson_counts else 0)
    assert spark_counts["x"] == 0 and jobs == (2 if make is poisson_counts else 1)


@pytest.mark.parametrize("threshold", [2.0, 2.5])
def test_a_threshold_below_three_counts_the_values_beyond_it(spark, threshold):
    column = poisson_means(np.random.default_rng(5))
    pandas_counts, spark_counts, jobs = both_counts(spark, column, threshold)
    z = np.abs((column - column.mean()) / column.std())
    assert spark_counts == pandas_counts == {"x": int((z > threshold).sum())}
    assert jobs <= 2


def test_one_scan_of_every_case_with_missing_cells_flags_what_pandas_flags(spark, ansi):
    rng = np.random.default_rng(23)
    frame = pd.DataFrame({case: make(rng) for case, make, _ in CASES})
    frame["whole amounts"] = np.round(rng.normal(500.0, 50.0, ROWS)).astype("int64")  # a long column
    holes = rng.random(ROWS) < 0.1
    frame.loc[holes, "per-group means, geometric group sizes"] = np.nan
    frame.loc[holes[::-1], "a stable normal column"] = np.nan
    frame["y"] = rng.normal(size=ROWS)
    names = [case for case, _, _ in CASES] + ["whole amounts"]
    kinds = dict(target_name="y", continuous_features=names, categorical_features=[])
    on_pandas = SimplePandasDataset(x_train=frame[names], y_train=frame["y"], feature_names=names, **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, **kinds)
    spark_counts, jobs = jobs_run(spark, lambda: calculate_outliers_per_feature(on_spark, 3.0))
    assert spark_counts == calculate_outliers_per_feature(on_pandas, 3.0)
    assert spark_counts["ages with five 999"] == 5
    assert spark_counts["days with 30 a century early"] == 30
    assert spark_counts["rounded ages with one 10^6"] == 1
    assert spark_counts["amounts among zeros with one 10^6"] == 1
    assert spark_counts["amounts in cents with one a hundred times the largest"] == 1
    assert spark_counts["per-group means, one account times ten"] > 0
    assert sum(spark_counts.values()) == 5 + 30 + 3 + spark_counts["per-group means, one account times ten"]
    assert jobs <= JUDGING_JOBS


def every_column_counts(spark, frame, threshold=3.0, commands=None):
    """The outliers of every column of `frame` on pandas and on Spark, with a 0/1 target beside
    them, and the Spark scan's jobs; the scan's py4j commands appended to the list `commands`."""
    names = list(frame)
    frame = frame.assign(y=np.arange(len(frame)) % 2)
    kinds = dict(target_name="y", continuous_features=names, categorical_features=[])
    on_pandas = SimplePandasDataset(x_train=frame[names], y_train=frame["y"], feature_names=names, **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, **kinds)
    (spark_counts, jobs), sent = commands_sent(
        lambda: jobs_run(spark, lambda: calculate_outliers_per_feature(on_spark, threshold)))
    if commands is not None:
        commands.append(sent)
    return calculate_outliers_per_feature(on_pandas, threshold), spark_counts, jobs


def test_amounts_among_zeros_of_many_seeds_flag_nothing_on_either_backend(spark):
    # Their largest amounts pass the normal bound on every seed; neither backend reports one.
    frame = pd.DataFrame({f"s{seed}": amounts_among_zeros(np.random.default_rng(seed)) for seed in range(20)})
    assert all(beyond_normal_bound(frame[name].to_numpy()) > 0 for name in frame)
    pandas_counts, spark_counts, jobs = every_column_counts(spark, frame)
    assert spark_counts == pandas_counts == {name: 0 for name in frame}
    assert jobs <= JUDGING_JOBS


def skewed_amounts_with_twenty_incomes_a_thousand_times_too_large(seed):
    # Gamma and chi-square amounts reach past the normal bound by their nature on about two
    # seeds in three, their largest values continuing their own tail; the twenty incomes stand
    # far apart from theirs.
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"spend": rng.gamma(4.0, 20.0, ROWS), "duration": rng.gamma(8.0, 10.0, ROWS),
                          "score": rng.chisquare(5, ROWS), "income": rng.normal(3000.0, 300.0, ROWS)})
    frame.loc[frame.index[::150], "income"] *= 1000.0
    return frame


def heavy_tailed_errors(seed):
    # Student-t and logistic errors of a clean model: tails longer than normal, no value apart.
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"t errors": rng.standard_t(8, ROWS), "logistic errors": rng.logistic(0.0, 1.0, ROWS)})


@pytest.mark.parametrize("seed", range(6))
def test_values_continuing_their_tail_are_no_outliers_on_either_backend_and_a_plant_is(spark, seed):
    planted = skewed_amounts_with_twenty_incomes_a_thousand_times_too_large(seed)
    frame = pd.concat([planted, heavy_tailed_errors(seed)], axis=1)
    pandas_counts, spark_counts, jobs = every_column_counts(spark, frame)
    assert spark_counts == pandas_counts
    assert spark_counts == {name: 20 if name == "income" else 0 for name in frame}
    assert jobs <= JUDGING_JOBS


def test_the_heavy_tailed_controls_cross_the_normal_bound_alone():
    # The controls above are no easy ones: on every seed the normal bound alone flags a value.
    for seed in range(6):
        controls = pd.concat([skewed_amounts_with_twenty_incomes_a_thousand_times_too_large(seed).drop(columns="income"),
                              heavy_tailed_errors(seed)], axis=1)
        assert sum(beyond_normal_bound(controls[name].to_numpy()) for name in controls) > 0, seed


def test_gross_values_alone_above_the_mean_are_read_beside_the_values_below_it(spark):
    # Five values of 10^9 beside a normal body: the mean lies above the whole body, so the
    # side above it holds the five alone, and the tail they are read beside lies below the mean.
    rng = np.random.default_rng(3)
    column = rng.normal(0.0, 1.0, ROWS)
    column[[7, 300, 1200, 2100, 2999]] = 1.0e9 + np.arange(5)
    assert int((column > column.mean()).sum()) == 5
    pandas_counts, spark_counts, jobs = every_column_counts(spark, pd.DataFrame({"x": column}))
    assert spark_counts == pandas_counts == {"x": 5}
    assert jobs <= JUDGING_JOBS


def amounts_counts_and_measures_with_five_planted(seed):
    # Gamma and log-normal amounts (bodies skewed short of a long tail, whose upper tails are read
    # on the log scale), counts of events and a normal measure, each once clean and once with five
    # values planted: ten times the column's largest value, or 8 deviations above the mean.
    rng = np.random.default_rng(seed)
    draws = {"gamma": lambda: rng.gamma(4.0, 20.0, ROWS), "log-normal": lambda: rng.lognormal(3.0, 0.3, ROWS),
             "counts": lambda: rng.poisson(4.0, ROWS).astype("float64"), "normal": lambda: rng.normal(50.0, 10.0, ROWS)}
    return each_clean_and_with_five_planted(
        rng, draws, lambda name, planted: planted.mean() + 8.0 * planted.std() if name == "normal" else 10.0 * planted.max())


def each_clean_and_with_five_planted(rng, draws, far=lambda name, planted: 10.0 * planted.max()):
    """Each draw once clean and once (`<name> planted`) with five of its values set to `far`."""
    columns = {}
    for name, draw in draws.items():
        columns[name] = draw()
        planted = draw()
        planted[rng.choice(ROWS, 5, replace=False)] = far(name, planted)
        columns[f"{name} planted"] = planted
    return pd.DataFrame(columns)


def long_tails_with_five_planted(seed):
    # Long tails of amounts on one side of 0 (gamma of shape 1 and 2, log-normal of sigma 1 and 1.5,
    # a power law, whole amounts), read on the log scale rather than excused, each once clean and
    # once with five values ten times the column's largest.
    rng = np.random.default_rng(seed)
    draws = {"gamma 1": lambda: rng.gamma(1.0, 100.0, ROWS), "gamma 2": lambda: rng.gamma(2.0, 800.0, ROWS),
             "log-normal 1": lambda: rng.lognormal(7.0, 1.0, ROWS), "log-normal 1.5": lambda: rng.lognormal(3.0, 1.5, ROWS),
             "power law": lambda: (rng.pareto(3.0, ROWS) + 1.0) * 10.0,
             "whole amounts": lambda: np.round(rng.lognormal(3.0, 1.0, ROWS)) + 1.0}
    return each_clean_and_with_five_planted(rng, draws)


@pytest.mark.parametrize("tables, seed", [(amounts_counts_and_measures_with_five_planted, seed) for seed in range(4)] +
                         [(long_tails_with_five_planted, seed) for seed in range(3)])
def test_plants_in_skewed_amounts_and_long_tails_are_found_on_both_backends_and_their_clean_controls_flag_nothing(
        spark, tables, seed):
    frame = tables(seed)
    commands = []
    pandas_counts, spark_counts, jobs = every_column_counts(spark, frame, commands=commands)
    assert spark_counts == pandas_counts
    assert spark_counts == {name: 5 if name.endswith("planted") else 0 for name in frame}
    assert jobs <= JUDGING_JOBS
    assert commands[0] <= SCAN_COMMANDS



def counts_with_five_planted(seed, rows=50_000):
    # Counts of events (Poisson of mean 4, 0.5 and 20, and 40% zeros beside Poisson counts of mean
    # 4), each once clean and once with five counts ten times the column's largest: at 5x10^4 rows
    # five such counts barely move the variance, and only the law's tail ends the counts' excuse.
    rng = np.random.default_rng(seed)
    draws = {"Poisson 4": lambda: rng.poisson(4.0, rows), "Poisson 0.5": lambda: rng.poisson(0.5, rows),
             "Poisson 20": lambda: rng.poisson(20.0, rows),
             "40% zeros beside Poisson 4": lambda: np.where(rng.random(rows) < 0.4, 0, rng.poisson(4.0, rows))}
    columns = {}
    for name, draw in draws.items():
        columns[name] = draw().astype("float64")
        planted = draw().astype("float64")
        planted[rng.choice(rows, 5, replace=False)] = 10.0 * planted.max()
        columns[f"{name} planted"] = planted
    return pd.DataFrame(columns)


def test_counts_beyond_their_law_s_tail_are_found_on_both_backends_and_their_clean_controls_flag_nothing(spark, generated_code):
    # Three seeds of each kind side by side, in one scan.
    frame = pd.concat([counts_with_five_planted(seed).add_prefix(f"seed {seed}: ") for seed in range(3)], axis=1)
    pandas_counts, spark_counts, jobs = every_column_counts(spark, frame)
    assert spark_counts == pandas_counts
    assert spark_counts == {name: 5 if name.endswith("planted") else 0 for name in frame}
    assert jobs <= JUDGING_JOBS


def log_normal_amounts_beside_zeros_with_one_planted(seed):
    # Log-normal amounts of sigma 1 beside 30% to 87% zeros, whose logarithms read as a normal body,
    # each once clean and once with a value ten times the column's largest on one row.
    rng = np.random.default_rng(seed)
    columns = {}
    for share in (0.3, 0.5, 0.7, 0.87):
        for planted in (False, True):
            column = np.where(rng.random(ROWS) < share, 0.0, rng.lognormal(3.0, 1.0, ROWS))
            if planted:
                column[int(rng.integers(ROWS))] = 10.0 * column.max()
            columns[f"{share:.0%} zeros beside log-normal amounts{' planted' if planted else ''}"] = column
    return pd.DataFrame(columns)


@pytest.mark.parametrize("seed", range(3))
def test_log_normal_amounts_beside_zeros_are_judged_on_their_log_scale_on_both_backends(spark, seed):
    # Ten times the largest of 400 to 2,100 log-normal amounts lies only about 2.3 of their log
    # deviations beyond it, near the bound of eight columns: the plant is found on most seeds, and
    # on both backends alike.
    frame = log_normal_amounts_beside_zeros_with_one_planted(seed)
    pandas_counts, spark_counts, jobs = every_column_counts(spark, frame)
    assert spark_counts == pandas_counts
    assert all(count == 0 for name, count in spark_counts.items() if not name.endswith("planted"))
    assert sum(spark_counts.values()) >= 3 and max(spark_counts.values()) == 1
    assert jobs <= JUDGING_JOBS


def test_the_count_and_log_normal_controls_cross_the_normal_bound_alone():
    # No easy controls: on every seed the normal bound alone flags values of the clean columns.
    for seed in range(3):
        for frame in (counts_with_five_planted(seed), log_normal_amounts_beside_zeros_with_one_planted(seed)):
            clean = [name for name in frame if not name.endswith("planted")]
            assert sum(beyond_normal_bound(frame[name].to_numpy()) for name in clean) > 0, seed


@pytest.mark.parametrize("seed", [1, 2])
def test_a_value_ten_times_the_largest_of_many_log_normal_amounts_is_found_on_both_backends(spark, seed):
    # 50,000 log-normal amounts hold some sixty values beyond the threshold on the log scale by
    # their nature; the value ten times the largest is read below itself too, on either backend.
    amounts = np.random.default_rng(seed).lognormal(3.0, 1.0, 50_000)
    assert both_counts(spark, amounts)[:2] == ({"x": 0}, {"x": 0})
    amounts[77] = 10.0 * amounts.max()
    assert both_counts(spark, amounts)[:2] == ({"x": 1}, {"x": 1})


def test_a_wide_table_of_amounts_beside_zeros_flags_what_pandas_flags(spark):
    # Forty long-tailed columns judged together: the pass that bins their values reads each
    # column's cuts by the column's place from one list, in a tree of comparisons as deep as one
    # column's cuts need, written as one text.
    rng = np.random.default_rng(41)
    names = [f"amount_{i}" for i in range(40)]
    frame = pd.DataFrame({name: rng.lognormal(0.0, 1.0, 600) * (rng.random(600) < 0.3) for name in names})
    frame.loc[7, "amount_13"] = frame["amount_13"].max() * 100
    frame["y"] = np.arange(600) % 2
    kinds = dict(target_name="y", continuous_features=names, categorical_features=[])
    on_pandas = SimplePandasDataset(x_train=frame[names], y_train=frame["y"], feature_names=names, **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, **kinds)
    spark_counts, commands = commands_sent(lambda: calculate_outliers_per_feature(on_spark, 3.0))
    assert spark_counts == calculate_outliers_per_feature(on_pandas, 3.0)
    assert spark_counts["amount_13"] == 1
    assert commands <= SCAN_COMMANDS


@pytest.mark.parametrize("kind, rows, seeds", long_tails_alone.KINDS)
def test_a_value_ten_times_the_largest_of_a_long_tail_alone_is_found_on_both_backends(spark, kind, rows, seeds):
    # Read on a Weibull law's cumulative hazard from the logarithms' octiles and the largest values,
    # or by the gap below the few beyond the tail's reach, which both backends bring back.
    frame = long_tails_alone.twins(kind, rows, seeds[:2])
    for name in frame:
        pandas_counts, spark_counts, _ = every_column_counts(spark, frame[[name]])
        assert spark_counts == pandas_counts == {name: int(name.split()[-1])}


@pytest.mark.parametrize("degrees, rows, seeds", long_tails_alone.STUDENT_ERRORS)
def test_student_errors_are_read_by_their_power_tails_on_both_backends(spark, degrees, rows, seeds):
    # Their largest values pass the gap on the values by chance; on the log scale of the distance
    # from the median, where such a tail is exponential, they do not, and a value ten times the
    # largest still stands apart.
    for seed in seeds:
        for planted in (False, True):
            name = f"t {degrees} {seed} {int(planted)}"
            frame = pd.DataFrame({name: long_tails_alone.student_errors(degrees, rows, seed, planted)})
            pandas_counts, spark_counts, _ = every_column_counts(spark, frame)
            assert spark_counts == pandas_counts == {name: int(planted)}


def test_twenty_student_errors_judged_together_flag_nothing_on_either_backend(spark):
    # One of them (seed 495) is skewed beyond what chance gives a normal sample once in a hundred and
    # alone is judged by the gap on its values, which its power tails pass; in a run of twenty its
    # symmetry is read at its share of the run's level. A value ten deviations out in a normal column
    # beside them is still found.
    frame = pd.DataFrame({f"t {seed}": long_tails_alone.student_errors(3, 500, seed) for seed in range(480, 500)})
    frame["normal"] = np.random.default_rng(7).normal(50.0, 10.0, 500)
    quiet = dict.fromkeys(frame, 0)
    pandas_counts, spark_counts, _ = every_column_counts(spark, frame)
    assert spark_counts == pandas_counts == quiet
    frame.loc[123, "normal"] = 150.0
    pandas_counts, spark_counts, _ = every_column_counts(spark, frame)
    assert spark_counts == pandas_counts == {**quiet, "normal": 1}


def test_values_nine_deviations_out_of_twenty_normal_columns_judged_together_are_found_on_both_backends(spark):
    # Each column's gap below its value passes at a column's own level, and the run's share of the
    # level (a twentieth) no longer hides the lone value far out of a body that reads as normal (of
    # x2 and x7 here).
    rng = np.random.default_rng([35, 9])
    columns = {}
    for index in range(20):
        values = rng.normal(0.0, 1.0, 500)
        values[rng.integers(500)] = 9.0 if rng.random() < 0.5 else -9.0
        columns[f"x{index}"] = values
    pandas_counts, spark_counts, _ = every_column_counts(spark, pd.DataFrame(columns))
    assert spark_counts == pandas_counts == dict.fromkeys(columns, 1)
