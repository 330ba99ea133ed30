"""Cost of scanning a script under the native trace hook, against running it plainly and
against a Python-level `sys.settrace` function that does comparable capture work.

The "C hook floor" column runs the script under a C trace function that does nothing (the
interpreter's `PyErr_Occurred`, which answers 0 when no error is pending). On CPython 3.11 a
thread with any C trace function runs every instruction through the tracing path, without
the specialised instructions, and makes a frame object for every call; that cost is the
interpreter's, and it is the floor that no trace-hook scanner can go under.

The "scan in a loop" column scans from inside a running asyncio event loop, as the daemon
does: the script then runs on a worker thread of its own.

OpenMP teams (scikit-learn's histogram gradient boosting) are limited to two threads unless
OMP_NUM_THREADS says otherwise: a team as large as the core count makes every timing depend
on whatever else the machine runs, and tracing slows only the Python part of a run.

The profile-hook scanner is measured the same way against its own floor, a C profile
function that does nothing, and against a Python `sys.setprofile` function doing the same
capture: on each call of a user function, and for both frames of each return, the frame's
function stack and a look-up of each captured local under it.

Every ratio is to the plain run; "above floor" is the scan's own cost, (scan - floor) / plain;
the last lines sum each column over the cases, by wall time and by the CPU time of the thread
that runs the script (which leaves out OpenMP's threads).
The runs of a case take turns, and each figure is the best of its repeats.

The gathered tasks' plain run depends on how the bench was started: `asyncio.run` on the main
thread, finding SIGINT at its default handler, installs its own and on leaving puts the default
back, and the conversion of its handler to a signal enum fails and formats the main task with
the reprs of the first gathered data frames (traced under every hook, so inside each floor).
A process started in the background of a non-interactive shell finds SIGINT ignored and skips
all of it: its plain run takes about a third of the time, so the case's ratios are about three
times larger. The first line printed says which way this run went.

The Python tracer is a floor, not a full re-implementation: per event it applies a cached
per-file user-code test, switches library frames' line events off, and on each user line and
each return into user code tests every local against the captured types (a data-frame
isinstance and the classifier protocol) the way the native tracer does.

    .venv/bin/python bench/code_scanner.py [--repeat 3]
"""

import argparse
import asyncio
import ctypes
import os
import signal
import sys
import sysconfig
import time
import typing

os.environ.setdefault("OMP_NUM_THREADS", "2")

import pandas as pd  # noqa: E402  (after the OpenMP setting, which loading the libraries reads)

from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner  # noqa: E402
from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation  # noqa: E402

PIPELINE = """
import numpy as np
import pandas as pd
from sklearn.ensemble import RandomForestClassifier
from sklearn.model_selection import train_test_split
rng = np.random.default_rng(0)
raw = pd.DataFrame(rng.normal(size=(20000, 12)), columns=[f"f{i}" for i in range(12)])
raw["target"] = (raw["f0"] + raw["f1"] > 0).astype(int)
def clean(frame):
    frame = frame.dropna()
    return frame[frame["f2"] > -3]
def features(frame):
    out = frame.copy()
    for col in ["f3", "f4", "f5"]:
        out[col + "_sq"] = out[col] ** 2
    return out
data = features(clean(raw))
X = data.drop(columns=["target"])
y = data["target"]
X_train, X_test, y_train, y_test = train_test_split(X, y, random_state=0)
model = RandomForestClassifier(n_estimators=30, random_state=0)
model.fit(X_train, y_train)
pred = model.predict(X_test)
"""

APPLY = """
import pandas as pd
frame = pd.DataFrame({"a": range(30000), "b": range(30000)})
def row_sum(row):
    total = row["a"] + row["b"]
    return total
frame["c"] = frame.apply(row_sum, axis=1)
"""

