"""A segment's rule names exactly the rows its numbers were counted on, over columns with gaps
of every kind: a comparison with a missing cell is not true ("!=" neither, nor its negation),
as SQL reads it. Each rule is read three ways and compared: the dataset's `get_eval`, a real
SQLite table's WHERE, and, over numbers and truth values, pandas over the frame in its
nullable dtypes (an unknown <NA> not selected); the drift search's segment masks are compared
with all three."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from sql_reading import nullable_selected, sql_selected

ROWS = 1500


def region(kind, rng, n):
    """A column of `kind` whose value "hot" marks about a third of the rows, every ninth cell missing."""
    hot = rng.random(n) < 0.35
    columns = {
        "boolean": lambda: pd.array(hot, dtype="boolean"),
        "Int64": lambda: pd.array(np.where(hot, 2, rng.integers(0, 2, n)), dtype="Int64"),
        "float": lambda: np.where(hot, 9.0, rng.normal(0, 1, n)),
        "category": lambda: pd.Categorical(np.where(hot, "c", rng.choice(["a", "b"], n))),
        "object": lambda: np.where(hot, "c", rng.choice(["a", "b"], n)).astype(object),
        "string": lambda: pd.array(np.where(hot, "c", rng.choice(["a", "b"], n)), dtype="string"),
    }
    column = pd.Series(columns[kind]())
    column[column.index[::9]] = np.nan if kind == "float" else None
    return column, hot & column.notna().to_numpy()


HOT = {"boolean": "True", "Int64": "2", "float": "9.0", "category": "'c'", "object": "'c'", "string": "'c'"}
KINDS = list(HOT)


def table(kind, seed, planted):
    rng = np.random.default_rng(seed)
    where, hot = region(kind, rng, ROWS)
    spend = rng.normal(50, 10, ROWS) + (np.where(hot, 25, 0) if planted else 0)
    return pd.DataFrame({"where": where, "spend": spend, "other": rng.normal(0, 1, ROWS),
                         "label": (rng.random(ROWS) < 0.4).astype(int)})


def readings(dataset, frame, rule):
    """The rows `rule` selects by the dataset, by SQLite and, over numbers and truth values, by
    pandas' nullable reading (its comparisons of texts answer True to "!=" beside a missing text)."""
    ours, sql = dataset.get_eval(DatasetSegment.ALL, rule).tolist(), sql_selected(frame, rule)
    if any(frame[name].dtype.kind not in "biuf" for name in frame):
        return ours, sql, sql
    return ours, sql, nullable_selected(frame, rule)


@pytest.mark.parametrize("kind", KINDS)
def test_every_reading_of_a_rule_leaves_out_the_missing_cells(kind):
    frame = table(kind, 0, False).drop(columns="label")
    dataset = SimplePandasDataset(x_train=frame, feature_names=["where", "spend", "other"],
                                  categorical_features=["where"], continuous_features=["spend", "other"])
    hot, present = HOT[kind], frame["where"].notna().to_numpy()
    for rule in [f"`where` == {hot}", f"`where` != {hot}", f"not `where` == {hot}", f"not `where` != {hot}",
                 f"`where` != {hot} and `spend` > 50", f"`where` != {hot} or `spend` > 60"]:
        ours, sql, pandas_reading = readings(dataset, frame, rule)
        assert ours == sql == pandas_reading, rule
        if " or " not in rule:
            assert not np.asarray(ours)[~present].any(), rule
        assert dataset.filter_count(rule, DatasetSegment.TRAINING) == sum(sql), rule


@pytest.mark.parametrize("kind", ["boolean", "float"])
def test_the_drift_search_masks_are_the_rows_its_rules_name(kind, library_file):
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.projects import open as open_project

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        base, comparison = (SimpleDatasetBuilder.dataset(features=table(kind, seed, seed == 1), label="label")
                            for seed in (0, 1))
        snapshot = open_project("rules over gaps").snapshots.create(
            name=kind, dataset=base, comparison_dataset=comparison, model=None)
        segments, issues, _ = snapshot.scan_drift_metrics_rca()
    whole = base.to_dataframe()
    rules = [(rule, mask) for rule, mask in zip(segments["raw_business_rule"], segments["mask"])
             if rule not in ("", "all")]
    assert any("`where`" in rule for rule, _ in rules) and not issues.empty
    for rule, mask in rules:
        mask = np.asarray(mask, dtype=bool).tolist()
        ours, sql, pandas_reading = readings(base, whole, rule)
        assert mask == ours == sql == pandas_reading, rule
