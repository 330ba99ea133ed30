"""Batch test runs over a whole scan: the chat's `run_tests` and the older one of the utilities."""

import logging
import types

import pytest

from pellar_navlet.engine.daemons import runner_utils
from pellar_navlet.engine.daemons.utils import run_tests as old_run_tests
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

SCRIPT = """
import numpy as np
import pandas as pd
rng = np.random.default_rng(2)
raw = pd.DataFrame({"a": rng.normal(0, 1, 200), "b": rng.normal(5, 1, 200)})
raw.loc[3, "a"] = 40.0
step = raw.copy()
step["c"] = step["a"] * 2
last = step[["a", "c"]]
other = step[["b"]]
"""


def a_test(name, fails=False):
    return types.SimpleNamespace(name=name, fails=fails)


class Repository:
    """Recommends the listed tests for each state, in order, and counts the questions."""

    def __init__(self, per_state):
        self.per_state, self.asked = per_state, []

    def recommend(self, state):
        self.asked.append(state)
        return list(self.per_state(state))


class Runner:
    def __init__(self, interrupt_on=None):
        self.ran, self.interrupt_on = [], interrupt_on

    def run(self, test_config, line_no=None, logs_storage=None):
        assert line_no is None and logs_storage is None
        if test_config.name == self.interrupt_on:
            raise KeyboardInterrupt
        if test_config.fails:
            raise RuntimeError("broken test")
        self.ran.append(test_config.name)
        return types.SimpleNamespace(name=test_config.name)


@pytest.fixture(scope="module")
def scan():
    return DebuggerCodeScanner().scan_code(SCRIPT)


def test_each_state_runs_its_first_tests_and_failures_are_skipped(scan, caplog):
    states = scan.debug_candidate_test_states
    assert len(states) >= 2
    first = states[0]
    repository = Repository(lambda s: [a_test("boom", fails=True)] + [a_test(f"t{i}") for i in range(20)]
                            if s == first else [a_test("boom", fails=True)])
    runner = Runner()
    with caplog.at_level(logging.DEBUG, logger="pellar_navlet.engine.daemons.runner_utils"):
        results = runner_utils.run_tests(scan, test_recommender_repository=repository, test_runner=runner, max_tests=6)
    assert list(results) == [first]
    assert [r.name for r in results[first]] == ["t0", "t1", "t2", "t3", "t4"]
    assert repository.asked == states
    debug = [m for m in caplog.messages if m.startswith("Unhandled exception while running boom")]
    assert len(debug) == len(states) and any(str(sorted(first.names)[0]) in m for m in debug)


def test_no_tests_and_interrupts(scan):
    assert runner_utils.run_tests(scan, test_recommender_repository=Repository(lambda s: [a_test("x")]),
                                  test_runner=Runner(), max_tests=0) == {}
    with pytest.raises(KeyboardInterrupt):
        runner_utils.run_tests(scan, test_recommender_repository=Repository(lambda s: [a_test("stop")]),
                               test_runner=Runner(interrupt_on="stop"))


def test_the_defaults_run_the_packaged_tests_with_rca_plans(scan, tmp_path):
    from pellar_navlet.core.db.models.session import _use_dsn

    _use_dsn(f"sqlite:///{tmp_path / 'core.db'}")
    try:
        limited = runner_utils.run_tests(scan, max_tests=2)
        results = runner_utils.run_tests(scan)
    finally:
        _use_dsn("sqlite://")
    assert list(limited) == list(results) == scan.debug_candidate_test_states
    assert all(0 < len(records) <= 2 for records in limited.values())
    last = next(state for state in results if "last" in state.names)
    [z_score] = [r for r in results[last] if r.test_name == "z_score"]
    assert z_score.number_of_issues() == 2 and z_score.rca_config is not None
    assert all(r.rca_config is None for records in results.values() for r in records if r.number_of_issues() == 0)


def test_the_older_run_is_flat_over_every_candidate_state(scan):
    states = scan.candidate_test_states
    assert len(states) > len(scan.debug_candidate_test_states)
    names = {id(s): i for i, s in enumerate(states)}
    repository = Repository(lambda s: [a_test(f"s{names[id(s)]}a"), a_test("boom", fails=True), a_test(f"s{names[id(s)]}b")])
    runner = Runner()
    results = old_run_tests(scan, test_recommender_repository=repository, test_runner=runner)
    assert [r.name for r in results] == [n for i in range(len(states)) for n in (f"s{i}a", f"s{i}b")]
    with pytest.raises(KeyboardInterrupt):
        old_run_tests(scan, test_recommender_repository=Repository(lambda s: [a_test("stop")]),
                      test_runner=Runner(interrupt_on="stop"))
