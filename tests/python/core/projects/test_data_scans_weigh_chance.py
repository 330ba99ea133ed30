"""The data-issue comparison of two snapshots' datasets and the data-changes scan report what
chance does not explain, on ordinary tables (texts with missing cells, dates, Int64 with gaps,
categoricals) of a few thousand rows: two random samples of one table report nothing, whatever
the seed, while a range shifted in one column, a new category of a twentieth of the rows, a
category gone and a column 30% empty against none are each named. The level at which values
beyond the base's range are reported is the hypergeometric chance scipy computes."""

import warnings

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

ROWS = 4000


def ordinary(rows, seed):
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({
        "income": rng.normal(3000.0, 500.0, rows).round(2),
        "city": rng.choice(["lyon", "paris", "nice", "lille"], rows).astype(object),
        "plan": pd.Categorical(rng.choice(["basic", "gold", "plus"], rows)),
        "age": pd.array(rng.integers(18, 80, rows), dtype="Int64"),
        "joined": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1000, rows), unit="D"),
        "churned": rng.choice(["yes", "no"], rows).astype(object)})
    table.loc[rng.random(rows) < 0.1, "age"] = pd.NA
    table.loc[rng.random(rows) < 0.05, "city"] = None
    return table


@pytest.fixture
def project(library_file):
    made = open_project("weighed")

    def snapshot(name, base, comparison=None):
        def dataset(frame):
            return SimpleDatasetBuilder.dataset(features=frame, label="churned")
        return made.snapshots.create(name=name, dataset=dataset(base),
                                     comparison_dataset=None if comparison is None else dataset(comparison), model=None)
    return snapshot


def quietly(call, **named):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call(**named)


def halves(table, seed):
    order = np.random.default_rng(seed).permutation(len(table))
    half = len(table) // 2
    return (table.iloc[order[:half]].reset_index(drop=True), table.iloc[order[half:]].reset_index(drop=True))


@pytest.mark.parametrize("seed", range(5))
def test_two_samples_of_one_table_have_no_data_issue(project, seed):
    base, comparison = halves(ordinary(2 * ROWS, seed), seed + 10)
    _, issues, aggregates = quietly(project(f"clean{seed}", base, comparison).scan_data_issues)
    assert issues.empty, issues[["name", "feature", "value"]].to_string()
    assert aggregates["issues_found"].sum() == 0


def shifted_income(table, rng):
    return table.assign(income=table["income"] + 1000.0)


def new_city(table, rng):
    city = table["city"].copy()
    city[rng.random(len(table)) < 0.05] = "brest"
    return table.assign(city=city)


def plan_gone(table, rng):
    plan = table["plan"].astype(object)
    return table.assign(plan=pd.Categorical(plan.where(plan != "gold", "plus")))


# (the change made to the comparison, the issue it makes, its feature, its value)
PLANTS = [
    (shifted_income, "feature_value_above_maximum", "income", None),
    (new_city, "unrecognized_category", "city", "brest"),
    (plan_gone, "missing_category", "plan", "gold"),
]


@pytest.mark.parametrize("change, name, feature, value", PLANTS, ids=[p[0].__name__ for p in PLANTS])
def test_a_planted_change_is_the_one_data_issue_reported(project, change, name, feature, value):
    base, comparison = halves(ordinary(2 * ROWS, 3), 4)
    changed = change(comparison, np.random.default_rng(5))
    _, issues, _ = quietly(project("planted", base, changed).scan_data_issues)
    assert set(zip(issues["name"], issues["feature"])) == {(name, feature)}, issues[["name", "feature"]].to_string()
    if value is not None:
        assert issues["value"].tolist() == [value]
    else:
        assert issues["value"].tolist() == [changed[feature].max()]
        assert issues["threshold"].tolist() == [(base[feature].min(), base[feature].max())]


