"""An ordinary churn table as a user hands it over: gaps of 1% and 20% on both sides of a
clean pair (a count column typed categorical, numbers, texts), pandas' nullable Int64,
boolean and string dtypes, and a Categorical with unused categories, beside its clean
control without gaps. The drift measures count the missing cells of a categorical column as
one category "missing" and leave them out of a numeric column's shares (logging how many),
so equal gaps on both sides are no drift, and every value equals the one computed by hand
with pandas and NumPy on the same cells; nullable dtypes are typed as their plain kinds;
duplicate groups are pandas' (a row with a missing compared cell is never a duplicate); and
a feature the outlier scan cannot test is named in a warning with the reason."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.utils import calculate_histogram_bin_breakpoints
from pellar_navlet.core.measures import DRIFT_MEASURES
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as drift_module

ROWS = 20000
PLANTED = 40  # the last rows repeat the first ones
GAPPY = ["calls", "charges", "plan", "seats", "active", "region", "tier"]
CATEGORICAL = ["calls", "plan", "active", "region", "tier"]
NUMERIC = ["charges", "tenure", "seats"]
CASES = {"clean control": 0.0, "1% gaps": 0.01, "20% gaps": 0.2}


def churn_table(seed, gap):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        # A count column: few values, so typed categorical by its share of distinct values.
        "calls": np.minimum(rng.poisson(3.0, ROWS), 9).astype(float),
        "charges": np.round(rng.gamma(4.0, 18.0, ROWS), 2),
        "tenure": rng.integers(0, 72, ROWS),
        "plan": rng.choice(np.array(["basic", "plus", "pro"], dtype=object), ROWS),
        "seats": pd.array(rng.integers(1, 200, ROWS), dtype="Int64"),
        "active": pd.array(rng.random(ROWS) < 0.7, dtype="boolean"),
        "region": pd.array(rng.choice(["north", "south", "east", "west"], ROWS), dtype="string"),
        "tier": pd.Categorical(rng.choice(["gold", "silver"], ROWS), categories=["bronze", "gold", "platinum", "silver"]),
        "churn": np.where(rng.random(ROWS) < 0.3, "yes", "no"),
    })
    for column in GAPPY:
        frame.loc[rng.random(ROWS) < gap, column] = None
    frame.iloc[-PLANTED:] = frame.iloc[:PLANTED].to_numpy()
    return frame


@pytest.fixture(scope="module")
def pairs():
    return {case: (churn_table(1, gap), churn_table(2, gap)) for case, gap in CASES.items()}


def snapshot_of(frames, name):
    base, comparison = (SimpleDatasetBuilder.dataset(features=f, label="churn", name=n)
                        for f, n in zip(frames, ("reference", "current")))
    return open_project("ordinary").snapshots.create(name=name, dataset=base, comparison_dataset=comparison,
                                                     model=None)


def by_hand_categorical(base, comparison):
    """psi and Jensen-Shannon of two columns from pandas' counts, every missing cell in one
    category "missing" (shares of all rows, categories in order of first appearance)."""
    first = base.astype(object).where(base.notna(), "missing")
    second = comparison.astype(object).where(comparison.notna(), "missing")
    categories = pd.unique(pd.concat([first, second], ignore_index=True))
    p = first.value_counts().reindex(categories, fill_value=0).to_numpy() / len(first)
    q = second.value_counts().reindex(categories, fill_value=0).to_numpy() / len(second)
    return psi_of(p, q), js_of(p, q)


def by_hand_numeric(base, comparison, edges):
    """The same of two numeric columns over the common edges, missing cells left out."""
    first = base.dropna().to_numpy(dtype=float)
    second = comparison.dropna().to_numpy(dtype=float)
    p = np.histogram(first, bins=edges)[0] / len(first)
    q = np.histogram(second, bins=edges)[0] / len(second)
    return psi_of(p, q), js_of(p, q)


def psi_of(p, q):
    p = np.where(p == 0, 0.0001, p)
    q = np.where(q == 0, 0.0001, q)
    return float(np.sum((q - p) * np.log(q / p)))


def js_of(p, q):
    p, q = p / p.sum(), q / q.sum()
    m = (p + q) / 2

    def kl(a):
        nonzero = a > 0
        return np.sum(a[nonzero] * np.log(a[nonzero] / m[nonzero]))

    return float(np.sqrt((kl(p) + kl(q)) / 2))


@pytest.mark.parametrize("case", CASES)
def test_gaps_on_both_sides_of_a_clean_pair_are_no_drift(library_file, pairs, case, caplog):
    frames = pairs[case]
    snapshot = snapshot_of(frames, case)
    base, comparison = snapshot.dataset, snapshot.comparison_dataset
    # Nullable dtypes are typed as their plain kinds: Int64 like int64, boolean like bool,
    # string like object.
    assert set(base.categorical_features) == set(CATEGORICAL)
    assert set(base.continuous_features) == set(NUMERIC)

    _, issues, aggregates = snapshot.scan_drift_metrics()
    assert issues.empty, issues[["feature", "measure"]] if "feature" in issues else issues
    assert set(aggregates["issues_found"]) == {0}

    log = logging.getLogger("ordinary-drift")
    caplog.set_level(logging.INFO, logger="ordinary-drift")
    # The measures that bin their samples, on every feature (the scan leaves texts out of the
    # Kolmogorov-Smirnov test).
    binned = [m for m in DRIFT_MEASURES if m.__name__ in ("psi", "jensen_shannon")]
    computed = drift_module.calculate_drift_measures(snapshot=snapshot, features=list(base.feature_names),
                                                     drift_functions=binned, log=log)
    for name in CATEGORICAL:
        want_psi, want_js = by_hand_categorical(frames[0][name], frames[1][name])
        assert computed[name]["psi"].value == pytest.approx(want_psi, rel=1e-9, abs=1e-12), name
        assert computed[name]["jensen_shannon"].value == pytest.approx(want_js, rel=1e-7, abs=1e-9), name
        assert computed[name]["psi"].value < 0.01, name
    for name in NUMERIC:
        edges = calculate_histogram_bin_breakpoints(base_dataset=base, comparison_dataset=comparison,
                                                    feature_name=name)
        want_psi, want_js = by_hand_numeric(frames[0][name], frames[1][name], edges)
        assert computed[name]["psi"].value == pytest.approx(want_psi, rel=1e-9, abs=1e-12), name
        assert computed[name]["jensen_shannon"].value == pytest.approx(want_js, rel=1e-7, abs=1e-9), name
        assert computed[name]["psi"].value < 0.01, name

    # The cells left out of the numeric measures are counted in the log, one line per gappy feature.
    lines = [r.getMessage() for r in caplog.records if "left out" in r.getMessage()]
    gappy_numbers = [n for n in NUMERIC if frames[0][n].isna().any() or frames[1][n].isna().any()]
    assert len(lines) == len(gappy_numbers)
    for name, line in zip(gappy_numbers, lines):
        assert line == (f"Feature {name}: {frames[0][name].isna().sum()} missing cell(s) of the base dataset and "
                        f"{frames[1][name].isna().sum()} of the comparison dataset are left out of its numeric "
                        f"drift measures.")


@pytest.mark.parametrize("case", CASES)
def test_nullable_and_categorical_dtypes_raise_no_false_issue(library_file, pairs, case):
    frames = pairs[case]
    snapshot = snapshot_of(frames, case)
    # Both sides hold the same categories: the unknown-category scan finds none, and the
    # nullable integer seats (typed continuous, as int64 is) is not compared by category.
    _, issues, _ = snapshot.unknown_missing_categories_scan()
    assert issues.empty

    # Duplicate groups are pandas' on the same cells: rows with a missing compared cell are
    # never duplicates, and the unused categories of tier form no group.
    _, issues, aggregates = snapshot.scan_duplicate_rows()
    compared = list(frames[0].columns)
    complete = frames[0].dropna(subset=compared)
    groups = complete[complete.duplicated(compared, keep=False)].drop_duplicates(compared)
    assert aggregates["issues_found"].tolist() == [len(groups)]
    assert len(issues) == len(groups)
    assert sorted(issues["value"]) == sorted(complete.groupby(compared, observed=True).size().loc[
        lambda sizes: sizes > 1].tolist())
    if case == "clean control":
        assert len(groups) == PLANTED


def test_a_categorical_with_unused_categories_groups_only_the_values_present(library_file):
    frame = pd.DataFrame({"colour": pd.Categorical(["red", "blue", "red", "blue", "green"],
                                                   categories=["red", "blue", "green"] + [f"c{i}" for i in range(40)]),
                          "size": [1, 2, 1, 2, 3], "label": [0, 1, 0, 1, 1]})
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="label", name="colours")
    snapshot = open_project("colours").snapshots.create(name="colours", dataset=dataset, comparison_dataset=dataset,
                                                        model=None)
    _, issues, aggregates = snapshot.scan_duplicate_rows()
    want = frame.groupby(list(frame.columns), observed=True).size()
    assert aggregates["issues_found"].tolist() == [int((want > 1).sum())] == [2]
    assert sorted(issues["value"]) == [2, 2]


def test_a_feature_the_outlier_scan_cannot_test_is_named_with_the_reason(library_file, caplog):
    rng = np.random.default_rng(5)
    rows = 100000
    # 63 ages and 50 of 999: whole numbers with many values, so numbers at any length, and
    # a plan of three codes, so categorical.
    age = rng.integers(18, 81, rows)
    age[rng.choice(rows, 50, replace=False)] = 999
    charges = rng.normal(70.0, 10.0, rows)
    charges[:5] = 500.0
    frame = pd.DataFrame({"age": age, "charges": charges, "plan": rng.integers(0, 3, rows),
                          "churn": rng.integers(0, 2, rows)})
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="churn", name="ages")
    assert "age" in dataset.continuous_features and "plan" in dataset.categorical_features
    snapshot = open_project("ages").snapshots.create(name="ages", dataset=dataset, comparison_dataset=dataset,
                                                     model=None)
    with caplog.at_level(logging.WARNING):
        _, issues, aggregates = snapshot.scan_outliers(features=["age", "charges", "plan"])
    assert sorted(issues["feature"]) == ["age", "charges"]
    assert dict(zip(issues["feature"], issues["measure_value"]))["age"] == 50
    assert aggregates["total_issues_tested"].tolist() == [2]
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert warnings == [
        "Feature 'plan' is not tested for outliers: it is typed categorical, and the z-score test takes continuous "
        "features only (name it in cont_col when its values are numbers).",
    ]
    # Named as a continuous feature, the codes are tested, and none lies far from the others.
    typed = SimpleDatasetBuilder.dataset(features=frame, label="churn", name="ages", cont_col=["age", "charges", "plan"])
    snapshot = open_project("ages").snapshots.create(name="typed", dataset=typed, comparison_dataset=typed, model=None)
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        _, issues, _ = snapshot.scan_outliers(features=["plan"])
    assert issues.empty
    assert not [r for r in caplog.records if r.levelno == logging.WARNING]


@pytest.mark.parametrize("zone", [None, "Europe/Paris"])
def test_a_date_named_continuous_is_tested_for_outliers_by_its_instants(library_file, zone):
    rng = np.random.default_rng(8)
    rows = 5000
    signup = pd.Series(pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, rows), unit="D"))
    if zone is not None:
        signup = signup.dt.tz_localize(zone)
    signup = signup.mask(rng.random(rows) < 0.05)
    clean = pd.DataFrame({"signup": signup, "charges": rng.normal(70.0, 10.0, rows),
                          "churn": rng.integers(0, 2, rows)})
    planted = clean.copy()
    # A century typed wrong on 30 rows that hold a date.
    typo = rng.choice(np.flatnonzero(planted["signup"].notna()), 30, replace=False)
    planted.loc[typo, "signup"] = planted.loc[typo, "signup"] - pd.DateOffset(years=100)
    found = {}
    for name, frame in (("clean", clean), ("planted", planted)):
        dataset = SimpleDatasetBuilder.dataset(features=frame, label="churn", name=name,
                                               cont_col=["signup", "charges"])
        snapshot = open_project("dates").snapshots.create(name=name, dataset=dataset, comparison_dataset=dataset,
                                                          model=None)
        _, issues, aggregates = snapshot.scan_outliers()
        assert aggregates["total_issues_tested"].tolist() == [2]
        found[name] = dict(zip(issues["feature"], issues["measure_value"]))
    assert found == {"clean": {}, "planted": {"signup": 30}}
