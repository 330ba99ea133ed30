"""The editor road over the real channel on scripts that raise halfway (`road_shapes_halfway`): what
the script made before its error is scanned and tested. An `argparse` main() whose helper raises
once the model scored the held-out rows, and a loop of two models whose second raises after its
scoring: each plant is found by a recommended test, traced by its root cause to the planted line
and fixed there by run_dsa, the clean twin fails no recommended test, every road runs twice alike.

A model that the script fitted but never asked to score rows (the script raises between the fit and
the prediction) has no rows scored for the tests that compare predictions; the target leakage test,
which reads rows and their labels alone, is bound to the rows the model learnt from, and finds the
feature made from the label there."""

from road_shapes_halfway import SHAPES
from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), None, None, SHAPES)
