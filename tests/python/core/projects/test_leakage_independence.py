"""The leakage scans on a customer table of ordinary columns (a text order key of a distinct value
per row, nullable integers, string and boolean dtypes, a Categorical, free texts): the order key's
Cramér's V is 1 against any column by construction, which no test of independence tells from chance,
so it is no leak; a label copy with a few flips and a label recoded as other numbers are. The clean
control reports nothing, and the values and the independence tests agree with scipy."""

import numpy as np
import pandas as pd
import pytest
from scipy.stats import chi2_contingency
from scipy.stats.contingency import association

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

ROWS = 6000
PARAMS = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)


def customers(leak, seed=3):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "order_key": [f"C{i:06d}" for i in range(ROWS)],
        "age": pd.array(rng.integers(18, 80, ROWS), dtype="Int64"),
        "income": rng.normal(3000, 700, ROWS).round(2),
        "city": pd.array(rng.choice(["Lyon", "Paris", "Nice", "Lille", "Brest"], ROWS), dtype="string"),
        "plan": pd.Categorical(rng.choice(["basic", "plus", "gold"], ROWS), categories=["basic", "plus", "gold"]),
        "member": pd.array(rng.random(ROWS) < 0.4, dtype="boolean"),
        "note": rng.choice(["ok", "late payment", "moved", "asked for discount"], ROWS).astype(object),
        "sex": rng.choice(["F", "M"], ROWS).astype(object),
    })
    frame.loc[rng.random(ROWS) < 0.06, "age"] = pd.NA
    frame.loc[rng.random(ROWS) < 0.05, "city"] = pd.NA
    frame.loc[rng.random(ROWS) < 0.04, "member"] = pd.NA
    score = (frame.income - 3000) / 700 + np.where(frame.plan == "gold", 0.7, 0)
    frame["churned"] = (score + rng.normal(0, 1.0, ROWS) > 0.4).astype(int)
    if leak:
        copied = frame.churned.to_numpy().copy()
        flipped = rng.random(ROWS) < 0.03
        copied[flipped] = 1 - copied[flipped]
        frame["refund_issued"] = copied
        frame["status_code"] = frame.churned * 5 + 2
        frame["title"] = np.where(frame.sex == "F", "Ms", "Mr")
        frame.loc[rng.random(ROWS) < 0.02, "title"] = "Dr"
    else:
        frame["refund_issued"] = (rng.random(ROWS) < 0.3).astype(int)
        frame["status_code"] = rng.choice([2, 7], ROWS)
        frame["title"] = rng.choice(["Ms", "Mr", "Dr"], ROWS, p=[0.49, 0.49, 0.02])
    return frame


@pytest.fixture(scope="module")
def project():
    return open_project("leakage independence")


@pytest.mark.parametrize("leak", [True, False])
def test_target_leakage_leaves_a_distinct_key_out_and_finds_the_label_copies(project, leak):
    frame = customers(leak).drop(columns=["sex", "title"])
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="churned")
    assert "order_key" in dataset.feature_names  # a text key is a feature, not an id
    snapshot = project.snapshots.create(name=f"target leak={leak}", dataset=dataset, model=None)
    _, issues, aggregates = snapshot.scan_target_leakage()
    assert set(issues.feature) == ({"refund_issued", "status_code"} if leak else set())
    tested = dict(zip(aggregates.measure.astype(str), aggregates.total_issues_tested))
    assert tested["cramersv"] == 7  # the key is measured and counted tested

    # The measured values and the independence tests behind them, as scipy has them.
    training = dataset.features_training
    target = np.asarray(dataset.target_training)
    for feature in ["order_key", "refund_issued", "status_code", "note"]:
        table = pd.crosstab(np.asarray(training[feature]), target)
        p_value = chi2_contingency(table.to_numpy(), correction=False).pvalue
        reported = feature in set(issues.feature)
        assert reported == (association(table.to_numpy()) > 0.9 and p_value < 0.05 / 9), feature
    key_table = pd.crosstab(np.asarray(training["order_key"]), target).to_numpy()
    assert association(key_table) == pytest.approx(1.0)
    assert chi2_contingency(key_table, correction=False).pvalue > 0.05


