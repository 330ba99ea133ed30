"""The road of a new user's scripts (`road_shapes_users`) over the real channel: the daemon, with
the stand-in libraries the scripts import on its path, and the tests a module of some of the
shapes runs."""

import json
import os

import pytest
import zmq

from pellar_navlet.engine.daemons.utils import get_or_create_dotenv
from road_shapes_users import AGENT_STAND_IN, OPENAI_STAND_IN, SHAPES, slot_place, write_shape
from test_daemon_road import KEY, describe, run_road
from test_daemon_road_shapes import apply_fix, code_fix, fixing, reconciling, root_causes, same_quotes
from test_daemon_road_shapes_written import outcome, plant_cases, rerun


def prepared_home(home, vendor_env, hash_seed=None):
    """Readies a daemon's home: its .env switches the LLM on against the stand-in vendor, and the
    stand-in libraries lie in a folder that the environment answered puts on the daemon's path."""
    libraries = home / "libraries"
    for name, text in {**OPENAI_STAND_IN, **AGENT_STAND_IN}.items():
        (libraries / name).parent.mkdir(parents=True, exist_ok=True)
        (libraries / name).write_text(text)
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("XDG_DATA_HOME", str(home / "data"))
        settings = {"PELLAR_LLM_ENABLED": "1", "OPENAI_API_KEY": KEY, **vendor_env}
        get_or_create_dotenv().write_text("".join(f"{name}={value}\n" for name, value in settings.items()))
    env = {"PELLAR_DSN": f"sqlite:///{home / 'engine.db'}", "PELLAR_NAVLET_DSN": f"sqlite:///{home / 'core.db'}",
           "OMP_NUM_THREADS": "1",
           "PYTHONPATH": os.pathsep.join(filter(None, [str(libraries), os.environ.get("PYTHONPATH")]))}
    if hash_seed is not None:
        env["PYTHONHASHSEED"] = str(hash_seed)
    return env


@pytest.fixture
def users_daemon(share_daemon, shared_vendor):
    """The daemon that the module's cases share, ready for the new user's scripts."""
    daemon = share_daemon(lambda home: prepared_home(home, shared_vendor.env, hash_seed=0))
    daemon.receiver.setsockopt(zmq.RCVTIMEO, 180000)
    return daemon


def plant_road(daemon, vendor, folder, shape, plant, shapes=SHAPES, made_on=None):
    """The planted copy of a shape: its road twice gives the same findings; a recommended test fails, its root cause names the planted
    line (of the module that holds it), or the line that made the table (`made_on`) when the
    plant changes it in place, and the fix the vendor answers, written there, makes the same
    test pass."""
    _, harmless, plants, _ = shapes[shape]
    slot, bad, must_fail = plants[plant]
    good, (_, planted_line) = harmless[slot], slot_place(shape, slot, shapes)
    made_on = planted_line if made_on is None else made_on
    path, planted_file, _ = write_shape(folder, shape, plant, shapes)
    in_module = planted_file != path
    place = f"(created on line {made_on} of {planted_file})" if in_module else f"(created on line {made_on})"
    first = run_road(daemon, str(path))
    recommendations, failed = last = run_road(daemon, str(path))
    assert outcome(last) == outcome(first)
    assert recommendations
    finding = [(record, result) for record, result in failed if record["content"]["alias"] in must_fail]
    assert finding, detail(failed)
    traced = [(record, result) for record, result in finding
              if place in root_causes(daemon, str(path), record, result)]
    assert traced, (place, detail(finding))

    record, result = traced[0]
    vendor.answer(("call", fixing(bad, good)))
    fix = code_fix(daemon, str(path), record, result)
    assert same_quotes(bad) in same_quotes(fix["original"]), fix
    assert fix["originalLine"] == made_on and fix["originalEndLine"] >= planted_line, fix
    assert fix.get("originalFile") == (str(planted_file) if in_module else None), fix
    apply_fix(fix, path)
    again = rerun(daemon, str(path), record)
    assert again and all(result["result"]["issues"] == [] for result in again), describe(
        [(record, result) for result in again])


def chat_road(daemon, vendor, folder, shape, plant, shapes=SHAPES, made_on=None):
    """The planted copy of a shape through the chat's "Test and fix my pipeline": the fix the
    vendor answers is shown for the planted line (or the line that made the table, `made_on`)
    in the file that holds it, and every file stays as the user wrote it."""
    files, harmless, plants, _ = shapes[shape]
    slot, bad, _ = plants[plant]
    good, (_, planted_line) = harmless[slot], slot_place(shape, slot, shapes)
    made_on = planted_line if made_on is None else made_on
    path, planted_file, _ = write_shape(folder, shape, plant, shapes)
    in_module = planted_file != path
    # The chat runs the script from the daemon's own folder: the tables are named by their full paths.
    text = path.read_text()
    for table in [file for file in files if file.endswith(".csv")]:
        text = text.replace(f'"{table}"', repr(str(path.parent / table)))
    path.write_text(text)
    written = planted_file.read_text()
    fix, merge = fixing(bad, good), reconciling(good)

    def answer(body):
        merging = "reconciliation_description" in json.dumps(body["tools"][-1]["function"]["parameters"])
        return merge(body) if merging else fix(body)

    # The answers of an earlier chat that it did not need are not this one's.
    vendor.reset()
    vendor.answer(*[("call", answer)] * 80)
    daemon.send({"action": "llm_chat", "filename": str(path), "message": "go", "option": "dsa_plus"})
    replies = []
    while not (replies and (replies[-1].get("options") or "error" in replies[-1])):
        replies.append(daemon.reply())
    assert "error" not in replies[-1], replies[-1]
    texts = [reply["message"] for reply in replies[:-1]]
    assert "RCA complete!\n\n" in texts
    (fixes,) = [t for t in texts if "## LLM Fixes for Failed Tests" in t]
    place = f"at line {made_on} of {planted_file}\n" if in_module else f"at line {made_on}\n"
    assert place in fixes, fixes
    if in_module:
        texts = texts[texts.index(f"### Fixes in {planted_file}\n\n"):]
    fixed = next(t for t in texts if "### Fixed Code" in t).split("### Fixed Code")[1]
    assert same_quotes(good) in same_quotes(fixed) and same_quotes(bad) not in same_quotes(fixed), fixed
    # The chat shows the fix; the file stays as the user wrote it.
    assert planted_file.read_text() == written


