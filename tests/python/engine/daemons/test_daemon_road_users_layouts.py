"""The editor road over the real channel on scripts laid out as people lay them out
(`road_shapes_layouts`): a grid search over a column transformer pipeline nested in the folds of
`cross_val_score`, a stratified split made by a helper module the script imports, two tables
merged with `validate=` before a feature from `groupby().transform`, an agent over an
OpenAI-compatible model asked about each row, a notebook's cells written as functions called at
the end, and a pipeline fitted on every labelled row that scores fresh rows. Each plant (a feature made from the label, held-out rows filtered
alone, the defaults of one region marked as repaid) is found by a recommended test, traced by
its root cause to the planted line (of the module that holds it) and fixed there by run_dsa;
the clean twin fails no recommended test; every road runs twice on the same files and gives
the same findings."""

import pytest

from road_shapes_layouts import HELD_OUT_DRIFT, LEAK, SHAPES
from road_shapes_users import write_shape
from users_road import chat_road, road_tests, scanned, users_daemon  # noqa: F401 (a fixture)

AGENT = "an agent over an OpenAI-compatible model asked about each row in a loop"
# The agent's answers are set as a column of the table in place: the root cause names the line
# that read the table, and the fix's region reaches from there over the loop that asked it.
MADE_ON = {(AGENT, LEAK): 11,
           ("an agent asked about each row by a row-wise apply, its answers set as a column", LEAK): 11}

NOT_YET = {}

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), NOT_YET, None, SHAPES, MADE_ON)


@pytest.mark.parametrize("shape, plant", [("a stratified split made by a helper module the script imports", HELD_OUT_DRIFT),
                                          (AGENT, LEAK)])
def test_the_chat_tests_and_fixes_the_planted_line(users_daemon, shared_vendor, tmp_path, shape, plant):
    chat_road(users_daemon, shared_vendor, tmp_path / "chat", shape, plant, SHAPES, MADE_ON.get((shape, plant)))


def test_the_chat_of_a_second_project_runs_the_helper_module_of_its_own_folder(users_daemon, shared_vendor, tmp_path):
    # Two projects, each with its own `splitting.py` beside the script: the first filters its
    # held-out rows there, the second does not (its fault is a feature made from the label).
    # The second chat runs its own helper, not the one the first chat imported.
    shape = "a helper module answers the stratified split's parts in a dict, a search's best model scores them"
    chat_road(users_daemon, shared_vendor, tmp_path / "first", shape, HELD_OUT_DRIFT, SHAPES)
    chat_road(users_daemon, shared_vendor, tmp_path / "second", shape, LEAK, SHAPES)


def test_an_agent_asked_row_by_row_is_one_agent_of_the_lineage_and_its_answers_a_column(users_daemon, tmp_path):
    # 600 tickets asked one by one: the lineage holds the agent once, the data tests are bound
    # to the tables only, and the column of its answers is one of the table's features.
    path, _, _ = write_shape(tmp_path / "agent", AGENT, shapes=SHAPES)
    labels, bound = scanned(users_daemon, path)
    assert labels.count("triage") == 1, labels
    assert {name for name, _ in bound} <= {"tickets", "features", "X_train", "X_test", "y_train", "y_test",
                                           "predictions"}, bound
    assert ("features", 17) in bound, bound
