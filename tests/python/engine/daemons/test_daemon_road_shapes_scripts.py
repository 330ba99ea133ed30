"""The editor road over the real channel on further shapes of script: a split by dates,
monthly files stacked, a grouped aggregate merged back, a pipeline with a function
transformer of the script, the work in `main()`, notebook-style cells with a helper module,
and polars. Each plant is found by a recommended test, traced by its root cause to the
planted line and fixed there by run_dsa; the clean twin fails no recommended test; every road
runs twice on the same files and gives the same findings both times."""

import pytest

from road_shapes_scripts import PLANTS, SHAPES
from test_daemon_road import road_daemon  # noqa: F401 (a fixture)
from test_daemon_road_shapes_written import clean_road, plant_cases, plant_road

# Plants the road does not trace yet, with what it does instead.
NOT_YET = {}
CLEAN_NOT_YET = {}


@pytest.mark.parametrize("shape, plant", plant_cases(PLANTS, NOT_YET))
def test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there(
        road_daemon, shared_vendor, tmp_path, shape, plant):
    plant_road(road_daemon, shared_vendor, tmp_path, SHAPES, shape, plant)


@pytest.mark.parametrize("shape", [
    pytest.param(shape, marks=pytest.mark.xfail(reason=CLEAN_NOT_YET[shape], raises=AssertionError, strict=True))
    if shape in CLEAN_NOT_YET else shape for shape in SHAPES])
def test_the_clean_twin_fails_no_recommended_test_twice(road_daemon, tmp_path, shape):
    clean_road(road_daemon, tmp_path, SHAPES, shape)
