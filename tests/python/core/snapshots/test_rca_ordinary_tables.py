"""The root-cause drift searches on an ordinary table (a few gaps, text columns, a yes/no
label, a signup date) with their defaults: a clean pair finds nothing; a planted shift of a
date range, of a text column's categories and of the label are found, with date conditions
that read as dates and select the rows they name; every tree grown is logged."""

import logging
import re

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarConceptDriftDecisionTree, PellarDriftDecisionTreePandas
from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.measures.drift_measures import jensen_shannon, psi
from pellar_navlet.core.projects import open as open_project


ROWS = 4000
START = pd.Timestamp("2023-01-01")
CUT = pd.Timestamp("2023-09-01")
GROWN = re.compile(r"^The tree of (\w+) for (\w+) (above|below) the threshold grown in ")
DATE_CLAUSE = re.compile(r"`signup` (<=|>) \"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d+)?(?:[+-]\d\d:\d\d)?)\"")


def churn(seed, plant=None, dates_held="datetime64"):
    """A churn table; `plant` shifts, in this table only: "dates" the signups of the east
    region by four months, "texts" the region mix of the late signups, "label" the churn
    of the pro plan."""
    rng = np.random.default_rng(seed)
    region = rng.choice(["east", "west", "north", "south"], ROWS)
    plan = rng.choice(["basic", "plus", "pro"], ROWS, p=[0.5, 0.3, 0.2])
    days = rng.integers(0, 365, ROWS)
    signup = START + pd.to_timedelta(days, unit="D")
    if plant == "dates":
        east = region == "east"
        signup = pd.DatetimeIndex(np.where(east, signup + pd.Timedelta(days=120), signup))
    if plant == "texts":
        late = signup > CUT
        region = np.where(late & (rng.random(ROWS) < 0.7), "east", region)
    churned = rng.random(ROWS) < 0.3
    if plant == "label":
        churned = np.where(plan == "pro", rng.random(ROWS) < 0.8, churned)
    frame = pd.DataFrame({"region": region, "plan": plan, "age": rng.integers(18, 80, ROWS),
                          "income": rng.normal(50, 10, ROWS), "signup": pd.Series(signup),
                          "churned": np.where(churned, "yes", "no")})
    for column in ("region", "income"):
        frame.loc[rng.random(ROWS) < 0.01, column] = None
    if dates_held == "Python dates":
        # As a database driver hands a date column over: datetime.date objects.
        frame["signup"] = pd.Series(frame["signup"].dt.date.to_numpy(), dtype=object)
    return frame


def snapshot_of(plant, name, dates_held="datetime64"):
    base = SimpleDatasetBuilder.dataset(features=churn(3, None, dates_held), label="churned", name="reference")
    current = SimpleDatasetBuilder.dataset(features=churn(4, plant, dates_held), label="churned", name="current")
    return open_project("churn").snapshots.create(name=name, dataset=base, comparison_dataset=current, model=None)


def grown_lines(caplog):
    return [m for m in (r.getMessage() for r in caplog.records if r.levelno == logging.INFO) if GROWN.match(m)]


def selects_its_rows(dataset, rule):
    """Whether the dataset reads the date conditions of `rule` as the dates they show."""
    values = dataset.get_segment_data(name="signup", dataset_segment=DatasetSegment.ALL, mask="")
    values = pd.to_datetime(values)  # Python dates as the instants they name
    chosen = pd.Series(True, index=values.index)
    for symbol, text in DATE_CLAUSE.findall(rule):
        chosen &= (values <= pd.Timestamp(text)) if symbol == "<=" else (values > pd.Timestamp(text))
    date_only = " and ".join(c for c in re.split(r" and ", rule) if c.startswith("`signup`"))
    return (np.asarray(dataset.get_eval(DatasetSegment.ALL, date_only), dtype=bool) == chosen.to_numpy()).all()


CASES = [
    # plant, scan, features that must have issues (None: no issue at all)
    ("clean", "scan_drift_metrics_rca", None),
    ("clean", "scan_target_drift_metrics_rca", None),
    ("clean", "scan_concept_drift_metrics_rca", None),
    ("dates", "scan_drift_metrics_rca", {"signup"}),
    ("texts", "scan_drift_metrics_rca", {"region"}),
    ("label", "scan_target_drift_metrics_rca", {"churned"}),
]


