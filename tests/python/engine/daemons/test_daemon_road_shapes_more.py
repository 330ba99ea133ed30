"""The editor road over the real channel on still more shapes of script: a column transformer
with a one-hot encoder and an imputer, statsmodels' least squares, a parquet file read back
with a category and its dummies, `df.query` filters with `pd.cut` bins and `np.where` flags,
a feature builder class of a helper module, cross-validated scores in a loop, a split of
rows on a repeated date index, and rates joined by `merge_asof` on dates. Each plant is
found by a recommended test, traced by its root cause to the planted line and fixed there by
run_dsa; the clean twin fails no recommended test; every road runs twice on the same files
and gives the same findings both times."""

from road_shapes_more import PLANTS, SHAPES
from test_daemon_road import road_daemon  # noqa: F401 (a fixture)
from test_daemon_road_shapes_written import road_tests

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(SHAPES, PLANTS)