BOOSTING = """
import numpy as np
from sklearn.ensemble import HistGradientBoostingClassifier
rng = np.random.default_rng(0)
X = rng.normal(size=(100000, 20))
y = (X[:, 0] + X[:, 1] * X[:, 2] > 0).astype(int)
model = HistGradientBoostingClassifier(max_iter=100, early_stopping=False, random_state=0)
model.fit(X, y)
pred = model.predict(X)
"""


GATHER = """
import asyncio
import pandas as pd
async def fetch(i):
    await asyncio.sleep(0)
    frame = pd.DataFrame({"a": [i]})
    return frame
async def main():
    return await asyncio.gather(*[fetch(i) for i in range(100)])
parts = asyncio.run(main())
"""


@typing.runtime_checkable
class ClassifierProtocol(typing.Protocol):
    def fit(self, x, y): ...
    def predict(self, x): ...


LIBRARY = tuple(p for p in {sysconfig.get_path(n) for n in sysconfig.get_path_names()} if p)


def user_test():
    """A per-file cached user-code test of a frame."""
    decisions = {}

    def is_user(frame):
        name = frame.f_code.co_filename
        found = decisions.get(name)
        if found is None:
            found = decisions[name] = not (name.startswith("<frozen") or name.startswith(LIBRARY))
        return found

    return is_user


def captured(value):
    """Whether a local holds a value of a captured type (a data frame or series, or a model)."""
    if isinstance(value, type):
        return False
    return isinstance(value, (pd.DataFrame, pd.Series)) or isinstance(value, ClassifierProtocol)


def python_tracer():
    is_user = user_test()

    def capture(frame):
        for value in list(frame.f_locals.values()):
            captured(value)

    def trace(frame, event, arg):
        if event == "call":
            if not is_user(frame):
                frame.f_trace_lines = False
        elif event == "line":
            if is_user(frame):
                capture(frame)
        elif event == "return":
            back = frame.f_back
            if back is not None and is_user(back):
                capture(back)
        return trace

    return trace


def python_profiler():
    """The profile hook's capture in Python: per call of a user function and per return from
    or into user code, the frame's function stack (a walk of its callers naming each by its
    function and a hash of its caller's position) and a look-up of every captured local
    under that stack, as the native scanner does."""
    is_user = user_test()
    states = {}

    def stack(frame):
        entries = []
        while frame.f_back is not None:
            back = frame.f_back
            name = frame.f_code.co_name if is_user(frame) and frame.f_code.co_name != "<module>" else "main"
            if entries and name == "main" and entries[-1] == "main":
                break
            if name != "main":
                key = repr((back.f_code.co_filename, back.f_lineno, back.f_code.co_name, back.f_lasti))
                name = f"{name},{hash(key) & 0xFFFFFFFFFFFFFFFF:016x}"
            entries.append(name)
            frame = back
        return tuple(reversed(entries))

    def capture(frame):
        if not is_user(frame):
            return
        key = stack(frame)
        for name, value in list(frame.f_locals.items()):
            if name != "self" and captured(value):
                states.get((id(value), key))

    def profile(frame, event, arg):
        if event == "call":
            capture(frame)
        elif event == "return":
            back = frame.f_back
            if back is not None:
                capture(back)
            capture(frame)

    return profile


def c_noop_run(compiled, setter_name):
    """Runs the script under a C hook that does nothing, set by `PyEval_SetTrace` or `PyEval_SetProfile`."""
    setter = getattr(ctypes.pythonapi, setter_name)
    setter.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    setter.restype = None
    setter(ctypes.cast(ctypes.pythonapi.PyErr_Occurred, ctypes.c_void_p), None)
    try:
        exec(compiled, {"__name__": "__main__"})
    finally:
        setter(None, None)


