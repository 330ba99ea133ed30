"""The editor road over the real channel on shapes of script that prepare the table in ways
people write: cells filled and set in place, a grouped transform set as a column, date
features through `.dt`, engineered blocks joined side by side, and the table melted long and
pivoted back wide. Each plant is found by a recommended test, traced by its root cause to the
planted line and fixed there by run_dsa; the clean twin fails no recommended test; every road
runs twice on the same files and gives the same findings both times."""

from road_shapes_further import PLANTS, PREPARED, SHAPES
from test_daemon_road import road_daemon  # noqa: F401 (a fixture)
from test_daemon_road_shapes_written import road_tests

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(
    SHAPES, [(shape, plant) for shape, plant in PLANTS if shape in PREPARED])
