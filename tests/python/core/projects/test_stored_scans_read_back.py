"""A library file written by the package under pandas 2.3 (data/stored_scans.db, remade by
make_stored_scans.py) read under the running pandas: its scans read back as the same scans of
the same tables answer now, stored beside them in the same file."""

import os
import shutil
import warnings

import pytest

import stored_scans
from pellar_navlet.core.projects import open as open_project

STORED = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "data",
                      stored_scans.FILE_NAME)


@pytest.fixture
def stored_file(tmp_path):
    """The stored file copied where `library_file` opens it (the copy takes this version's migrations)."""
    shutil.copyfile(STORED, tmp_path / "library.db")


def test_scans_stored_under_pandas_2_3_read_back_as_the_running_pandas_answers_them(stored_file, library_file):
    kept = stored_scans.answers(
        open_project(stored_scans.PROJECT, create_if_missing=False).snapshots.get_by_name(stored_scans.SNAPSHOT))
    assert [(scan[0], scan[1]) for scan in kept] == [
        ("OUTLIER", "completed"), ("MISSING DATA", "completed"), ("DUPLICATE_ROWS", "completed"),
        ("DRIFT METRICS", "completed"), ("DATA ISSUES", "completed"), ("MISSING DATA", "completed"),
        ("DATA ISSUES", "completed"), ("MIXED_DATATYPES", "completed"), ("ACCURACY METRICS", "completed"),
        ("DRIFT METRICS RCA", "completed")]
    # The planted outlier, the copied row and the moved tenure are among what was stored.
    issues = {issue[0] for scan in kept for issue in scan[3]}
    assert {"zscore_above_threshold", "duplicate_row_issue", "feature_drift_above_threshold"} <= issues

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        snapshot = stored_scans.make_snapshot(open_project(stored_scans.PROJECT + " again"))
        stored_scans.run_scans(snapshot)
    assert stored_scans.answers(snapshot) == kept
