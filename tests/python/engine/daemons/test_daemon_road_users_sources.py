"""The editor road over the real channel on a user's scripts whose tables come from other places
or whose columns are worked out from others: a category encoded by the label's mean over the
training rows and mapped onto both sides, a table read from a SQLite database by a query over
joins, records of a JSON-lines export flattened by `json_normalize`, a label of three tiers cut
by `pd.cut` from a spend the features leave out, and columns worked out by `df.eval` from
formulas. Each plant (the applicant's own default rate encoded before the split, outcomes
recorded twice read as they are, resent records kept, the tier's code made a feature, held-out
rows filtered alone, a formula over the label) is found by a recommended test, traced by its
root cause to the planted line and fixed there by run_dsa; the clean twin fails no recommended
test; every road runs twice on the same files and gives the same findings. The visits that the
tiers' spend follows lie far apart between the low and the high tier (a rank-biserial of 0.93)
while telling neither from the middle one: the target leakage test does not take them for a
leak, since no tier stands apart from all the others."""

from road_shapes_sources import SHAPES
from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), catalogue=SHAPES)
