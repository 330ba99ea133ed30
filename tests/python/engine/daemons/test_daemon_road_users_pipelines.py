"""The editor road over the real channel on a new user's modelling scripts: features from a
group mean and age bands, regions one-hot encoded by pandas before the split, a TF-IDF and
logistic regression pipeline over texts, a rare label fitted with balanced class weights in
stratified folds, a column transformer that one-hot encodes and ignores unknown regions, and a
model saved with joblib and loaded to score fresh applications. Each plant (a feature made from
the label, held-out rows filtered alone, rows read twice, gaps in one group, a unit changed) is
found by a recommended test, traced by its root cause to the planted line and fixed there by
run_dsa; the clean twin fails no recommended test; every road runs twice on the same files and
gives the same findings."""

from road_shapes_newcomers import DUPLICATED, SHAPES
from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

DUMMIES = "regions one-hot encoded by pandas before the split"
# What the road does instead, where it does not do what the user needs yet.
NOT_YET = {
    (DUMMIES, DUPLICATED): "the rows read twice are found by the duplicate-row test of the table of the planted "
                           "line (a concat, so a table of its own step) and fixed there, but the fixed table (the "
                           "loans less those without an income) is a step between the table read and the model's "
                           "data, which is offered no test of its own, so the same test cannot run on it again",
}

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), not_yet=NOT_YET, catalogue=SHAPES)
