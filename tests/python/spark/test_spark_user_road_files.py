"""The user road (user_road.py) through Spark frames read from files a user writes: a Parquet file,
and a CSV file read with `inferSchema` (the pandas datasets read the same CSV back). Both backends
guess the same kinds, the planted pair names each plant, and the Spark scan answers the pandas
scan's issues and counts."""

import pytest

from pellar_navlet.core.projects import open as open_project
from user_road import planted_pair_names_its_plant, same_kinds_guessed, snapshot_maker, sourced

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]

SOURCES = ["parquet", "csv"]


@pytest.fixture(scope="module")
def snapshots(spark, module_library, tmp_path_factory):
    return snapshot_maker(spark, open_project("user road"), tmp_path_factory.mktemp("files"))


@pytest.mark.parametrize("source", SOURCES)
def test_both_backends_guess_the_same_kinds(snapshots, source):
    same_kinds_guessed(snapshots(source, True))


@pytest.mark.parametrize("source, operation, snapshot, arguments, plant", sourced(SOURCES))
def test_a_planted_pair_names_its_plant_on_spark_as_on_pandas(snapshots, source, operation, snapshot, arguments,
                                                              plant):
    planted_pair_names_its_plant(snapshots(source, True), operation, snapshot, arguments, plant)
