"""A text in a list or an optional, a list too long for the memory left, and a path too large
to copy: converting any of them as a bound function's argument raises MemoryError, never a
TypeError of mismatched arguments nor the end of the process, and the same call works again
once memory is back. Each case runs in a child process whose address space is capped a little
above what it holds, where an abort would show as the child's exit status."""

import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    """
    import datetime, gc, resource, sys, tempfile, uuid

    import pandas as pd

    from pellar_navlet.core.algorithms.abstract_decision_tree import PellarBaseDecisionTree
    from pellar_navlet.engine.db.migrate import get_available_migrations
    from pellar_navlet.engine.db.models import TelemetryEvent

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

    big = "x" * (256 << 20)
    many = ["a"] * (40 << 20)
    big_bytes = big.encode()

    def assign(names):
        tree.continuous = names

    def event(event_type):
        return TelemetryEvent(user_id=uuid.uuid4().bytes, session_id=uuid.uuid4().bytes, timestamp=when,
                              event_type=event_type)

    calls = {
        "text in a list": lambda: assign(["a", big]),
        "long list": lambda: assign(many),
        "text in an optional": lambda: event(big),
        "path text": lambda: get_available_migrations(big),
        "path bytes": lambda: get_available_migrations(big_bytes),
    }
    again = {
        "text in a list": lambda: (assign(["a"]), list(tree.continuous))[1] == ["a"],
        "long list": lambda: (assign(["a"]), list(tree.continuous))[1] == ["a"],
        "text in an optional": lambda: event("scan").to_json()["eventType"] == "scan",
        "path text": lambda: [m.name for m in get_available_migrations(folder)] == ["0001_first.sql"],
        "path bytes": lambda: [m.name for m in get_available_migrations(folder.encode())] == ["0001_first.sql"],
    }
    case = sys.argv[1]

    def address_space():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))

    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    gc.collect()
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + (64 << 20), hard))
    try:
        calls[case]()
        print("no error")
    except Exception as error:
        print(type(error).__name__, str(error).splitlines()[0])
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    print("again", again[case]())
    """
)

RAISED = "MemoryError There was not enough memory for this call (a native allocation failed)."


@pytest.mark.parametrize("case", ["text in a list", "long list", "text in an optional", "path text", "path bytes"])
def test_an_argument_memory_cannot_copy_raises_and_the_call_works_again(case):
    child = subprocess.run([sys.executable, "-c", CHILD, case], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.splitlines() == [RAISED, "again True"]
