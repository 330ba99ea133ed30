"""Library utilities: correlations, biased groups, saved objects and sample data."""

import math
import os
import pickle

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core import utils
from pellar_navlet.core.datasets import utils as dataset_utils


def test_correlations_match_numpy_and_are_zero_when_undefined():
    assert utils.abscorrcoef((1, 2, 3), (3, 2, 1)) == 1.0
    assert utils.safecorrcoef((1, 2, 3), (3, 2, 1)) == -1.0
    rng = np.random.default_rng(3)
    x, y = rng.normal(size=50), rng.normal(size=50)
    assert utils.safecorrcoef(x, y) == np.corrcoef(x, y)[0, 1]
    for first, second in [((1, 1, 1), (1, 2, 3)), ((), ()), ((1, 2, 3), (5, 5, 5)), ((1, 2, np.nan), (1, 2, 3))]:
        assert utils.abscorrcoef(first, second) == 0.0
        assert utils.safecorrcoef(first, second) == 0.0


@pytest.mark.parametrize(
    ("groups", "cutoff", "flagged"),
    [
        ({"a": 5, "b": 3, "c": -1, "d": math.nan, "e": 4}, 0.5, ["a", "e"]),
        ({"a": 5, "b": 3}, 0.4, []),
        ({"a": 2, "b": 0, "c": 2, "d": -1}, 1, ["a", "c"]),
        ({"x": 1.0, "y": 3.0}, 2.5, ["y", "x"]),
    ],
)
def test_flag_biased_groups_takes_the_top_share_with_positive_values(groups, cutoff, flagged):
    assert utils.flag_biased_groups(groups, cutoff) == flagged


def test_saved_objects_round_trip_with_the_same_folder_and_name(tmp_path):
    utils.save_obj({"a": [1, 2]}, "thing", str(tmp_path))
    assert (tmp_path / "thing.pkl").exists()
    assert utils.load_obj("thing", str(tmp_path)) == {"a": [1, 2]}
    with open(tmp_path / "thing.pkl", "rb") as file:
        assert file.read(2) == b"\x80\x04"


def test_a_failing_serialisation_leaves_an_existing_file_whole(tmp_path):
    utils.save_obj([1], "thing", tmp_path)
    with pytest.raises((pickle.PicklingError, AttributeError, TypeError)):
        utils.save_obj(lambda: None, "thing", tmp_path)
    assert utils.load_obj("thing", tmp_path) == [1]
    assert os.listdir(tmp_path) == ["thing.pkl"]


def test_sample_data_is_found_in_the_core_package_and_pkl_wins_over_csv():
    folder = utils._get_sample_data_path()
    assert folder.parts[-2:] == ("core", "sample_data")
    assert utils._get_sample_data_path("db/migrations").parts[-3:] == ("core", "db", "migrations")
    loans = utils.load_sample("loans")
    assert isinstance(loans, pd.DataFrame)
    assert list(loans.columns) == ["age", "income", "region", "approved"]
    assert utils.load_sample("loans.csv").shape == loans.shape
    with pytest.raises(FileNotFoundError):
        utils.load_sample("no such sample")


def test_the_utilities_share_the_dataset_helpers():
    assert utils.split_dataset is dataset_utils.split_dataset
    assert utils.guess_cont_cat_col is dataset_utils.guess_cont_cat_col