@pytest.mark.parametrize("dates_held", ["datetime64", "Python dates"])
@pytest.mark.parametrize("plant, scan, found", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_the_root_cause_searches_on_an_ordinary_table(library_file, caplog, plant, scan, found, dates_held):
    snapshot = snapshot_of(None if plant == "clean" else plant, f"{plant} {scan}", dates_held)
    with caplog.at_level(logging.INFO):
        segments, issues, _ = getattr(snapshot, scan)()
    grown = grown_lines(caplog)
    target = scan == "scan_target_drift_metrics_rca"
    # A tree per feature, measure and side; a text is not searched with a measure of numbers.
    searched = {(m[1], m[2]) for m in map(GROWN.match, grown)}
    texts = {"churned"} if target else {"region", "plan"}
    assert searched and not {(f, "kolmogorov_smirnov") for f in texts} & searched
    assert {f for f, _ in searched} == ({"churned"} if target else {"region", "plan", "age", "income", "signup"})
    if found is None:
        assert issues.empty
        return
    assert found <= set(issues["feature"])
    rules = dict(zip(segments["name"], segments["business_rule"]))
    for rule in (rules[segment] for segment in issues["segment"]):
        # A date is cut into ranges written as dates, never one segment per day.
        assert "`signup` ==" not in rule and "`signup` !=" not in rule, rule
        if "`signup`" in rule:
            assert DATE_CLAUSE.search(rule), rule
            assert selects_its_rows(snapshot.dataset, rule), rule
    if plant == "texts":
        # The late signups' region mix changed: the search cuts the date there.
        late = [rules[s] for s, f in zip(issues["segment"], issues["feature"]) if f == "region" and "`signup` >" in rules[s]]
        assert late
        assert all(pd.Timestamp(DATE_CLAUSE.findall(rule)[-1][1]) >= CUT - pd.Timedelta(days=20) for rule in late)


def frames(plant):
    return churn(3).drop(columns="churned"), churn(4, plant).drop(columns="churned")


class GenericDriftTree(PellarDriftDecisionTreePandas):
    """The same tree with its split hook replaced by itself: the generic path."""

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


def summary(tree):
    nodes = [(n.segment_name, n.number_of_samples, n.depth, repr(n.score), list(n.child_indices)) for n in tree.nodes]
    return nodes, list(tree.get_segments())


@pytest.mark.parametrize("measure", [psi, jensen_shannon])
@pytest.mark.parametrize("score", ["region", "plan"])
def test_a_text_score_feature_sweeps_natively_to_the_generic_tree(measure, score):
    base, comparison = frames("texts")
    settings = dict(x=base, y=comparison, score_feature=score, measure=measure, is_categorical=True,
                    categorical=["region", "plan", "signup"], continuous=["age", "income"], min_samples=80,
                    threshold=0.05, maximize=True, max_depth=3, find_most_granular=True)
    native = PellarDriftDecisionTreePandas(**settings)
    generic = GenericDriftTree(**settings)
    native.build_decision_tree()
    generic.build_decision_tree()
    assert native._native_path
    assert summary(native) == summary(generic)
    assert len(native.nodes) > 3


@pytest.mark.parametrize("zone", [None, "Europe/Berlin"])
def test_the_frame_trees_cut_a_date_into_ranges_that_read_as_dates(zone):
    base, comparison = frames("texts")
    if zone is not None:
        # Date-times at any second, in a zone with summer time: the texts carry its offsets.
        for frame in (base, comparison):
            seconds = pd.to_timedelta(np.arange(len(frame)) * 7919 % 86400, unit="s")
            frame["signup"] = (frame["signup"] + seconds).dt.tz_localize("UTC").dt.tz_convert(zone)
    tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="region", measure=psi, is_categorical=True,
                                         categorical=["region", "plan", "signup"], continuous=["age", "income"],
                                         min_samples=200, threshold=0.05, max_depth=2, find_most_granular=True,
                                         split_on_features=["signup"])
    tree.build_decision_tree()
    # The date listed among the categories is cut at thresholds all the same.
    assert not tree.is_categorical("signup") and tree.is_continuous("signup")
    dated = [node.segment_name for node in tree.nodes[1:]]
    assert dated and all(DATE_CLAUSE.fullmatch(clause) for name in dated for clause in name.split(" and "))
    if zone is not None:
        assert {text[-6:] for name in dated for _, text in DATE_CLAUSE.findall(name)} <= {"+01:00", "+02:00"}
    for node in tree.nodes[1:]:
        bound = base.signup.notna()
        for symbol, text in DATE_CLAUSE.findall(node.segment_name):
            bound &= (base.signup <= pd.Timestamp(text)) if symbol == "<=" else (base.signup > pd.Timestamp(text))
        assert node.number_of_samples == int(bound.sum()), node.segment_name
    # The concept-drift tree cuts it the same way.
    concept = PellarConceptDriftDecisionTree(x=churn(3), y=churn(4, "texts"), score_feature="region",
                                             target_feature="churned", categorical=["region", "plan", "signup", "churned"],
                                             continuous=["age", "income"], min_samples=400, max_depth=1,
                                             split_on_features=["signup"], find_most_granular=True)
    concept.build_decision_tree()
    assert len(concept.nodes) == 3
    assert all(DATE_CLAUSE.fullmatch(node.segment_name) for node in concept.nodes[1:])
