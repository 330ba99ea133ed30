"""The editor road over the real channel on further shapes of script, as the tables are read and
prepared: monthly files stacked, a grouped aggregate merged back, a pipeline with a function
transformer of the script, the work in `main()`, notebook-style cells with a helper module, and
two files joined by id. Each plant is found by a recommended test, traced by its root cause to
the planted line and fixed there by run_dsa; the clean twin fails no recommended test; every road
runs twice on the same files and gives the same findings both times."""

from road_shapes_scripts import PREPARED, road_tests
from test_daemon_road import road_daemon  # noqa: F401 (a fixture)

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(PREPARED)
