"""A value too large for the memory left to hold a native copy of: converting it (a bound
function's argument, a text native code reads from a caller's object, a text in a list or an
optional, a list longer than the memory left can hold, a path, a text whose UTF-8 form Python
cannot make for a view of it) raises MemoryError, never a TypeError of mismatched arguments nor
the end of the process, and the same call works again once memory is back. Run in a child
process whose address space is capped a little above what it holds, where an abort would show
as the child's exit status."""

import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    """
    import datetime, gc, json, resource, sys, tempfile, uuid

    import pandas as pd

    from pellar_navlet.agent.prompts import get_prompt
    from pellar_navlet.core.algorithms.abstract_decision_tree import PellarBaseDecisionTree
    from pellar_navlet.engine.db.migrate import get_available_migrations
    from pellar_navlet.engine.db.models import TelemetryEvent
    from pellar_navlet.engine.entities.test_config import EntityTest
    from pellar_navlet.engine.utils.data_utils import unique_cols_for_dataframe

    big = "x" * (256 << 20)

    class Frame:
        columns = [big]

    class Tree(PellarBaseDecisionTree):
        def calculate_score(self, anode):
            return 0.0

        def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
            return 0.0

    frame = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    tree = Tree(frame, frame, continuous=["a"], categorical=["b"])
    folder = tempfile.mkdtemp()
    open(folder + "/0001_first.sql", "w").close()
    when = datetime.datetime(2024, 1, 2, 3, 4, 5)
    many = ["a"] * (40 << 20)
    big_bytes = big.encode()
    accented = "\\u00e9" * (128 << 20)
    definition = json.dumps({"name": "drift_test", "category": "distribution_differences", "parameters": {},
                             "number_of_datasets_required": 1, "number_of_models_required": 0,
                             "description": "Feature drift", "feature_type": ["numerical"], "version": "2.0.0",
                             "active": True})

    def assign(names):
        tree.continuous = names
        return list(tree.continuous)

    def event(event_type):
        return TelemetryEvent(user_id=uuid.uuid4().bytes, session_id=uuid.uuid4().bytes, timestamp=when,
                              event_type=event_type)

    def migrations(path):
        return [migration.name for migration in get_available_migrations(path)]

    # Each case: the call that runs out of memory, and the same call once memory is back.
    cases = {
        "argument": (lambda: get_prompt(big),
                     lambda: len(unique_cols_for_dataframe(Frame())[0]) == len(big)),
        "read": (lambda: unique_cols_for_dataframe(Frame()),
                 lambda: len(unique_cols_for_dataframe(Frame())[0]) == len(big)),
        "text in a list": (lambda: assign(["a", big]), lambda: assign(["a"]) == ["a"]),
        "long list": (lambda: assign(many), lambda: assign(["a"]) == ["a"]),
        "text in an optional": (lambda: event(big), lambda: event("scan").to_json()["eventType"] == "scan"),
        "path text": (lambda: migrations(big), lambda: migrations(folder) == ["0001_first.sql"]),
        "path bytes": (lambda: migrations(big_bytes), lambda: migrations(folder.encode()) == ["0001_first.sql"]),
        "text viewed": (lambda: EntityTest.model_validate_json(accented),
                        lambda: EntityTest.model_validate_json(definition).name == "drift_test"),
    }
    call, again = cases[sys.argv[1]]

    def address_space():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))

    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    gc.collect()
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + (64 << 20), hard))
    try:
        call()
        print("no error")
    except Exception as error:
        print(type(error).__name__, str(error).splitlines()[0])
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    print("again", again())
    """
)

RAISED = "MemoryError There was not enough memory for this call (a native allocation failed)."


@pytest.mark.parametrize("case", [
    "argument", "read", "text in a list", "long list", "text in an optional", "path text", "path bytes",
    "text viewed",
])
def test_a_value_memory_cannot_copy_raises_and_the_call_works_again(case):
    child = subprocess.run([sys.executable, "-c", CHILD, case], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.splitlines() == [RAISED, "again True"]
