"""The missing and unknown category scan on columns drawn from a long list of codes (most
values seen once on each side): two samples of one list share few of their values, so the
categories only one side holds are what chance gives and nothing is reported; a new code on
a third of the rows, a code or a category one side lacks and a typo'd category of a short
list are still found, whether the column holds texts, pandas categories or integers. The
categorical-data scan's count of new categories is a finding only where the categories beyond
chance cross its bound too."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import CategoricalDataMetricsScan, MissingUnknownFeatureCategoryScan

ROWS = 100_000
LIST = 1_000_000
COLOURS = ["red", "green", "blue", "violet"]


def as_kind(codes, kind):
    if kind == "integers":
        return pd.Series(codes, dtype="int64")
    texts = pd.Series([f"id-{c}" for c in codes], dtype=object)
    return texts.astype("category") if kind == "categories" else texts


def side(rng, kind, colours_p=(0.4, 0.3, 0.2, 0.1)):
    return pd.DataFrame({"code": as_kind(rng.integers(0, LIST, ROWS), kind),
                         "colour": rng.choice(COLOURS, ROWS, p=list(colours_p))})


def dataset(frame):
    return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.zeros(len(frame), dtype=int), name="t"),
                               feature_names=list(frame.columns), categorical_features=list(frame.columns),
                               continuous_features=[], target_name="t", target_categorical=False, name="d")


def snapshot_of(make_snapshot, base, comparison):
    snapshot = make_snapshot(dataset=dataset(base), comparison_dataset=dataset(comparison))
    snapshot.name = "codes"
    return snapshot


def scanned(make_snapshot, base, comparison):
    result = MissingUnknownFeatureCategoryScan.execute(snapshot=snapshot_of(make_snapshot, base, comparison))
    return sorted((i.name, i.feature, str(i.value)) for i in result.issues)


def planted(kind, plant):
    rng = np.random.default_rng(7)
    base, comparison = side(rng, kind), side(rng, kind)
    new_code = as_kind([LIST + 5], kind)[0]
    rows = rng.random(ROWS) < 0.3
    if plant == "new code on 30% of the rows":
        comparison["code"] = comparison["code"].astype(object).where(~rows, new_code)
        return base, comparison, [("Unknown Category", "code", str(new_code))]
    if plant == "code on 30% of the base's rows":
        base["code"] = base["code"].astype(object).where(~rows, new_code)
        return base, comparison, [("Missing Category", "code", str(new_code))]
    if plant == "colour missing from the comparison":
        comparison["colour"] = comparison["colour"].replace("violet", "red")
        return base, comparison, [("Missing Category", "colour", "violet")]
    if plant == "typo'd colour on three rows":
        comparison.loc[[10, 500, 9000], "colour"] = "gren"
        return base, comparison, [("Unknown Category", "colour", "gren")]
    return base, comparison, []


KINDS = ["texts", "categories", "integers"]
PLANTS = ["none", "new code on 30% of the rows", "code on 30% of the base's rows",
          "colour missing from the comparison", "typo'd colour on three rows"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("plant", PLANTS)
def test_chance_on_a_long_list_of_codes_is_not_reported_and_every_plant_is_found(make_snapshot, kind, plant):
    base, comparison, expected = planted(kind, plant)
    # Kept as they are where a change made them objects.
    for frame in (base, comparison):
        if kind == "integers":
            frame["code"] = frame["code"].astype("int64") if frame["code"].map(type).eq(int).all() else frame["code"]
        elif kind == "categories":
            frame["code"] = frame["code"].astype("category")
    assert scanned(make_snapshot, base, comparison) == expected


def test_the_unseen_rows_of_clean_halves_are_what_the_singletons_expect():
    # The rule's premise on these very columns: the share of one side's rows whose code the
    # other side lacks is about the other side's share of codes seen once (Good-Turing).
    rng = np.random.default_rng(7)
    base, comparison = rng.integers(0, LIST, ROWS), rng.integers(0, LIST, ROWS)
    values, counts = np.unique(base, return_counts=True)
    expected = (counts == 1).sum() / ROWS
    unseen = (~np.isin(comparison, values)).mean()
    assert abs(unseen - expected) < 4 * np.sqrt(expected * (1 - expected) / ROWS)


def categorical_findings(make_snapshot, base, comparison, caplog):
    snapshot = snapshot_of(make_snapshot, base, comparison)
    with caplog.at_level("INFO"):
        result = CategoricalDataMetricsScan.execute(snapshot=snapshot, features=None)
    return sorted(i.feature for i in result.issues if i.name == "missing_categories_above_threshold")


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("plant, expected", [("none", []), ("two new codes", ["code"]),
                                             ("two typo'd colours", ["colour"])])
def test_the_count_of_new_categories_is_a_finding_only_beyond_chance(make_snapshot, caplog, kind, plant, expected):
    # The count crosses its bound (two or more new categories) on every long list of codes; it
    # is reported only where the categories beyond chance cross it too.
    rng = np.random.default_rng(11)
    base, comparison = side(rng, kind), side(rng, kind)
    if plant == "two new codes":
        codes = as_kind([LIST + 1, LIST + 2], kind)
        comparison["code"] = comparison["code"].astype(object).where(rng.random(ROWS) > 0.15, codes[0])
        comparison["code"] = comparison["code"].where(rng.random(ROWS) > 0.15, codes[1])
        comparison["code"] = comparison["code"].astype("int64" if kind == "integers" else
                                                       "category" if kind == "categories" else object)
    if plant == "two typo'd colours":
        comparison.loc[[3, 30], "colour"] = "gren"
        comparison.loc[[300, 3000], "colour"] = "bleu"
    assert categorical_findings(make_snapshot, base, comparison, caplog) == expected
    if plant == "none":
        assert any("'missing_categories' for code" in r.getMessage() and "within chance" in r.getMessage()
                   for r in caplog.records)
