"""The editor road over the real channel on further shapes of script, as the rows are split,
searched or held in polars: a train/test split by dates, rows on a date index, rows shuffled and
cut by position, labels handed to the split as a NumPy array, a grid search over a pipeline, and
polars read eagerly and lazily. Each plant is found by a recommended test, traced by its root
cause to the planted line and fixed there by run_dsa; the clean twin fails no recommended test;
every road runs twice on the same files and gives the same findings both times."""

from road_shapes_scripts import SPLIT, road_tests
from test_daemon_road import road_daemon  # noqa: F401 (a fixture)

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(SPLIT)