@pytest.mark.parametrize("base_rows, comparison_rows", [(200, 200), (300, 100)])
def test_values_beyond_the_range_are_reported_from_the_count_the_hypergeometric_chance_sets(
        project, base_rows, comparison_rows):
    """Two columns are tested: `x` (both sides of its range) and the label (its categories), so
    a side of `x`'s range is tested at 0.05 / 2 / 2. k comparison values above every base value
    have the chance C(m, k) / C(n + m, k) of two samples of one distribution."""
    level = 0.05 / 2 / 2
    rng = np.random.default_rng(8)
    values = rng.permutation(np.arange(base_rows + comparison_rows, dtype=float))
    label = np.array(["yes", "no"] * ((base_rows + comparison_rows) // 2), dtype=object)
    base = pd.DataFrame({"x": np.sort(values[:base_rows] % 1000.0) + 1000.0, "churned": label[:base_rows]})
    reported, expected = [], []
    for beyond in range(1, 10):
        inside = rng.uniform(base["x"].min(), base["x"].max(), comparison_rows - beyond)
        x = np.concatenate([inside, base["x"].max() + 1.0 + np.arange(beyond)])
        comparison = pd.DataFrame({"x": x, "churned": label[:comparison_rows]})
        _, issues, _ = quietly(project(f"beyond{beyond}", base, comparison).scan_data_issues)
        reported.append("feature_value_above_maximum" in issues["name"].tolist())
        chance = stats.hypergeom(base_rows + comparison_rows, comparison_rows, beyond).pmf(beyond)
        expected.append(bool(chance < level))
    assert reported == expected
    assert expected[0] is False and expected[-1] is True  # the boundary lies inside the range tried


def test_a_table_with_missing_cells_against_its_own_profile_has_no_data_change(project):
    table = ordinary(ROWS, 6)
    _, issues, aggregates = quietly(project("own", table).scan_data_changes,
                                    snapshot=project("own profile", table))
    assert issues.empty, issues[["name", "feature"]].to_string()
    assert aggregates["issues_found"].sum() == 0
    assert "expect_column_values_to_not_be_null" in aggregates["name"].tolist()


def test_a_column_thirty_percent_empty_against_none_is_the_one_missing_data_change(project):
    table = ordinary(ROWS, 7)
    holes = table.copy()
    holes.loc[np.random.default_rng(9).random(ROWS) < 0.3, "income"] = np.nan
    _, issues, aggregates = quietly(project("holes", holes).scan_data_changes, snapshot=project("full", table))
    not_null = issues[issues["name"] == "expect_column_values_to_not_be_null"]
    assert set(not_null["feature"]) == {"income"}
    found = aggregates[aggregates["name"] == "expect_column_values_to_not_be_null"]
    assert int(found["issues_found"].sum()) == int(holes["income"].isna().sum())


@pytest.mark.parametrize("seed", range(4))
def test_a_random_half_against_the_other_half_has_no_not_null_failure(project, seed):
    first, second = halves(ordinary(ROWS, 20 + seed), seed)
    _, issues, aggregates = quietly(project(f"half {seed}", first).scan_data_changes,
                                    snapshot=project(f"other half {seed}", second))
    assert "expect_column_values_to_not_be_null" in aggregates["name"].tolist()
    assert issues.empty, issues[["name", "feature"]].to_string()


def test_a_half_that_lost_a_further_twentieth_of_its_ages_fails_not_null_there_alone(project):
    first, second = halves(ordinary(ROWS, 30), 1)
    emptied = first.copy()
    emptied.loc[np.random.default_rng(4).random(len(emptied)) < 0.05, "age"] = pd.NA
    _, issues, _ = quietly(project("emptied half", emptied).scan_data_changes,
                           snapshot=project("whole half", second))
    not_null = issues[issues["name"] == "expect_column_values_to_not_be_null"]
    assert set(not_null["feature"]) == {"age"}, issues[["name", "feature"]].to_string()
    assert set(issues["name"]) == {"expect_column_values_to_not_be_null"}
