"""The batch RCA of the chat: every failed test result that came back with a plan is analysed."""

import copy
import uuid

import pytest

from pellar_navlet.engine.daemons.runner_utils import run_rca_on_test_results
from pellar_navlet.engine.entities.results import EntityTestResult, RCAResults
from pellar_navlet.engine.implementations.rca import PellarRCARecommender
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner
from pellar_navlet.engine.test_pool import ConfigTestPool

# The cleaning step on line 4 scales one age by a thousand.
SCRIPT = """\
import numpy as np
import pandas as pd
raw = pd.DataFrame({"age": np.linspace(20, 60, 50), "income": np.linspace(1, 2, 50)})
cleaned = raw.assign(age=raw["age"].where(raw.index != 7, raw["age"] * 1000))
features = cleaned[["age", "income"]]
"""


@pytest.fixture(scope="module")
def scan():
    return DebuggerCodeScanner().scan_code(SCRIPT)


def state(scan, name):
    return next(s for s in scan.values if name in s.names)


def z_score_result(scan, name):
    test = copy.deepcopy(next(t for t in ConfigTestPool().list_all_configs if t.alias == "z_score"))
    test.parameters["dataset"] = state(scan, name).object_id
    return PellarV1ContextAwareRunner(scan, rca_recommender=PellarRCARecommender()).run(test)


def variant(result, **changes):
    fields = dict(run_id=uuid.uuid4(), test_name=result.test_name, test_params=result.test_params,
                  test_started=None, test_ran=result.test_ran, result=result.result, rca_config=result.rca_config,
                  test=result.test)
    fields.update(changes)
    return EntityTestResult(**fields)


def test_qualifying_results_are_analysed_and_ordered_by_line(scan):
    first, second = z_score_result(scan, "features"), z_score_result(scan, "features")
    clean = z_score_result(scan, "raw")
    assert first.number_of_issues() > 0 and first.rca_config is not None and clean.number_of_issues() == 0
    skipped = [variant(first, rca_config=None), variant(clean, rca_config=first.rca_config),
               variant(first, test=None)]
    features, raw = state(scan, "features"), state(scan, "raw")
    analysed = run_rca_on_test_results({features: [first, *skipped, second], raw: [variant(first)]}, scan)
    assert list(analysed) == [raw, features]
    result, record = analysed[features]
    assert result is second and isinstance(record, RCAResults)
    names = [context.dataset.name for _, context in record.results]
    assert names == ["features", "cleaned", "raw"]
    assert 'for feature "age" is at Dataset with variable names "cleaned" (created on line 4)' in record.interpret()


def test_nothing_to_analyse(scan):
    clean = z_score_result(scan, "raw")
    assert run_rca_on_test_results({}, scan) == {}
    assert run_rca_on_test_results({state(scan, "raw"): [clean]}, scan) == {}
