"""The operations that compare a snapshot with another one, or check it against a suite of
expectations, refuse what they cannot check before any scan is recorded, with a sentence that
says what was given; the data-changes scan leaves out a profile column the snapshot lacks."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

from project_records import rows


@pytest.fixture
def snapshots(library_file):
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"income": rng.normal(3000, 500, 800).round(2),
                          "plan": pd.Categorical(rng.choice(["basic", "gold"], 800)),
                          "age": pd.array(rng.integers(18, 80, 800), dtype="Int64"),
                          "churned": rng.integers(0, 2, 800)})
    frame.loc[rng.random(800) < 0.1, "age"] = pd.NA
    project = open_project("compared")

    def snapshot(name, table):
        return project.snapshots.create(name=name, dataset=SimpleDatasetBuilder.dataset(features=table, label="churned"),
                                        model=None)

    return snapshot("base", frame), snapshot("wider", frame.assign(region="north")), frame


def scans_stored(library_file):
    return len(rows(library_file, "scan"))


@pytest.mark.parametrize("operation, option", [("scan_fingerprints", "other"), ("scan_data_changes", "snapshot")])
@pytest.mark.parametrize("given, kind", [(3, "int"), (None, "NoneType"), ("base", "str")])
def test_a_compared_value_that_is_no_snapshot_is_refused_with_what_it_is(snapshots, library_file, operation, option,
                                                                         given, kind):
    base, _, _ = snapshots
    before = scans_stored(library_file)
    with pytest.raises(TypeError, match=f"^{operation} compares with another snapshot, but its option '{option}' is a "
                                        f"{kind}, which holds no dataset.$"):
        getattr(base, operation)(**{option: given})
    assert scans_stored(library_file) == before


@pytest.mark.parametrize("suite, unknown", [
    ([{"expect_column_values_to_not_be_null": {"column": "incme"}}], "column 'incme'"),
    ([{"expect_column_values_to_not_be_null": "agee"}], "column 'agee'"),
    ([{"expect_column_values_to_be_between": {"column": "age", "min_value": 0, "max_value": 99}},
      {"expect_compound_columns_to_be_unique": {"column_list": ["plan", "regio", "zone"]}}], "columns 'regio', 'zone'"),
])
def test_an_expectation_on_a_column_the_dataset_lacks_is_refused(snapshots, library_file, suite, unknown):
    base, _, _ = snapshots
    before = scans_stored(library_file)
    with pytest.raises(ValueError, match=f"^Unknown {unknown} in the expectations of scan_expectations; the columns "
                                         "that exist are: 'age', 'churned', 'income', 'plan'."):
        base.scan_expectations(json_suite=suite)
    assert scans_stored(library_file) == before


def test_the_expectations_of_present_columns_still_run_and_count_as_pandas_does(snapshots):
    base, _, frame = snapshots
    _, issues, aggregates = base.scan_expectations(json_suite=[
        {"expect_column_values_to_not_be_null": {"column": "age"}},
        {"expect_column_values_to_be_between": {"column": "income", "min_value": 2000, "max_value": 4000}}])
    found = dict(zip(aggregates["name"], aggregates["issues_found"]))
    assert found == {"expect_column_values_to_not_be_null": int(frame["age"].isna().sum()),
                     "expect_column_values_to_be_between": int((~frame["income"].between(2000, 4000)).sum())}
    assert len(issues) == sum(found.values())


def test_data_changes_leave_out_a_profile_column_the_snapshot_lacks_with_a_warning(snapshots, caplog):
    base, wider, _ = snapshots
    with caplog.at_level(logging.WARNING, logger="scan_data_changes"):
        _, _, aggregates = base.scan_data_changes(snapshot=wider)
    assert "The column 'region' of the other snapshot's profile is not in this snapshot's dataset" in caplog.text
    checked = set().union(*aggregates["features"])
    assert "region" not in checked and {"income", "plan", "age", "churned"} <= checked
