"""Two independent samples of one generator are a clean pair: the category scan finds no
category that only one of them holds beyond chance, for columns of every ordinary kind (texts with missing
cells, dates, integers with gaps, nullable integers and truth values, pandas categories,
few-valued floats and counts, skewed amounts, near-unique ids). The seeds are those whose
pairs showed a fault: a count column's few high values (a Poisson count read as categories)
that only one sample held by chance were reported as unknown or missing categories. The
same generator with a new category on a twentieth of the comparison's rows, a category the
comparison lacks and a typo'd word on three rows still names each. A count with about twenty
values is codes on one sample and numbers on the other: both are compared by the base's kind."""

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


def new_count(frame, seed):
    """A count value the base never holds, on a twentieth of the rows."""
    rng = np.random.default_rng(seed + 2000)
    changed = frame.copy()
    changed.loc[rng.random(len(changed)) < 0.05, "count"] = 40
    return changed


PLANTS = {"clean": lambda frame, seed: frame, "planted": planted, "new count": new_count}


def make(project, rows, seed, plant, base_categorical=None):
    base, comparison = table(rows, 2 * seed), table(rows, 2 * seed + 1)
    comparison = PLANTS[plant](comparison, seed)
    name = f"{rows} {seed} {plant} {base_categorical}"
    kinds = {} if base_categorical is None else {"cat_col": list(base_categorical)}
    return project.snapshots.create(
        name=name, model=None,
        dataset=SimpleDatasetBuilder.dataset(features=base, label="label", name="base", **kinds),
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
    # Each value as its text (a missing category's None as "None": pandas 3's `astype(str)` keeps it missing).
    return sorted(zip(issues["name"], issues["feature"].astype(str), issues["value"].map(str)))


# Seeds of 20,000 rows whose pairs showed the fault: the high values of the count columns
# that one sample alone held by chance were reported as unknown or missing categories (every
# seed of 31 was), and by the categorical-data scan, which the snapshot ran with its flags
# given, so that the chance test of its default bound was left out (seeds 6, 17, 18 and 22).
# Seeds 18 and 22 hold the count as codes in the base and as numbers in the comparison.
FAULTY = [(20_000, 0), (20_000, 6), (20_000, 17), (20_000, 18), (20_000, 22)]
CATEGORY_SCANS = ["unknown_missing_categories_scan", "scan_categorical_data_metrics", "scan_data_issues"]


@pytest.mark.parametrize("operation", CATEGORY_SCANS)
@pytest.mark.parametrize("rows, seed", FAULTY)
def test_a_clean_pair_has_no_category_finding(snapshots, rows, seed, operation):
    assert found(issues_of(snapshots(rows, seed, "clean"), operation)) == []


@pytest.mark.parametrize("rows, seed", [(20_000, 0)])
def test_a_new_word_a_plan_gone_and_a_typo_are_still_named(snapshots, rows, seed):
    issues = issues_of(snapshots(rows, seed, "planted"), "unknown_missing_categories_scan")
    assert found(issues) == [("Missing Category", "plan", "plus"), ("Unknown Category", "word", "gama"),
                             ("Unknown Category", "word", "omega")]
    assert found(issues_of(snapshots(rows, seed, "planted"), "scan_categorical_data_metrics")) == [
        ("missing_categories_above_threshold", "word", "None")]


# A new count value on a twentieth of the comparison's rows makes the comparison's count
# numbers (twenty values) where the base's are codes (seed 6: eighteen values); at seed 7
# the base's twenty values are numbers and the comparison's codes, unless the base names the count
# categorical.
NAMED = ("word", "plan", "flag", "count")


@pytest.mark.parametrize("seed, base_categorical, expected", [
    (6, None, {"unknown_missing_categories_scan": [("Unknown Category", "count", "40")],
               "scan_data_issues": [("unrecognized_category", "count", "40")]}),
    (7, None, {"unknown_missing_categories_scan": [],
               "scan_data_issues": [("feature_value_above_maximum", "count", "40")]}),
    (7, NAMED, {"unknown_missing_categories_scan": [("Unknown Category", "count", "40")],
                "scan_data_issues": [("unrecognized_category", "count", "40")]}),
])
def test_a_new_count_value_is_found_by_the_base_kind_of_the_count(snapshots, seed, base_categorical, expected):
    snapshot = snapshots(20_000, seed, "new count", base_categorical)
    kinds = ["count" in dataset.categorical_features for dataset in (snapshot.dataset, snapshot.comparison_dataset)]
    assert kinds == [seed == 6 or base_categorical is not None, seed == 7]
    for operation, findings in expected.items():
        assert found(issues_of(snapshot, operation)) == findings, operation
