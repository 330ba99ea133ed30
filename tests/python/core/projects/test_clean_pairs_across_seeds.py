"""Two independent samples of one generator are a clean pair: the category scan finds no
category that only one of them holds beyond chance, for columns of every ordinary kind (texts with missing
cells, dates, integers with gaps, nullable integers and truth values, pandas categories,
few-valued floats and counts, skewed amounts, near-unique ids). The seeds are those whose
pairs showed a fault: a count column's few high values (a Poisson count read as categories)
that only one sample held by chance were reported as unknown or missing categories. The
same generator with a new category on a twentieth of the comparison's rows, a category the
comparison lacks and a typo'd word on three rows still names each."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder

from project_records import snapshots_made_once

WORDS = ["alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta", "iota", "kappa"]
SHARES = np.array([30, 20, 15, 10, 8, 6, 5, 3, 2, 1], float) / 100


def table(rows, seed):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "word": rng.choice(WORDS, rows, p=SHARES).astype(object),
        "day": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 1000, rows), unit="D"),
        "gapped": rng.choice([0, 7, 14, 35, 70, 700], rows, p=[.4, .3, .15, .1, .04, .01]).astype("int64"),
        "nint": pd.array(rng.poisson(4, rows), dtype="Int64"),
        "flag": pd.array(rng.random(rows) < 0.3, dtype="boolean"),
        "plan": pd.Categorical(rng.choice(["basic", "gold", "plus"], rows, p=[.6, .3, .1])),
        "pfloat": rng.poisson(3, rows).astype(float),
        "count": rng.poisson(6, rows),
        "spend": rng.lognormal(3, 1.2, rows).round(2),
        "ident": rng.choice(rows * 50, rows, replace=False),
        "score": rng.normal(0, 1, rows).round(3),
    })
    frame.loc[rng.random(rows) < 0.05, "nint"] = pd.NA
    frame.loc[rng.random(rows) < 0.05, "flag"] = pd.NA
    frame.loc[rng.random(rows) < 0.03, "word"] = None
    logit = 0.8 * frame.score + 0.3 * (frame.plan == "gold") - 0.2
    frame["label"] = (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)
    return frame


def planted(frame, seed):
    rng = np.random.default_rng(seed + 1000)
    changed = frame.copy()
    new = rng.random(len(changed)) < 0.05
    changed.loc[new, "word"] = "omega"
    changed["plan"] = changed["plan"].astype(object).replace("plus", "basic").astype("category")
    changed.loc[changed.index[[3, 300, 3000]], "word"] = "gama"
    return changed


def make(project, rows, seed, plant):
    base, comparison = table(rows, 2 * seed), table(rows, 2 * seed + 1)
    if plant:
        comparison = planted(comparison, seed)
    name = f"{rows} {seed} {'planted' if plant else 'clean'}"
    return project.snapshots.create(
        name=name, model=None, dataset=SimpleDatasetBuilder.dataset(features=base, label="label", name="base"),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=comparison, label="label", name="comparison"))


@pytest.fixture(scope="module")
def snapshots(tmp_path_factory):
    with snapshots_made_once(tmp_path_factory.mktemp("library"), "clean pairs", make) as of:
        yield of


def issues_of(snapshot, operation):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, issues, _ = getattr(snapshot, operation)()
    return issues


def found(issues):
    return sorted(zip(issues["name"], issues["feature"].astype(str), issues["value"].astype(str)))


# Seeds of 20,000 rows whose pairs showed the fault: the high values of the count columns
# that one sample alone held by chance were reported as unknown or missing categories (every
# seed of 31 was).
FAULTY = [(20_000, 0), (20_000, 6), (20_000, 17), (20_000, 22)]


@pytest.mark.parametrize("rows, seed", FAULTY)
def test_a_clean_pair_has_no_category_finding(snapshots, rows, seed):
    assert found(issues_of(snapshots(rows, seed, False), "unknown_missing_categories_scan")) == []


@pytest.mark.parametrize("rows, seed", [(20_000, 0)])
def test_a_new_word_a_plan_gone_and_a_typo_are_still_named(snapshots, rows, seed):
    issues = issues_of(snapshots(rows, seed, True), "unknown_missing_categories_scan")
    assert found(issues) == [("Missing Category", "plan", "plus"), ("Unknown Category", "word", "gama"),
                             ("Unknown Category", "word", "omega")]