def scanned(daemon, path):
    """Scans `path`: the labels of its lineage's nodes, and the tests recommended, each test's
    bound datasets as (name, line) pairs."""
    daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(path.parent)}})
    lineage = daemon.reply()
    assert lineage["type"] == "df_lineage" and lineage["scan_error"] is None, lineage
    recommendations = daemon.reply()
    assert recommendations["type"] == "recommendations", recommendations
    labels = [node["label"] for node in json.loads(lineage["result"])["objects"]]
    bound = {(parameters["dataset"]["names"][0], parameters["dataset"]["line_no"])
             for parameters in (t["content"]["metadata"]["parameters"] for t in recommendations["result"])
             if "dataset" in parameters}
    return labels, bound


def detail(failed):
    """What each failed test compared and found: for the message of a failing case."""
    def bound(record):
        return {key: (value.get("names"), value.get("line_no"))
                for key, value in record["content"]["metadata"]["parameters"].items()}

    return [(record["content"]["alias"], record["line_no"], bound(record),
             sorted({(issue.get("feature"), issue.get("measure") or issue.get("metric"), issue.get("record") and str(issue["record"])[:80])
                     for issue in result["result"]["issues"]}, key=str)) for record, result in failed]


def clean_road(daemon, folder, shape, shapes=SHAPES):
    """The clean twin of a shape: tests are recommended, none fails, twice alike."""
    path, _, _ = write_shape(folder, shape, shapes=shapes)
    first = run_road(daemon, str(path))
    assert outcome(run_road(daemon, str(path))) == outcome(first)
    recommendations, failed = first
    assert recommendations
    assert describe(failed) == [], detail(failed)


def road_tests(shapes, not_yet=None, clean_not_yet=None, catalogue=SHAPES, made_on=None):
    """The two tests of a module of `shapes` of `catalogue` (its module imports the `users_daemon`
    fixture): the (shape, plant) cases of `not_yet` and the clean twins of `clean_not_yet` are
    strict expected failures, with what the road does instead; a (shape, plant) of `made_on`
    changes a table in place, and its root cause names the line that made the table."""
    plants = plant_cases([(shape, plant) for shape in shapes for plant in catalogue[shape][2]], not_yet or {})
    clean = [pytest.param(shape, marks=pytest.mark.xfail(reason=clean_not_yet[shape], raises=AssertionError, strict=True))
             if shape in (clean_not_yet or {}) else shape for shape in shapes]

    @pytest.mark.parametrize("shape, plant", plants)
    def test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there(
            users_daemon, shared_vendor, tmp_path, shape, plant):
        plant_road(users_daemon, shared_vendor, tmp_path / "plant", shape, plant, catalogue,
                   (made_on or {}).get((shape, plant)))

    @pytest.mark.parametrize("shape", clean)
    def test_the_clean_twin_fails_no_recommended_test_twice(users_daemon, tmp_path, shape):
        clean_road(users_daemon, tmp_path / "clean", shape, catalogue)

    return (test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
            test_the_clean_twin_fails_no_recommended_test_twice)


def same_under_another_seed(users_daemon, start_daemon, vendor, folder, catalogue=SHAPES):
    """The first plant of each shape of `catalogue`, and each clean twin, find the same in a daemon
    whose text hashes are seeded otherwise: the same tests recommended, bound to the same
    variables of the same lines, and the same issues of those that fail. Answers how many
    copies were compared."""
    home = folder / "other-home"
    home.mkdir()
    other = start_daemon(env=prepared_home(home, vendor.env, hash_seed=4242), home=home)
    other.handshake()
    other.receiver.setsockopt(zmq.RCVTIMEO, 180000)
    plants = [(shape, plant) for shape, (_, _, shape_plants, _) in catalogue.items() for plant in shape_plants]
    copies = [*dict(reversed(plants)).items(), *((shape, None) for shape in catalogue)]
    for number, (shape, plant) in enumerate(copies):
        path, _, _ = write_shape(folder / f"copy-{number}", shape, plant, catalogue)
        assert outcome(run_road(other, str(path))) == outcome(run_road(users_daemon, str(path))), (shape, plant)
    return len(copies)
