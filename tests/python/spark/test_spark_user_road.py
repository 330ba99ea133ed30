"""The user road (user_road.py) through Spark frames made by `createDataFrame` of the pandas frame:
both backends guess the same kinds, the planted pair names each plant, the Spark scan answers the
pandas scan's issues and counts, two runs answer the same, and a second process reads the stored
issues of the Spark snapshot back from the library file as they were answered."""

import json
import subprocess
import sys

import pytest

from pellar_navlet.core.projects import open as open_project
from scan_plants import run
from user_road import answered, planted_pair_names_its_plant, same_kinds_guessed, snapshot_maker, sourced

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]


@pytest.fixture(scope="module")
def snapshots(spark, module_library, tmp_path_factory):
    return snapshot_maker(spark, open_project("user road"), tmp_path_factory.mktemp("files"))


def test_both_backends_guess_the_same_kinds(snapshots):
    same_kinds_guessed(snapshots("frame", True))


@pytest.mark.parametrize("source, operation, snapshot, arguments, plant", sourced(["frame"]))
def test_a_planted_pair_names_its_plant_on_spark_as_on_pandas(snapshots, source, operation, snapshot, arguments,
                                                              plant):
    planted_pair_names_its_plant(snapshots(source, True), operation, snapshot, arguments, plant)


READ_BACK = """
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rows = db.execute("SELECT s.name, i.issue, i.feature, i.measure_value FROM issue i JOIN scan s ON i.scan_id = s.id "
                  "JOIN snapshot p ON s.snapshot_id = p.id WHERE p.name = ? ORDER BY i.rowid", (sys.argv[2],))
print(json.dumps([list(row) for row in rows]))
"""


def test_a_second_process_reads_the_spark_scans_as_they_were_answered(snapshots, module_library):
    made = snapshots("frame", True)
    pair = made["spark"]["pair"]
    answers = []
    for operation in ("scan_missing_data", "scan_outliers", "scan_drift_metrics"):
        _, issues, _ = run(made["spark"], "pair", operation, {})
        answers += [(issue, str(feature)) for issue, feature in zip(issues.name, issues.feature)]
    out = subprocess.run([sys.executable, "-c", READ_BACK, str(module_library), pair.name], capture_output=True,
                         text=True, check=True).stdout
    stored = [(issue, feature) for _, issue, feature, _ in json.loads(out)]
    assert answers and set(answers) <= set(stored)


def test_two_runs_of_a_spark_scan_answer_the_same(snapshots):
    made = snapshots("frame", True)
    for operation in ("scan_drift_metrics", "unknown_missing_categories_scan", "scan_outliers"):
        first, second = (answered(operation, *run(made["spark"], "pair", operation, {})[1:]) for _ in range(2))
        assert first == second and first[0], operation
