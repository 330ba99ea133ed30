"""The editor road over the real channel on a new user's scripts over tables: a time-based split
with a lag feature from `groupby().shift()`, a price list updated by a concat before a merge
(the old prices kept beside the new repeat the sales of the products updated: traced both to the
merge that repeated the sales and, through the key, to the concat that put the products in the
list twice, so the fix is found at either), a grid search over a pipeline with a transformer
class of the script, and a function of the script that makes its table in its return statement (only that table is a dataset of the lineage: what the statement
works out on the way, `frame["age"] - 18.0` among it, is none, so no drift test compares that
column, named "age", with the ages read). Each plant is found by a recommended test, traced by
its root cause to the planted line and fixed there by run_dsa; the clean twin fails no
recommended test; every road runs twice on the same files and gives the same findings. The
tables of the time-based split are compared with the table they were cut from on every column but
the month they were cut by, and the label whose unknown last month they leave out on its known
values. The grid search's model is its best estimator, trained on what the search was fitted on:
the tables the script's transformer returns inside it (a fold cut by the library, the held-out
rows with the ratio worked out beside them) are not tested for repeated rows beyond those of the
data handed over, so two distinct loans that agree on their features by chance fail nothing."""

from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

TABLES = ("a time-based split with a lag feature from groupby().shift()",
          "a price list updated by a concat, merged into the sales",
          "a grid search over a pipeline with a transformer class of the script",
          "a function of the script makes its table in its return statement",
          "a price list updated by a concat that keeps the latest price, merged into the sales")

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(TABLES)
