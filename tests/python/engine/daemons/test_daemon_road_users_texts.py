"""The editor road over the real channel on a new user's scripts that read texts and split their
work: an OpenAI-style client that rates each review of a frame (the plant shows it each review's
label), an agent asked about each ticket in a loop, and a helper package of two modules that
reads and prepares the table (the plant sits in its second module). Each plant is found by a
recommended test, traced by its root cause to the planted line (of the module that holds it)
and fixed there by run_dsa; the clean twin fails no recommended test; every road runs twice on
the same files and gives the same findings. The chat's "Test and fix my pipeline" shows the fix
of the planted line in the file that holds it."""

import pytest

from road_shapes_users import LEAK, UNIT, write_shape
from users_road import chat_road, road_tests, scanned, users_daemon  # noqa: F401 (a fixture)

TEXTS = ("an OpenAI-style client rates each text of a frame", "an agent asked about each text of a frame in a loop",
         "a helper package of two modules reads and prepares the table")

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(TEXTS)


@pytest.mark.parametrize("shape, plant", [(TEXTS[0], LEAK), (TEXTS[2], UNIT)])
def test_the_chat_tests_and_fixes_the_planted_line(users_daemon, shared_vendor, tmp_path, shape, plant):
    chat_road(users_daemon, shared_vendor, tmp_path / "chat", shape, plant)


def test_an_agent_asked_in_a_loop_is_one_agent_of_the_lineage_and_no_dataset(users_daemon, tmp_path):
    # 800 tickets asked one by one: the lineage holds the agent once, and the data tests are
    # bound to the tables only, never to what the agent was asked or answered.
    path, _, _ = write_shape(tmp_path / "agent", TEXTS[1])
    labels, bound = scanned(users_daemon, path)
    assert labels.count("triage") == 1, labels
    assert {name for name, _ in bound} == {"tickets", "features", "X_train", "X_test", "y_train", "y_test",
                                           "predictions"}, bound
