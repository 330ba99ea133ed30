"""The missing and unknown category scan when memory runs out: in child processes whose
address space is capped a little above what they hold, the scan of two datasets whose
10^5 categories all differ (2x10^5 issues to report, each category on two rows) raises a MemoryError with a sentence,
never ends the process; with the cap lifted, the same process then scans them in full. The same holds when any one
of Python's allocations fails while the issues are made."""

import concurrent.futures
import json
import random
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    """
    import gc, json, resource, sys

    import numpy as np
    import pandas as pd

    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.snapshots.snapshot_scans import MissingUnknownFeatureCategoryScan

    rows, kind, headroom = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])

    def dataset(values):
        frame = pd.DataFrame({"c": values, "y": np.zeros(len(values), dtype=np.int64)})
        return SimplePandasDataset(x_train=frame[["c"]], y_train=frame["y"], feature_names=["c"], target_name="y",
                                   categorical_features=["c"], continuous_features=[], target_categorical=False)

    def values(start):
        # Each value on two rows: no value seen once, so none of them is put down to chance.
        numbers = np.repeat(np.arange(start, start + rows), 2)
        return pd.Series([f"v{i}" for i in numbers], dtype=object) if kind == "text" else pd.Series(numbers)

    class Snapshot:
        name = "capped"

    Snapshot.dataset, Snapshot.comparison_dataset = dataset(values(0)), dataset(values(rows))

    def address_space():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))

    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    gc.collect()
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + int(headroom * 2**20), hard))
    try:
        outcomes = [["done", len(MissingUnknownFeatureCategoryScan.execute(snapshot=Snapshot).issues)]]
    except MemoryError as error:
        outcomes = [["MemoryError", str(error)]]
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    gc.collect()
    outcomes.append(["done", len(MissingUnknownFeatureCategoryScan.execute(snapshot=Snapshot).issues)])
    print(json.dumps(outcomes))
    """
)

ROWS = 100_000
# (column kind, address space in MB above what the child holds before the scan): the scan
# needs about 100 MB more, so each cap stops it at a different allocation (Python's, native
# code's, nanobind's table of instances). The caps of 67.25, 76 and 105.25 MB once stopped it
# while an issue was made (a tuple, a float or a set's insertion that nanobind did not check).
CASES = [("text", 4), ("text", 16), ("text", 32), ("text", 67.25), ("text", 76), ("text", 105.25), ("integer", 16)]


def run_capped(case):
    kind, headroom = case
    child = subprocess.run([sys.executable, "-c", CHILD, str(ROWS), kind, str(headroom)],
                           capture_output=True, text=True, timeout=300)
    if child.returncode != 0:
        return case, [["ended", f"{child.returncode}: {child.stderr[-2000:]}"]]
    return case, json.loads(child.stdout.strip().splitlines()[-1])


def test_a_scan_out_of_memory_raises_memory_error_and_the_process_goes_on():
    with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
        results = dict(pool.map(run_capped, CASES))
    for case, outcomes in results.items():
        (what, detail), after = outcomes[0], outcomes[1:]
        assert what == "MemoryError", (case, what, detail)
        assert detail.startswith("There was not enough memory") and detail.endswith("."), (case, detail)
        assert after == [["done", 2 * ROWS]], case


# The child above stops where its cap happens to fall; this one fails each of a run of
# consecutive allocations in turn, in the middle of the issues the scan makes (where they
# repeat what every issue allocates), with CPython's own hook for failing allocations.
FAILING_CHILD = textwrap.dedent(
    """
    import gc, json, sys

    import _testcapi
    import numpy as np
    import pandas as pd

    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.snapshots.snapshot_scans import MissingUnknownFeatureCategoryScan

    rows, window = int(sys.argv[1]), int(sys.argv[2])

    def dataset(start):
        values = pd.Series([f"v{i}" for i in np.repeat(np.arange(start, start + rows), 2)], dtype=object)
        frame = pd.DataFrame({"c": values, "y": np.zeros(len(values), dtype=np.int64)})
        return SimplePandasDataset(x_train=frame[["c"]], y_train=frame["y"], feature_names=["c"], target_name="y",
                                   categorical_features=["c"], continuous_features=[], target_categorical=False)

    class Snapshot:
        name = "failing"

    Snapshot.dataset, Snapshot.comparison_dataset = dataset(0), dataset(rows)

    def scan_failing_at(allocation):
        gc.collect()
        _testcapi.set_nomemory(allocation, allocation + 1)
        try:
            return ["done", len(MissingUnknownFeatureCategoryScan.execute(snapshot=Snapshot).issues)]
        except MemoryError as error:
            return ["MemoryError", str(error)]
        finally:
            _testcapi.remove_mem_hooks()

    # The scan's count of allocations, found by halving from a count beyond it (failing one
    # past its last changes nothing); no probe falls among the scan's first allocations.
    low, high = 0, 64 * rows
    while scan_failing_at(high)[0] != "done":
        low, high = high, 2 * high
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (low, middle) if scan_failing_at(middle)[0] == "done" else (middle, high)
    outcomes = [scan_failing_at(allocation) for allocation in range(high // 2, high // 2 + window)]
    outcomes.append(["done", len(MissingUnknownFeatureCategoryScan.execute(snapshot=Snapshot).issues)])
    print(json.dumps([high, outcomes]))
    """
)