@pytest.mark.parametrize("leak", [True, False])
def test_demographic_leakage_leaves_a_distinct_key_out_and_finds_the_proxy(project, leak):
    frame = customers(leak).drop(columns=["refund_issued", "status_code"])
    dataset = BiasDatasetBuilder.dataset(features=frame, label="churned", bias_params=PARAMS)
    snapshot = project.snapshots.create(name=f"demographic leak={leak}", dataset=dataset, model=None,
                                        bias_params=PARAMS)
    _, issues, _ = snapshot.scan_demographic_leakage()
    assert set(issues.feature) == ({"title"} if leak else set())


def test_a_caller_interval_still_reads_the_key_as_within_chance(project):
    """The independence test is no bound of the user's: at any threshold a key is no leak, and
    the label copy is one."""
    frame = customers(True).drop(columns=["sex", "title"])
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="churned")
    snapshot = project.snapshots.create(name="low threshold", dataset=dataset, model=None)
    _, issues, _ = snapshot.scan_target_leakage(leakage_threshold=0.5)
    assert "order_key" not in set(issues.feature)
    assert {"refund_issued", "status_code"} <= set(issues.feature)


def spenders(leak, rows=1500, seed=4):
    """A regression table: spend is the target; a text key of a distinct value per row, a note of
    four texts and, leaking, a spend band written as text (a few rows in the wrong band)."""
    rng = np.random.default_rng(seed)
    spend = rng.gamma(4.0, 25.0, rows).round(2)
    bands = np.array(["low", "mid", "high"])[np.searchsorted(np.quantile(spend, [1 / 3, 2 / 3]), spend)]
    wrong = rng.random(rows) < 0.02
    bands[wrong] = rng.choice(["low", "mid", "high"], wrong.sum())
    return pd.DataFrame({
        "order_key": [f"K{i:05d}" for i in range(rows)],
        "visits": rng.poisson(3.0, rows),
        "note": rng.choice(["ok", "late", "moved", "asked"], rows).astype(object),
        "band": bands if leak else rng.permutation(bands),
        "spend": spend,
    })


@pytest.mark.parametrize("leak", [True, False])
def test_a_rank_biserial_of_a_key_is_within_chance_and_a_band_of_the_target_is_a_leak(project, leak):
    """The rank-biserial correlation takes the largest coefficient over every pair of categories:
    two categories of one row each are 1 or -1 apart, so a text key reaches 1 against any numeric
    target. Its Kruskal-Wallis test (scipy's) is about one half; the band's is far below the level."""
    from scipy.stats import kruskal

    dataset = SimpleDatasetBuilder.dataset(features=spenders(leak), label="spend")
    assert {"order_key", "note", "band"} <= set(dataset.categorical_features)
    snapshot = project.snapshots.create(name=f"rank leak={leak}", dataset=dataset, model=None)
    _, issues, aggregates = snapshot.scan_target_leakage()
    assert set(issues.feature) == ({"band"} if leak else set())
    tested = dict(zip(aggregates.measure.astype(str), aggregates.total_issues_tested))
    assert tested["rankbiserial"] == 3  # the key is measured and counted tested

    training = dataset.features_training
    target = np.asarray(dataset.target_training, dtype=float)
    for feature in ["order_key", "note", "band"]:
        values = np.asarray(training[feature])
        p_value = kruskal(*[target[values == value] for value in pd.unique(values)]).pvalue
        assert (feature in set(issues.feature)) == (p_value < 0.05 / 4 and feature == "band"), feature
    keys = np.asarray(training["order_key"])
    assert kruskal(*[target[keys == key] for key in keys]).pvalue > 0.05
