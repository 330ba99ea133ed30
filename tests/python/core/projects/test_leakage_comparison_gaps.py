"""The comparison leakage scan over ordinary tables with empty cells (texts, dates, nullable
integers, categories, floats): each feature is measured on the rows where it and the target
both hold a value, so a copy of the target with 5% empty cells in the base dataset, and not in
the comparison dataset, is reported with the value scipy gives on those rows."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.measures import Measure
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.pipeline_steps import TargetCustomMetricLeakageStep
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.store import Store

ROWS = 3000
CATEGORICAL = ["city", "plan"]


def with_gaps(values, rng, share, empty):
    """`values` (a Series) with `share` of its cells set to `empty`."""
    values = values.copy()
    values[rng.choice(len(values), int(len(values) * share), replace=False)] = empty
    return values


def spend_table(planted, seed):
    """Customers' spend (the target) beside texts, a category, dates, a nullable integer and
    floats with gaps; planted: `spend_copy` copies the spend, else it is noise."""
    rng = np.random.default_rng(seed)
    spend = pd.Series(rng.normal(500, 100, ROWS)).round(2)
    days = pd.date_range("2024-01-01", periods=300, freq="D")
    copy = spend * 2 + rng.normal(0, 1, ROWS) if planted else pd.Series(rng.normal(1000, 200, ROWS))
    return pd.DataFrame({
        "city": with_gaps(pd.Series(rng.choice(["north", "south", "east"], ROWS), dtype=object), rng, 0.05, None),
        "plan": pd.Categorical(with_gaps(pd.Series(rng.choice(["basic", "plus", "pro"], ROWS)), rng, 0.05, None)),
        "joined": with_gaps(pd.Series(days[rng.integers(0, 300, ROWS)]), rng, 0.05, pd.NaT),
        "visits": with_gaps(pd.Series(pd.array(rng.integers(0, 30, ROWS), dtype="Int64")), rng, 0.05, pd.NA),
        "spend_copy": with_gaps(copy, rng, 0.05, np.nan),
        "spend": spend,
    })


def dataset_of(frame):
    return SimpleDatasetBuilder.dataset(features=frame, label="spend", cat_col=CATEGORICAL)


def compared(base, comparison, name):
    snapshot = open_project("comparison gaps").snapshots.create(
        name=name, dataset=dataset_of(base), comparison_dataset=dataset_of(comparison), model=None)
    return snapshot.dataset, snapshot.scan_target_leakage_comparison()


class TestComparisonLeakageWithGaps:
    def test_a_copy_with_gaps_only_in_the_base_is_reported_with_scipys_value(self, library_file):
        dataset, (_, issues, aggregates) = compared(spend_table(True, 0), spend_table(False, 1), "planted")
        assert list(issues.feature) == ["spend_copy"] and list(issues.measure) == ["pearsons"]
        pairs = pd.concat([dataset.feature_training("spend_copy").reset_index(drop=True),
                           dataset.target_training.reset_index(drop=True)], axis=1).dropna()
        expected = stats.pearsonr(pairs.iloc[:, 0], pairs.iloc[:, 1])[0]
        assert issues.measure_value[0] == pytest.approx(expected, rel=1e-9)
        assert list(aggregates.issues_found) == [1]

    @pytest.mark.parametrize("base, comparison", [(False, False), (True, True)], ids=["clean", "leaks in both"])
    def test_nothing_is_reported_unless_only_the_base_leaks(self, library_file, base, comparison):
        _, (_, issues, aggregates) = compared(spend_table(base, 2), spend_table(comparison, 3), f"{base} {comparison}")
        assert len(issues) == 0 and aggregates.issues_found.sum() == 0

    def test_the_same_seed_gives_the_same_result(self, library_file):
        values = [list(compared(spend_table(True, 4), spend_table(False, 5), f"again {k}")[1][1].measure_value)
                  for k in range(2)]
        assert values[0] == values[1] and len(values[0]) == 1


@pytest.mark.parametrize("planted, flagged", [(True, {"spend_copy"}), (False, set())])
def test_a_users_measure_on_the_step_receives_the_complete_pairs(planted, flagged):
    given = []

    def mine(x, y):
        x, y = pd.Series(x, dtype=float), pd.Series(y, dtype=float)
        given.append(bool(x.isna().any() or y.isna().any()))
        return Measure(name="mine", value=float(np.corrcoef(x, y)[0][1]))

    dataset = dataset_of(spend_table(planted, 6))
    store = Store()
    store.dataset = dataset
    store.segment_masks = {"all": np.ones(len(dataset.target_training), dtype=bool)}
    step = TargetCustomMetricLeakageStep(cont_cont_measure=mine, issue_threshold=0.9, group_threshold=100)
    pipeline = Pipeline(steps=[step], store=store)
    pipeline.run()
    # Called for the date's instants, the nullable integer and the floats, never with a gap.
    assert given == [False] * 3
    assert {issue.feature for issue in pipeline.issues} == flagged
