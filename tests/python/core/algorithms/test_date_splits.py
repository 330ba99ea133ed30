"""Date and datetime features in the root-cause drift trees: cut at thresholds over their
instants (ranges, never one segment per day), with conditions the dataset reads back."""

import re

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset
from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder


ROWS = 6000
START = pd.Timestamp("2023-01-01")
CUT = pd.Timestamp("2023-09-01")
CLAUSE = re.compile(r"`(\w+)` (<=|>|==|!=) (?:'([^']*)'|\"([^\"]*)\"|(\S+))")


def signups(rng, tz, missing):
    days = pd.Series(START + pd.to_timedelta(rng.integers(0, 365, ROWS), unit="D"))
    if tz is not None:
        # Date-times at any second of the day, in the zone.
        days = (days + pd.to_timedelta(rng.integers(0, 86400, ROWS), unit="s")).dt.tz_localize("UTC").dt.tz_convert(tz)
    if missing:
        days[rng.random(ROWS) < missing] = pd.NaT
    return days


def pair(shift, tz=None, missing=0.0, seed=0):
    """A reference and a current dataset; in the current one the income of signups after
    `CUT` is raised by `shift`."""
    rng = np.random.default_rng(seed)

    def dataset(raised, name):
        signup = signups(rng, tz, missing)
        income = rng.normal(50, 10, ROWS)
        late = (signup > (CUT if tz is None else CUT.tz_localize(tz))).to_numpy()
        income[late] += raised
        frame = pd.DataFrame({"signup": signup, "income": income, "y": rng.integers(0, 2, ROWS)})
        return SimpleDatasetBuilder.dataset(features=frame, label="y", name=name)

    return dataset(0.0, "reference"), dataset(shift, "current")


def clauses(rule):
    return [(m[0], m[1], next((v for v in m[2:] if v), "")) for m in CLAUSE.findall(rule)]


def rows_of(dataset, rule):
    """The rows a rule selects, worked out in pandas from its clauses."""
    frame = dataset.get_segment_data(name="signup", dataset_segment=DatasetSegment.ALL, mask="").to_frame()
    frame["income"] = dataset.get_segment_data(name="income", dataset_segment=DatasetSegment.ALL, mask="")
    selected = pd.Series(True, index=frame.index)
    for column, symbol, text in clauses(rule):
        values = frame[column]
        bound = pd.Timestamp(text) if column == "signup" else float(text)
        selected &= (values <= bound) if symbol == "<=" else (values > bound)
    return selected.to_numpy()


def nanoseconds_at_most(dataset, text):
    values = dataset.get_segment_data(name="signup", dataset_segment=DatasetSegment.ALL, mask="")
    naive = values.dt.tz_convert(None) if values.dt.tz is not None else values
    bound = pd.Timestamp(text)
    bound = bound.tz_convert(None) if bound.tz is not None else bound
    numbers = naive.to_numpy("datetime64[ns]").view("int64")
    return int(((numbers <= bound.value) & naive.notna().to_numpy()).sum())


@pytest.mark.parametrize("tz, missing", [(None, 0.0), (None, 0.05), ("Europe/Berlin", 0.0)],
                         ids=["dates", "dates-with-NaT", "zoned-datetimes"])
def test_the_drift_tree_cuts_a_date_feature_into_ranges_its_conditions_select(tz, missing):
    base, comparison = pair(15.0, tz, missing)
    # The unnamed date column is a date feature, which the tree cuts at thresholds.
    assert "signup" in base.date_feature_names and not base.is_categorical_feature("signup")
    tree = PellarDriftDecisionTreeDataset(base, comparison, "income", min_samples=400, max_depth=2, threshold=2.0,
                                          find_most_granular=True)
    tree.build_decision_tree()
    dated = [node for node in tree.nodes[1:] if "`signup`" in node.x_mask]
    assert dated
    for node in dated:
        found = [c for c in clauses(node.x_mask) if c[0] == "signup"]
        assert found and {symbol for _, symbol, _ in found} <= {"<=", ">"}, node.x_mask
        for dataset in (base, comparison):
            chosen = np.asarray(dataset.get_eval(DatasetSegment.ALL, node.x_mask), dtype=bool)
            assert (chosen == rows_of(dataset, node.x_mask)).all(), node.x_mask
        assert node.number_of_samples == int(rows_of(base, node.x_mask).sum())
    # A first cut on the date selects as its nanoseconds do.
    first = next(node for node in dated if node.depth == 1 and clauses(node.x_mask)[0][1] == "<=")
    assert first.number_of_samples == nanoseconds_at_most(base, clauses(first.x_mask)[0][2])
    # The drifted segments are ranges of signups from about the planted day on.
    drifted = [rule for rule, s in tree.get_segments(simplify=False).items() if s.score is not None and s.score > 2.0]
    planted = CUT if tz is None else CUT.tz_localize(tz)
    assert drifted
    for rule in drifted:
        lower = [pd.Timestamp(text) for column, symbol, text in clauses(rule) if column == "signup" and symbol == ">"]
        assert lower and max(lower) >= planted - pd.Timedelta(days=10), rule


def test_a_simplified_date_segment_keeps_its_range():
    base, comparison = pair(15.0)
    tree = PellarDriftDecisionTreeDataset(base, comparison, "income", min_samples=400, max_depth=3, threshold=2.0,
                                          find_most_granular=True, split_on_features=["signup"])
    tree.build_decision_tree()
    rules = [rule for rule in tree.get_all_segments(simplify=True, include_segments_below_min=True) if rule != "all"]
    assert any(len(tree_rule.split(" and ")) == 3 for tree_rule in (n.x_mask for n in tree.nodes))
    for rule in rules:
        found = clauses(rule)
        assert found and all(c[0] == "signup" and c[1] in ("<=", ">") for c in found), rule
        assert len(found) <= 2
        # The simplified rule reads back as the same rows as the tree's own condition.
        chosen = np.asarray(base.get_eval(DatasetSegment.ALL, rule), dtype=bool)
        assert (chosen == rows_of(base, rule)).all()
