"""Calls one batch of the package's public callables with wrong-typed arguments.

Run as a child process by test_public_callables.py (an abort then ends only this process):
argv[1] is the batch number, argv[2] the number of batches, argv[3] the file to which each
call is written just before it is made (so an abort names its call), argv[4] the JSON report
of the calls whose failure was not an `Exception` with a sentence.
"""

import importlib
import json
import math
import pkgutil
import sys
import warnings

import numpy as np
import pandas as pd

warnings.simplefilter("ignore")

# Modules left out, each with why: their callables start servers, block, or reach the network.
SKIPPED_MODULES = {
    "pellar_navlet.spark": "every call starts a local Spark (a JVM of about 1 GB)",
    "pellar_navlet.engine.daemons": "the daemon's entry points bind ZeroMQ sockets and block in the message loop",
    "pellar_navlet.authenticate": "the login starts a loopback HTTP server, opens a browser and waits for the answer",
    "pellar_navlet.engine.client": "the client connects to a running daemon and waits for its replies",
    "pellar_navlet.engine.telemetry": "telemetry posts to the telemetry service over the network",
    "pellar_navlet.agent.llm": "the chat models call LLM services over the network",
    "pellar_navlet.agent.providers": "the providers call LLM services over the network",
}

WRONG_VALUES = {
    "None": lambda: None,
    "NaN": lambda: math.nan,
    "float": lambda: 1.5,
    "text": lambda: "x",
    "empty list": lambda: [],
    "empty frame": lambda: pd.DataFrame(),
    "Series": lambda: pd.Series([1.5, None, 3.0], name="x"),
    "list": lambda: [1, "a", None],
    "dict": lambda: {"a": 1, 2: [None]},
    "huge int": lambda: 10**40,
    "complex frame": lambda: pd.DataFrame({"z": np.array([1 + 1j, 2, 3 + 5j])}),
}

MAX_ARITY = 3


def skipped(module_name):
    return any(module_name == name or module_name.startswith(name + ".") for name in SKIPPED_MODULES)


def defined_here(target, module_name):
    """Whether the package defines `target` at this module path: in the module itself, or in
    the native module it re-exports."""
    defined_in = getattr(target, "__module__", None)
    return defined_in == module_name or (isinstance(defined_in, str) and defined_in.startswith("pellar_navlet._native"))


def public_callables():
    """Every function and class defined by a module of the package, each once, in a fixed order."""
    import pellar_navlet

    found = []
    seen = set()
    for info in pkgutil.walk_packages(pellar_navlet.__path__, "pellar_navlet."):
        if skipped(info.name):
            continue
        module = importlib.import_module(info.name)
        for name in sorted(vars(module)):
            target = getattr(module, name)
            if name.startswith("__") or not callable(target) or not defined_here(target, info.name):
                continue
            if id(target) in seen:
                continue
            seen.add(id(target))
            found.append((f"{info.name}:{name}", target))
    return found


def answered(error):
    """An exception with a sentence; a KeyError answers with its key, as Python's own do."""
    text = str(error).strip()
    if isinstance(error, KeyError):
        return bool(error.args)
    return bool(text) and "std::" not in text and "bad_cast" not in text


def call_all(path, function, progress, failures):
    for arity in range(MAX_ARITY + 1):
        for label, make in WRONG_VALUES.items():
            if arity == 0 and label != "None":
                continue
            case = f"{path}({', '.join([label] * arity)})"
            progress.write(case + "\n")
            progress.flush()
            try:
                function(*[make() for _ in range(arity)])
            except Exception as error:
                if not answered(error):
                    failures.append({"call": case, "error": type(error).__name__, "text": str(error)[:200]})
            except BaseException as error:  # SystemExit, KeyboardInterrupt: no answer to a caller
                failures.append({"call": case, "error": type(error).__name__, "text": "not an Exception"})


def instance_of(cls):
    """An instance built without arguments or from one wrong value, else None."""
    for arguments in [()] + [(make(),) for make in WRONG_VALUES.values()]:
        try:
            return cls(*arguments)
        except Exception:
            continue
    return None


def main():
    batch, batches = int(sys.argv[1]), int(sys.argv[2])
    failures = []
    with open(sys.argv[3], "w") as progress:
        for path, target in public_callables()[batch::batches]:
            call_all(path, target, progress, failures)
            if not isinstance(target, type):
                continue
            instance = instance_of(target)
            if instance is None:
                continue
            for name in sorted(dir(target)):
                if name.startswith("__"):
                    continue
                try:
                    method = getattr(instance, name)
                except Exception:
                    continue
                if callable(method) and not isinstance(method, type):
                    call_all(f"{path}.{name}", method, progress, failures)
    with open(sys.argv[4], "w") as report:
        json.dump(failures, report)


if __name__ == "__main__":
    main()