def test_any_one_failed_allocation_while_the_issues_are_made_raises_memory_error():
    rows, window = 2000, 200
    child = subprocess.run([sys.executable, "-c", FAILING_CHILD, str(rows), str(window)],
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, (child.returncode, child.stderr[-2000:])
    allocations, outcomes = json.loads(child.stdout.strip().splitlines()[-1])
    # The issues are most of the scan's allocations: the window lies among them.
    assert allocations > 10 * rows, allocations
    *failed, after = outcomes
    assert len(failed) == window and after == ["done", 2 * rows]
    for what, detail in failed:
        assert what == "MemoryError", (what, detail)
        assert detail.startswith("There was not enough memory") and detail.endswith("."), detail


# The first allocations of the scan's entry: reading `execute` off the class binds the
# configured operation as a method, and its call binds and checks the arguments, before the
# scan itself runs.
FIRST_ALLOCATIONS_CHILD = textwrap.dedent(
    """
    import gc, json, sys

    import _testcapi
    import numpy as np
    import pandas as pd

    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.snapshots.snapshot_scans import MissingUnknownFeatureCategoryScan

    def dataset(start):
        values = pd.Series([f"v{i}" for i in np.repeat(np.arange(start, start + 50), 2)], dtype=object)
        frame = pd.DataFrame({"c": values, "y": np.zeros(len(values), dtype=np.int64)})
        return SimplePandasDataset(x_train=frame[["c"]], y_train=frame["y"], feature_names=["c"], target_name="y",
                                   categorical_features=["c"], continuous_features=[], target_categorical=False)

    class Snapshot:
        name = "failing"

    Snapshot.dataset, Snapshot.comparison_dataset = dataset(0), dataset(50)
    outcomes = []
    for allocation in range(int(sys.argv[1])):
        gc.collect()
        _testcapi.set_nomemory(allocation, allocation + 1)
        try:
            outcome = ["done", len(MissingUnknownFeatureCategoryScan.execute(snapshot=Snapshot).issues)]
        except Exception as error:
            outcome = [type(error).__name__, str(error)]
        finally:
            _testcapi.remove_mem_hooks()
        outcomes.append(outcome)
    outcomes.append(["done", len(MissingUnknownFeatureCategoryScan.execute(snapshot=Snapshot).issues)])
    print(json.dumps(outcomes))
    """
)


def test_a_failed_allocation_as_the_scan_is_entered_leaves_the_process_going():
    # Each of the first allocations failed in turn (one of them as the method is bound, others
    # as nanobind dispatches the call and as the arguments are bound) fails that scan alone.
    window = 30
    child = subprocess.run([sys.executable, "-c", FIRST_ALLOCATIONS_CHILD, str(window)],
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, (child.returncode, child.stderr[-2000:])
    *failed, after = json.loads(child.stdout.strip().splitlines()[-1])
    assert after == ["done", 100]
    assert len(failed) == window
    assert failed[0][0] == "MemoryError", failed[0]


# Allocations failed one at a time across the whole scan, from its entry to its result: the
# child says which allocation it is about to fail before each scan, so that one that ends the
# process is named. Every scan either raises a MemoryError with a sentence or gives the answer
# it gives with memory to spare, and the process goes on to give that answer again.
SWEEP_CHILD = textwrap.dedent(
    """
    import gc, json, sys

    import _testcapi
    import numpy as np
    import pandas as pd

    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.snapshots import snapshot_scans

    scan, allocations = getattr(snapshot_scans, sys.argv[1]), [int(n) for n in sys.argv[2].split(",")]

    def dataset(start):
        values = pd.Series([f"v{i}" for i in np.repeat(np.arange(start, start + 50), 2)], dtype=object)
        numbers = np.arange(100, dtype=float) + start
        frame = pd.DataFrame({"c": values, "n": numbers, "y": np.zeros(100, dtype=np.int64)})
        return SimplePandasDataset(x_train=frame[["c", "n"]], y_train=frame["y"], feature_names=["c", "n"],
                                   target_name="y", categorical_features=["c"], continuous_features=["n"],
                                   target_categorical=False)

    class Snapshot:
        name = "failing"

    Snapshot.dataset, Snapshot.comparison_dataset = dataset(0), dataset(50)

    def answer(result):
        return sorted(repr(sorted(vars(issue).items())) if hasattr(issue, "__dict__") else repr(issue)
                      for issue in result.issues)

    expected = answer(scan.execute(snapshot=Snapshot))
    print(json.dumps(["expected", len(expected)]), flush=True)
    def scan_failing_at(allocation):
        # In a function: a name stored at module level is an allocation of the test's own.
        gc.collect()
        _testcapi.set_nomemory(allocation, allocation + 1)
        try:
            result = scan.execute(snapshot=Snapshot)
        except BaseException as error:
            return [type(error).__name__, str(error)]
        finally:
            _testcapi.remove_mem_hooks()
        return ["done"] if answer(result) == expected else ["a different answer"]

    for allocation in allocations:
        print(json.dumps(["failing", allocation]), flush=True)
        outcome = scan_failing_at(allocation)
        again = "the same answer" if answer(scan.execute(snapshot=Snapshot)) == expected else "a different answer"
        print(json.dumps(["outcome", allocation, outcome, again]), flush=True)
    """
)


def sweep(name, allocations):
    """The outcome of each failed allocation (a child that ends is started again past it)."""
    outcomes, left = {}, list(allocations)
    while left:
        child = subprocess.run([sys.executable, "-c", SWEEP_CHILD, name, ",".join(map(str, left))],
                               capture_output=True, text=True, timeout=600)
        failing = None
        for line in child.stdout.splitlines():
            record = json.loads(line)
            if record[0] == "failing":
                failing = record[1]
            elif record[0] == "outcome":
                outcomes[record[1]] = (record[2], record[3])
                failing = None
        if failing is None:
            assert child.returncode == 0, (child.returncode, child.stderr[-2000:])
        else:
            outcomes[failing] = (["ended", f"{child.returncode}: {child.stderr[-500:]}"], None)
        left = [n for n in left if n not in outcomes]
    return outcomes


# (scan, allocations failed): every one of the first (the entry the scans share: the
# method's binding, nanobind's dispatch, the configured call's binding and recording of the
# arguments), then a fixed sample of the rest of the category scan, past its last.
SWEPT = [
    ("MissingUnknownFeatureCategoryScan",
     list(range(160)) + sorted(random.Random(7).sample(range(160, 2600), 140))),
    ("MissingDataScan", list(range(120))),
    ("DatasetDuplicateRowScan", list(range(120))),
    ("OutlierScan", list(range(120))),
]


@pytest.mark.parametrize("name, allocations", SWEPT, ids=[name for name, _ in SWEPT])
def test_every_failed_allocation_of_a_scan_is_a_memory_error_with_a_sentence(name, allocations):
    outcomes = sweep(name, allocations)
    wrong = {}
    for allocation, (outcome, after) in sorted(outcomes.items()):
        sound = outcome == ["done"] or (
            outcome[0] == "MemoryError" and outcome[1][:1].isupper() and outcome[1].endswith(".")
            and "memory" in outcome[1])
        # The interpreter's own tuple and dict of the call's arguments, made before any of the
        # library's code runs, fail with Python's MemoryError as it raises it.
        sound = sound or (1 <= allocation <= 3 and outcome == ["MemoryError", ""])
        if not sound or after != "the same answer":
            wrong[allocation] = (outcome, after)
    assert not wrong, wrong
