"""The editor road over the real channel on a new user's scripts that read texts and split their
work: an OpenAI-style client that rates each review of a frame (the plant shows it each review's
label), an agent asked about each ticket in a loop, and a helper package of two modules that
reads and prepares the table (the plant sits in its second module). Each plant is found by a
recommended test, traced by its root cause to the planted line (of the module that holds it)
and fixed there by run_dsa; the clean twin fails no recommended test; every road runs twice on
the same files and gives the same findings."""

from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

TEXTS = ("an OpenAI-style client rates each text of a frame", "an agent asked about each text of a frame in a loop",
         "a helper package of two modules reads and prepares the table")

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(TEXTS)
