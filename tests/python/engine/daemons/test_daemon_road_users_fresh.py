"""The editor road over the real channel on more of a new user's scripts (`road_shapes_fresh`): a
feature worked out within groups by `groupby().transform` with a lambda, a table prepared by a chain
of `.pipe` calls to the script's functions, rows split by a random mask, dummies made apart for
the training and held-out rows and aligned by `reindex`, and a column of tags split into a list.
Each plant is found by a recommended test, traced by its root cause to the planted line and fixed
there by run_dsa; the clean twin fails no recommended test; every road runs twice on the same
files and gives the same findings, in a daemon whose text hashes are seeded otherwise too. A table
whose orders were repeated by `explode` keeps no identifier (the order numbers repeat there): it is
tested on the order numbers of the table it was exploded from, as a left merge's table is."""

from road_shapes_fresh import SHAPES
from users_road import road_tests, same_under_another_seed, users_daemon  # noqa: F401 (a fixture)

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), None, None, SHAPES)


def test_every_road_finds_the_same_under_another_hash_seed(users_daemon, start_daemon, shared_vendor, tmp_path):
    assert same_under_another_seed(users_daemon, start_daemon, shared_vendor, tmp_path, SHAPES) == 10
