"""The editor road over the real channel on everyday scripts (`road_shapes_everyday`): weekly
exports that overlap, found by `glob` and stacked by `pd.concat`, a loader class whose methods
read, prepare and split the table, notebook cells that bind `df` again and again, rows built one
by one from `itertuples` into a list of dicts, a training, validation and test split whose model
is picked on the validation rows, and new applications rated before the held-out rows are scored.
Each plant (the overlapping exports stacked without dropping the applications sent twice, a
feature made from the label, held-out or validation rows filtered alone, gaps in one region, a
unit changed) is found by a recommended test, traced by its root cause to the planted line and
fixed there by run_dsa; the clean twin fails no recommended test; every road runs twice on the
same files and gives the same findings, in a daemon whose text hashes are seeded otherwise too.

Each table the model scores is tested with labels of its own rows: the test rows predicted after
the validation rows were scored are tested with the test labels (the validation labels, of as
many rows, are no labels of theirs), and the new applications, rated before the held-out rows,
with none. A column of probabilities equal but for their last digits (the leaked model rates
every new application alike) is binned as its one value.

A frame made from a list of dicts that a loop appended has the list's rows for its parent, made on
the line of the loop that appends them: the feature made from the label inside the loop is traced
to that line."""

from road_shapes_everyday import SHAPES
from users_road import road_tests, same_under_another_seed, users_daemon  # noqa: F401 (a fixture)

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), None, None, SHAPES)


def test_every_road_finds_the_same_under_another_hash_seed(users_daemon, start_daemon, shared_vendor, tmp_path):
    assert same_under_another_seed(users_daemon, start_daemon, shared_vendor, tmp_path, SHAPES) == 12
