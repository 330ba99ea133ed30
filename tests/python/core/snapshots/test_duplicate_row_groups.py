"""The duplicate-row scan's groups against pandas' own group-by of the duplicate rows, on
ordinary tables: texts with missing cells (objects and pandas' strings), dates, nullable
integers and truth values with missing cells, categories (ordered, with unused categories),
mixed objects and floats."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import DatasetDuplicateRowScan


def ordinary_table(seed, n=600):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "text": pd.Series(rng.choice(["b", "a", "é", "B", None], n), dtype=object),
        "day": pd.to_datetime(rng.choice(["2021-03-01", "2020-01-01", None], n)),
        "stamp": pd.to_datetime(rng.choice(["2021-03-01 10:00", "2020-01-01 09:30"], n)).tz_localize("Europe/Paris"),
        "count": pd.array(rng.choice([3, 1, 2, None], n), dtype="Int64"),
        "grade": pd.Categorical(rng.choice(["low", "high", "mid"], n), categories=["low", "mid", "high", "none"],
                                ordered=True),
        "mixed": pd.Series(rng.choice([1, 1.0, True, "1", 0, None], n), dtype=object),
        "real": rng.choice([0.5, -0.0, 0.0, np.nan, 2.5], n),
        "name": pd.array(rng.choice(["x", "y", None], n), dtype="string"),
        "flag": pd.array(rng.choice([True, False, None], n), dtype="boolean"),
        "noise": rng.normal(size=n),
    })
    target = pd.Series(rng.integers(0, 2, n), name="label")
    return frame, target


def dataset_of(frame, target):
    categorical = ["text", "grade", "mixed", "count", "name", "flag"]
    continuous = [c for c in frame.columns if c not in categorical]
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                               categorical_features=categorical, continuous_features=continuous,
                               target_name=target.name, target_categorical=True, name="d")


def pandas_groups(frame, target, keys):
    """The groups as pandas finds them: the repeated rows complete in the compared columns,
    grouped over those columns in sorted order, the other columns' values counted."""
    work = pd.concat([frame, target], axis=1)
    repeated = work.duplicated(subset=sorted(set(keys)), keep=False) & work[keys].notna().all(axis=1)
    rows = work[repeated].reset_index(drop=True)
    rows["duplicate_record_id"] = range(len(rows))
    grouped = rows.groupby(keys, observed=True)
    counted = grouped.count()
    counted["duplicate_record_id"] = grouped.size()
    table = pd.concat([counted.index.to_frame(index=False),
                       counted.rename(columns={"duplicate_record_id": "duplicate_count"}).reset_index(drop=True)],
                      axis=1)
    return [(int(row.duplicate_count), str(row)) for row in table.itertuples(index=False)]


KEY_SETS = [
    ["text"],
    ["day", "text"],
    ["count", "grade"],
    ["grade"],
    ["mixed", "real"],
    ["real", "count", "day", "label"],
    ["text", "grade", "mixed"],
    ["name", "flag"],
    ["stamp", "grade"],
]


@pytest.mark.parametrize("seed", [0, 1])
@pytest.mark.parametrize("keys", KEY_SETS, ids="-".join)
def test_the_groups_are_the_groups_pandas_finds(make_snapshot, seed, keys):
    frame, target = ordinary_table(seed)
    snapshot = make_snapshot(dataset=dataset_of(frame, target))
    snapshot.name = "dups"
    result = DatasetDuplicateRowScan.execute(snapshot=snapshot, features=keys, issue_storage_limit=None)
    expected = pandas_groups(frame, target, keys)
    assert expected, "the table should repeat some rows"
    assert [(issue.value, issue.record) for issue in result.issues] == expected
    assert result.aggregate_issues[0].issues_found == len(expected)


def test_a_table_without_repeated_rows_has_no_groups(make_snapshot):
    frame = pd.DataFrame({"text": ["a", "b", None], "day": pd.to_datetime(["2020-01-01", None, "2020-01-02"])})
    snapshot = make_snapshot(dataset=dataset_of(frame.assign(grade=pd.Categorical(["low"] * 3), count=[1, 2, 3],
                                                             mixed=[1, 2, 3], real=[0.0, 1.0, 2.0], noise=0.0,
                                                             stamp=pd.Timestamp("2020-01-01", tz="UTC"), name=["a", "b", "c"], flag=[True, False, True]),
                                                pd.Series([0, 1, 0], name="label")))
    snapshot.name = "none"
    result = DatasetDuplicateRowScan.execute(snapshot=snapshot, features=["text", "day"])
    assert result.issues == [] and result.aggregate_issues[0].issues_found == 0
