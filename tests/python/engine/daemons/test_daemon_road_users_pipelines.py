"""The editor road over the real channel on a new user's modelling scripts: features from a
group mean and age bands, regions one-hot encoded by pandas before the split, a TF-IDF and
logistic regression pipeline over texts, a rare label fitted with balanced class weights in
stratified folds, a column transformer that one-hot encodes and ignores unknown regions, and a
model saved with joblib and loaded to score fresh applications. Each plant (a feature made from
the label, held-out rows filtered alone, rows read twice, gaps in one group, a unit changed) is
found by a recommended test, traced by its root cause to the planted line and fixed there by
run_dsa; the clean twin fails no recommended test; every road runs twice on the same files and
gives the same findings."""

from road_shapes_newcomers import SHAPES
from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), catalogue=SHAPES)
