"""The further keywords a snapshot manager's `create` hands on: the fields it sets itself are
refused as given twice, any other name but the snapshot's remaining fields is refused, and the
remaining fields reach the snapshot."""

import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshot_stage import SnapshotStage


@pytest.fixture
def project(library_file):
    return open_project("keywords")


@pytest.fixture
def dataset():
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]})
    return SimpleDatasetBuilder.dataset(features=frame, label="y")


SNAPSHOT_OPTIONS = ("; the options that exist are: 'bias_params', 'comparison_dataset', 'dataset', "
                    "'enable_significance_calculation', 'generate_data_profiles', 'model', 'name', 'pipeline_id', "
                    "'pipeline_run_id', 'significant_features', 'stage', 'status', 'store'.")
RECOMMENDER_OPTIONS = ("; the options that exist are: 'comparison_dataset', 'dataset', 'name', 'pipeline_id', "
                       "'pipeline_run_id', 'status', 'store'.")


@pytest.mark.parametrize(
    "manager, keyword, message",
    [
        ("snapshots", "id", "Snapshot() got multiple values for argument 'id'"),
        ("snapshots", "run_id", "Snapshot() got multiple values for argument 'run_id'"),
        ("snapshots", "colour", "create() got an unexpected keyword argument 'colour'" + SNAPSHOT_OPTIONS),
        ("recommender_snapshots", "project", "RecommenderSnapshot() got multiple values for argument 'project'"),
        ("recommender_snapshots", "stage", "create() got an unexpected keyword argument 'stage'" + RECOMMENDER_OPTIONS),
    ],
)
def test_a_keyword_create_sets_itself_or_the_snapshot_lacks_is_refused(project, manager, keyword, message):
    with pytest.raises(TypeError) as refused:
        extra = {"model": None} if manager == "snapshots" else {}
        getattr(project, manager).create(name="s", dataset=None, **extra, **{keyword: None})
    assert str(refused.value) == message


@pytest.mark.parametrize("manager, options", [
    ("embeddings_snapshots", "'comparison_dataset', 'dataset', 'name', 'pipeline_details', 'status'"),
    ("timeseries_snapshots", "'comparison_dataset', 'dataset', 'name', 'pipeline_details', 'status'"),
])
def test_a_misspelt_keyword_of_a_domain_manager_is_named_with_the_options(project, manager, options):
    with pytest.raises(TypeError) as refused:
        getattr(project, manager).create(nmae="s", dataset=None)
    assert str(refused.value) == f"create() got an unexpected keyword argument 'nmae'; the options that exist are: {options}."
    # The same manager still makes a snapshot from the names it takes.
    assert getattr(project, manager).create(name="s", dataset=None).name == "s"


def test_a_misspelt_option_is_named_before_the_option_it_leaves_out(project, dataset):
    # `datset=` leaves `dataset=` out: the refusal names the misspelling and what is accepted.
    with pytest.raises(TypeError) as refused:
        project.snapshots.create(name="s", datset=dataset, model=None)
    assert str(refused.value) == "create() got an unexpected keyword argument 'datset'" + SNAPSHOT_OPTIONS
    assert project.snapshots.get_all() == []


def test_the_remaining_fields_reach_the_snapshot(project, dataset):
    made = project.snapshots.create(name="s", dataset=dataset, model=None, stage=SnapshotStage.PRODUCTION,
                                    significant_features=["a"])
    assert (made.stage, made.significant_features) == (SnapshotStage.PRODUCTION, ["a"])
    recommender = project.recommender_snapshots.create(name="r", dataset=None, status=None)
    assert recommender.name == "r"
