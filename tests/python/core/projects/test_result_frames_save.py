"""The result frames of the data-issue scan of a table alone save to parquet and read back as
they were: a duplicate row's values, which mix numbers with texts, are held as texts."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project


@pytest.fixture
def table_with_duplicates():
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"amount": rng.normal(size=60).round(3), "plan": rng.choice(["basic", "gold"], 60),
                          "churned": rng.integers(0, 2, 60)})
    return pd.concat([frame, frame.iloc[:3]], ignore_index=True)


def test_the_issues_of_a_table_alone_save_to_parquet_and_read_back(library_file, tmp_path, table_with_duplicates):
    snapshot = open_project("saved", create_if_missing=True).snapshots.create(
        name="alone", model=None,
        dataset=SimpleDatasetBuilder.dataset(features=table_with_duplicates, label="churned",
                                             register_creation=False))
    frames = snapshot.scan_data_issues()
    segments, issues, aggregates = frames
    duplicates = issues[issues["name"] == "duplicate_record"]
    assert len(duplicates) == 6
    row = table_with_duplicates.iloc[0]
    assert (str(row["amount"]), row["plan"]) in set(duplicates["value"])
    for name, frame in zip(("segments", "issues", "aggregates"), frames):
        path = tmp_path / f"{name}.parquet"
        frame.to_parquet(path)
        back = pd.read_parquet(path)
        assert list(back.columns) == list(frame.columns) and len(back) == len(frame)
    back = pd.read_parquet(tmp_path / "issues.parquet")
    assert [list(value) for value in back["value"]] == [list(value) for value in issues["value"]]
