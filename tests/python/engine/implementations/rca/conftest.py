"""Scanned scripts with real lineages, and a test runner that answers from a table."""

import sys
import textwrap
import types
import uuid

import pandas as pd
import pytest

from pellar_navlet.engine.entities.rca_config import RCAConfig
from pellar_navlet.engine.entities.results import EntityTestResult
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

RUNNERS_MODULE = "pellar_navlet.engine.implementations.runners"


class Scan:
    """A scanned script and its data states by variable name."""

    def __init__(self, code):
        self.result = DebuggerCodeScanner().scan_code(code_str=textwrap.dedent(code).lstrip("\n"))
        assert self.result.scan_errors is None or not self.result.scan_errors

    def __getitem__(self, name):
        return next(s for s in self.result.values if name in s.names)


@pytest.fixture
def scan():
    return Scan


@pytest.fixture
def chain(scan):
    """raw (line 2) -> cleaned (line 3) -> features (line 4); labels (line 5) from cleaned."""
    return scan("""
        import pandas as pd
        raw = pd.DataFrame({"age": [20.0, 30.0, 40.0, 50.0], "income": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]})
        cleaned = raw.assign(age=raw["age"] * 1000)
        features = cleaned[["age", "income"]]
        labels = cleaned[["y"]]
    """)


@pytest.fixture
def diamond(scan):
    """raw (line 2) -> left (line 3) and right (line 4) -> merged (line 5)."""
    return scan("""
        import pandas as pd
        raw = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": [5.0, 6.0, 7.0, 8.0], "k": [1, 2, 3, 4]})
        left = raw[["a", "k"]]
        right = raw[["b", "k"]]
        merged = left.merge(right, on="k")
    """)


def plan(nodes, graph, entrypoint, config=None):
    """An RCA plan: tests per node (a graph node not listed runs z_score; every node gets an
    empty parameter map unless `config` is given)."""
    nodes = dict(nodes)
    for edge in graph:
        for label in edge[:2]:
            if label != "T":
                nodes.setdefault(label, ["z_score"])
    config = config if config is not None else {node: {} for node in nodes}
    return RCAConfig.model_validate({"tests": {"nodes": nodes, "config": config},
                                     "rca": {"graph": graph, "default_entrypoint": entrypoint}})


def climb(condition="failure", feature_filter=True, option="BASE", linkage=False):
    """The options of an edge that moves to the parent datasets."""
    return {"condition": condition, "switch_to_parent_context": True, "lineage_transition_option": option,
            "maintain_base_comparison_linkage": linkage, "feature_filter": feature_filter}


@pytest.fixture
def plans():
    """The two helpers above, for writing plans in tests."""
    return types.SimpleNamespace(plan=plan, climb=climb)


class StandInRunner:
    """Answers each test from a table keyed by (test alias, variable name of the dataset):
    a list of (issue name, feature) rows, or None for a test that did not run. Rows on
    features outside the bound columns are left out, as a test restricted to them would."""

    def __init__(self, outcomes, calls, code_scan_results=None, rca_recommender=None, telemetry=None):
        self.outcomes = outcomes
        self.calls = calls
        self.scan = code_scan_results

    def run(self, test_config, line_no=None, logs_storage=None):
        state = self.scan.get_dataframe_state_by_object_id(test_config.parameters["dataset"])
        name = ",".join(sorted(state.names))
        columns = test_config.metadata["parameters"]["dataset"]["features"]
        self.calls.append(types.SimpleNamespace(test=test_config.alias, dataset=name, columns=list(columns),
                                                parameters=dict(test_config.parameters), logs=logs_storage))
        rows = self.outcomes.get((test_config.alias, name), [])
        if rows is None:
            return EntityTestResult(uuid.uuid4(), test_config.alias, dict(test_config.parameters), None,
                                    test_ran=False, test=test_config)
        rows = [r for r in rows if r[1] is None or r[1] in columns]
        issues = pd.DataFrame(rows, columns=["name", "feature"])
        return EntityTestResult(uuid.uuid4(), test_config.alias, dict(test_config.parameters), None, test_ran=True,
                                result=(None, issues, None), test=test_config)


@pytest.fixture
def stand_in_runner(monkeypatch):
    """Replaces the engine's test runner for the walk; answers `outcomes` and records `calls`."""
    runner = types.SimpleNamespace(outcomes={}, calls=[], made=[])

    def make(**kwargs):
        runner.made.append(kwargs)
        return StandInRunner(runner.outcomes, runner.calls, **kwargs)

    module = types.ModuleType(RUNNERS_MODULE)
    module.PellarV1ContextAwareRunner = make
    monkeypatch.setitem(sys.modules, RUNNERS_MODULE, module)
    return runner
