"""The editor road over the real channel on scripts whose last steps before the model run apart from
the script's own lines (`road_shapes_apart`): a scaler fitted on the training rows and applied to
both sides apart from the model, answering arrays or (after `set_config(transform_output="pandas")`)
frames, and chunks of the table prepared in joblib's worker processes by a function of the script.

Each plant is found by a recommended test, traced by its root cause to the planted line and fixed
there by run_dsa: the scaled arrays hold the columns of the table the scaler was handed, in their
places, and keep their names, so the feature made from the label found on the array is followed
up to the line that made it. One plant the road does not trace yet: the chunks that the workers
prepared come back as values the scan did not see made, so the feature made from the label is
found on the stacked table and its root cause names the line of the concat. The scaled frames keep the names of the columns they scaled,
but they are the scaler's values, a new table made from the one it was handed: the drift tests do
not compare them with the loans read, so their clean twin fails no test, while the held-out rows
filtered alone are still found by the drift of their labels."""

from road_shapes_apart import SHAPES
from road_shapes_written import LEAK
from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

_, _, CHUNKS = SHAPES
NOT_YET = {
    (CHUNKS, LEAK): "target_leakage fails on the stacked table; its root cause names the line of pd.concat",
}

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), NOT_YET, None, SHAPES)
