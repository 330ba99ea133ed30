"""The editor road over the real channel on more habits of the scripts people write
(`road_shapes_habits`): tags one-hot encoded through an explode folded back to one row an order
before a join, regions coded by `pd.factorize` of the training rows and handed to the held-out
rows through `.map` (a column of the held-out table read on the way is no label of its rows: the
labels compared after the scoring are), a table of one row for each tag of an order keyed by the
order and the tag (no test of repeated orders: its rows are meant), and a rolling mean over each
account's months. Each plant is found by a recommended test, traced by its root cause to the
planted line and fixed there by run_dsa; the clean twin fails no recommended test; every road
runs twice on the same files and gives the same findings; the flags joined once the join's own
statement folded them to one row an order are not compared with those of the tag rows they were
folded from."""

from road_shapes_habits import SHAPES
from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), None, None, SHAPES)
