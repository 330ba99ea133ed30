"""The editor road over the real channel on shapes of script that prepare the table in ways
people write: cells filled and set in place, a grouped transform set as a column, date
features through `.dt`, engineered blocks joined side by side, and the table melted long and
pivoted back wide. Each plant is found by a recommended test, traced by its root cause to the
planted line and fixed there by run_dsa; the clean twin fails no recommended test; every road
runs twice on the same files and gives the same findings both times."""

from road_shapes_further import PLANTS, PREPARED, SHAPES
from road_shapes_written import write_shape
from test_daemon_road import reply_of, road_daemon  # noqa: F401 (a fixture)
from test_daemon_road_shapes_written import road_tests

RESHAPED = "the loans melted long and pivoted back wide"

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(
    SHAPES, [(shape, plant) for shape, plant in PLANTS if shape in PREPARED])


def test_a_table_made_over_several_lines_is_recorded_on_the_statement_s_first_line(road_daemon, tmp_path):
    # The pivot's statement ends with `.reset_index()` on its second line, where that call
    # returns the wide table: the tests that compare tables with it name the line the
    # statement starts on.
    path, _ = write_shape(tmp_path / "reshaped", RESHAPED, None, SHAPES)
    lines = path.read_text().splitlines()
    (first,) = [number for number, text in enumerate(lines, 1) if text.startswith("wide = ")]
    road_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(path.parent)}})
    reply = reply_of(road_daemon, "recommendations", "recommendation_failure", "scan_failure")
    assert reply["type"] == "recommendations", reply
    bound = {(value["names"][0], value["line_no"]) for record in reply["result"]
             for value in record["content"]["metadata"]["parameters"].values() if value.get("names")}
    assert {line for name, line in bound if name == "wide"} == {first}, sorted(bound)
