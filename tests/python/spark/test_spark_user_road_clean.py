"""The user road (user_road.py) on its clean pair, two random halves of one table, through Spark
frames made by `createDataFrame` and through the file read most differently (a CSV read with
`inferSchema`, which the pandas datasets read back): no scan finds anything, and the Spark scan
answers the pandas scan's issues and counts."""

import pytest

from pellar_navlet.core.projects import open as open_project
from user_road import clean_pair_finds_nothing, snapshot_maker, sourced

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]


@pytest.fixture(scope="module")
def snapshots(spark, module_library, tmp_path_factory):
    return snapshot_maker(spark, open_project("user road"), tmp_path_factory.mktemp("files"))


@pytest.mark.parametrize("source, operation, snapshot, arguments, plant", sourced(["frame", "csv"]))
def test_a_clean_pair_has_no_finding_on_spark_as_on_pandas(snapshots, source, operation, snapshot, arguments,
                                                            plant):
    clean_pair_finds_nothing(snapshots(source, False), operation, snapshot, arguments)