def timed(runs, repeat):
    """The best wall time and the best CPU time of the calling thread of each run, the runs
    taking turns so that drifting load hits all alike."""
    best = {name: float("inf") for name in runs}
    cpu = {name: float("inf") for name in runs}
    for _ in range(repeat):
        for name, run in runs.items():
            start, start_cpu = time.perf_counter(), time.thread_time()
            run()
            cpu[name] = min(cpu[name], time.thread_time() - start_cpu)
            best[name] = min(best[name], time.perf_counter() - start)
    return best, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        print("SIGINT at its default handler: asyncio.run formats the main task as it leaves")
    else:
        print("SIGINT not at its default handler: asyncio.run leaves without formatting the main task")
    scanner = DebuggerCodeScanner()
    profiler = ProfilerScannerImplementation(scanner.MODULE_PATHS_TO_SKIP, scanner.user_code_cache)
    cases = (("pandas + scikit-learn", PIPELINE), ("per-row DataFrame.apply", APPLY),
             ("HistGradientBoostingClassifier, 10^5 x 20, 100 iterations", BOOSTING),
             ("asyncio.gather of 100 tasks", GATHER))
    totals = {"plain": 0.0, "floor": 0.0, "scan": 0.0, "profile floor": 0.0, "profile scan": 0.0}
    cpu_totals = dict.fromkeys(totals, 0.0)
    for label, code in cases:
        compiled = compile(code, "<string>", "exec")

        def hooked_run(install, hook):
            install(hook)
            try:
                exec(compiled, {"__name__": "__main__"})
            finally:
                install(None)

        async def scan_in_loop():
            return scanner.scan_code(code)

        # One untimed plain run: the script's imports are loaded before any timing.
        exec(compiled, {"__name__": "__main__"})
        best, cpu = timed({
            "plain": lambda: exec(compiled, {"__name__": "__main__"}),
            "floor": lambda: c_noop_run(compiled, "PyEval_SetTrace"),
            "scan": lambda: scanner.scan_code(code),
            "loop": lambda: asyncio.run(scan_in_loop()),
            "python": lambda: hooked_run(sys.settrace, python_tracer()),
            "profile floor": lambda: c_noop_run(compiled, "PyEval_SetProfile"),
            "profile scan": lambda: profiler.scan(code, {"__name__": "__main__"}),
            "python profile": lambda: hooked_run(sys.setprofile, python_profiler()),
        }, args.repeat)
        plain = best["plain"]
        for name in totals:
            totals[name] += best[name]
            cpu_totals[name] += cpu[name]
        print(f"{label}: plain {plain:.3f}s; C hook floor {best['floor'] / plain:.2f}x, "
              f"native scan {best['scan'] / plain:.2f}x (above floor {(best['scan'] - best['floor']) / plain:.2f}x), "
              f"scan in a loop {best['loop'] / plain:.2f}x, Python settrace {best['python'] / plain:.2f}x; "
              f"native/Python {best['scan'] / best['python']:.2f}")
        print(f"  profile hook: C profile floor {best['profile floor'] / plain:.2f}x, "
              f"native profile scan {best['profile scan'] / plain:.2f}x "
              f"(above floor {(best['profile scan'] - best['profile floor']) / plain:.2f}x), "
              f"Python setprofile {best['python profile'] / plain:.2f}x; "
              f"Python/native {best['python profile'] / best['profile scan']:.2f}")
        print(f"  thread CPU above floor: native scan {(cpu['scan'] - cpu['floor']) / cpu['plain']:.2f}x, "
              f"native profile scan {(cpu['profile scan'] - cpu['profile floor']) / cpu['plain']:.2f}x")
    plain = totals["plain"]
    print(f"all cases: the scan's own cost above the floor {(totals['scan'] - totals['floor']) / plain:.2f}x of the "
          f"plain runs; the profile scan's {(totals['profile scan'] - totals['profile floor']) / plain:.2f}x")
    plain = cpu_totals["plain"]
    print(f"all cases, thread CPU: the scan's own cost above the floor "
          f"{(cpu_totals['scan'] - cpu_totals['floor']) / plain:.2f}x; the profile scan's "
          f"{(cpu_totals['profile scan'] - cpu_totals['profile floor']) / plain:.2f}x")


if __name__ == "__main__":
    main()
