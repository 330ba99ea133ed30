"""The code-fix chain of a whole script against a stand-in vendor, with real scan, test and
RCA results: concurrent queries, grouping by dataset, reconciliation and the fixed source."""

import asyncio
import copy
import json
import logging
import threading

import pytest

from pellar_navlet.agent.agent_utils import (
    SingleCodeFixWithOrigin,
    _extract_code_fix_regions_and_metadata,
    _get_codefix_region_for_state,
    apply_reconciled_fixes,
    run_agent_code_fix,
    run_agent_code_fix_reconciliations,
)
from pellar_navlet.agent.code_fix_base_agent import InvalidPythonCodeError, SingleCodeFix
from pellar_navlet.agent.code_reconciliation_base_agent import ReconciledSingleCodeFix
from pellar_navlet.agent.implementations.code_reconciliation_agents import PydanticOpenAICodeReconciliationAgent
from pellar_navlet.agent.implementations.pydantic_agent import PydanticOpenAICodeFixAgent
from pellar_navlet.engine.daemons.runner_utils import run_rca_on_test_results
from pellar_navlet.engine.implementations.rca import PellarRCARecommender
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner
from pellar_navlet.engine.test_pool import ConfigTestPool

KEY = "sk-test-0123456789abcdef"

# Line 4 scales one age by a thousand; line 6, independently, one income.
SCRIPT = """\
import numpy as np
import pandas as pd
raw = pd.DataFrame({"age": np.linspace(20, 60, 50), "income": np.linspace(1, 2, 50)})
cleaned = raw.assign(age=raw["age"].where(raw.index != 7, raw["age"] * 1000))
features = cleaned[["age"]]
other = raw.assign(income=raw["income"].where(raw.index != 3, raw["income"] * 1000))
incomes = other[["income"]]
"""

AGE_CLIP = 'cleaned = raw.assign(age=raw["age"].clip(upper=100))'
AGE_SCALE = 'cleaned = raw.assign(age=raw["age"].where(raw["age"] < 1000, raw["age"] / 1000))'
INCOME_COPY = "other = raw.copy()"
MERGED = 'cleaned = raw.copy()\ncleaned["age"] = cleaned["age"].clip(upper=100)\ncleaned = cleaned.copy()'


@pytest.fixture(scope="module")
def scan():
    return DebuggerCodeScanner().scan_code(SCRIPT)


def state(scan, name):
    return next(s for s in scan.values if name in s.names)


def failed_issue(scan, name):
    test = copy.deepcopy(next(t for t in ConfigTestPool().list_all_configs if t.alias == "outliers"))
    test.parameters["dataset"] = state(scan, name).object_id
    result = PellarV1ContextAwareRunner(scan, rca_recommender=PellarRCARecommender()).run(test)
    assert result.number_of_issues() > 0
    ((_, rca),) = run_rca_on_test_results({state(scan, name): [result]}, scan).values()
    return result, (state(scan, name), rca)


@pytest.fixture(scope="module")
def issues(scan):
    """Two failed tests that lead to the cleaning step of line 4, and one to that of line 6."""
    return dict(failed_issue(scan, name) for name in ("features", "cleaned", "incomes"))


def call(*fixes):
    return {"code_fixes": [{"object_id": i, "code_fix": c, "code_fix_description": d} for i, c, d in fixes]}


def dataset_of(body, ids):
    text = json.dumps(body)
    (found,) = [i for i in ids if f"<dataset_id>{i}</dataset_id>" in text]
    return found


def test_the_chain_turns_three_failed_tests_into_one_fixed_source(stand_in_vendor, scan, issues, caplog):
    cleaned, other = state(scan, "cleaned").object_id, state(scan, "other").object_id
    answered = {cleaned: 0, other: 0}
    lock = threading.Lock()

    def code_fix_answer(request):
        dataset = dataset_of(request, (cleaned, other))
        with lock:
            answered[dataset] += 1
            turn = answered[dataset]
        if dataset == other:
            return call((other, INCOME_COPY, "Keep incomes."))
        if turn == 1:  # the same fix twice: the later description wins
            return call((cleaned, AGE_CLIP, "Clip ages."), (cleaned, AGE_CLIP, "Clip ages at 100."))
        return call((cleaned, AGE_SCALE, "Undo the scaling."))

    # The stand-in answers none of the three until all three have arrived.
    stand_in_vendor.barrier = threading.Barrier(3, timeout=20)
    stand_in_vendor.answer(*[("call", code_fix_answer)] * 3)
    fixes = asyncio.run(run_agent_code_fix(scan_results=scan, source_code=SCRIPT, issues=issues,
                                           agent=PydanticOpenAICodeFixAgent(api_key=KEY)))
    assert len(stand_in_vendor.requests) == 3
    assert list(fixes) == [cleaned, other]
    first, second = fixes[cleaned]
    assert {first.code_fix, second.code_fix} == {AGE_CLIP, AGE_SCALE}
    assert next(f for f in fixes[cleaned] if f.code_fix == AGE_CLIP).code_fix_description == "Clip ages at 100."
    # In the order the queries were started: the test of "features", then that of "cleaned".
    tests = list(issues)
    assert [f.originating_state.names for f in fixes[cleaned]] == [{"features"}, {"cleaned"}]
    assert first.originating_test is tests[0].test and second.originating_test is tests[1].test
    (only,) = fixes[other]
    assert isinstance(only, SingleCodeFixWithOrigin) and isinstance(only, SingleCodeFix)
    assert (only.code_fix, only.originating_state.names, only.originating_test) == (
        INCOME_COPY, {"incomes"}, tests[2].test)

    # One merge, for the dataset with two fixes: the first answer does not parse, the second
    # passes but names the other dataset, and still lands on its own.
    stand_in_vendor.barrier = None
    merge = {"object_id": other, "code_fix": MERGED, "code_fix_description": "Clip ages.",
             "reconciliation_description": "Kept the clip."}
    stand_in_vendor.answer(("call", dict(merge, code_fix="cleaned = (")), ("call", merge))
    reconciled = asyncio.run(run_agent_code_fix_reconciliations(
        scan_results=scan, source_code=SCRIPT, code_fixes_by_state=fixes,
        agent=PydanticOpenAICodeReconciliationAgent(api_key=KEY)))
    bodies = stand_in_vendor.bodies()[3:]
    assert len(bodies) == 2
    assert bodies[1]["messages"][-1]["content"] == "Syntax error on line 1: '(' was never closed."
    request = json.dumps(bodies[0])
    assert "The following are the proposed individual code fixes: \\n<Code Fixes>" in request
    assert "These are the packages imported in my script: import pandas as pd" in request
    assert list(reconciled) == [other, cleaned]
    assert reconciled[other] == ReconciledSingleCodeFix(
        object_id=other, code_fix=INCOME_COPY, code_fix_description="Keep incomes.",
        reconciliation_description="None needed for single fix")
    assert reconciled[cleaned] == ReconciledSingleCodeFix(**dict(merge, object_id=cleaned))

    fixed = apply_reconciled_fixes(src_code=SCRIPT, scan_results=scan, reconciled_code_fixes=reconciled)
    lines = SCRIPT.splitlines()
    assert fixed.splitlines() == lines[:3] + MERGED.splitlines() + [lines[4], INCOME_COPY, lines[6]]
    assert not [r for r in caplog.records if r.levelno >= logging.ERROR]


class StubAgent:
    """An agent whose queries finish in reverse order of their start, each with its own
    result or error; it counts the queries asked for and those that ran."""

    def __init__(self, outcomes):
        self.outcomes = list(outcomes)
        self.asked = 0
        self.ran = []

    def query_async(self, prompt, code_context):
        number = self.asked
        self.asked += 1
        return self._query(number, code_context)

    async def _query(self, number, code_context):
        self.ran.append(code_context)
        await asyncio.sleep(0.05 * (len(self.outcomes) - number))
        outcome = self.outcomes[number]
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome


class Run:
    def __init__(self, output):
        self.output = output


class Output:
    def __init__(self, *fixes):
        self.code_fixes = [SingleCodeFix(object_id=i, code_fix=c, code_fix_description=d) for i, c, d in fixes]


def test_a_failed_query_is_logged_and_the_others_kept(scan, issues, caplog):
    cleaned, other = state(scan, "cleaned").object_id, state(scan, "other").object_id
    agent = StubAgent([Run(Output((cleaned, "a = 1", "one"))), RuntimeError("vendor down"),
                       Run(Output((other, "b = 2", "two")))])
    fixes = asyncio.run(run_agent_code_fix(scan, SCRIPT, issues, agent))
    assert {k: [f.code_fix for f in v] for k, v in fixes.items()} == {cleaned: ["a = 1"], other: ["b = 2"]}
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR] == ["Agent query failed: vendor down"]
    assert caplog.records[-1].name == "pellar_navlet.agent.agent_utils"


def test_every_query_failing_raises_the_first_error_after_logging_each(scan, issues, caplog):
    errors = [ValueError("first"), RuntimeError("second"), KeyError("third")]
    with pytest.raises(ValueError, match="^first$"):
        asyncio.run(run_agent_code_fix(scan, SCRIPT, issues, StubAgent(errors)))
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR] == [
        "Agent query failed: first", "Agent query failed: second", "Agent query failed: 'third'"]


def test_no_agent_and_no_usable_dataset():
    with pytest.raises(ValueError, match=r"^Unable to get agent instance and none has been provided\.$"):
        asyncio.run(run_agent_code_fix(None, "", {}))
    with pytest.raises(ValueError, match=r"^Unable to create reconciliation agent and none and been provided\.$"):
        asyncio.run(run_agent_code_fix_reconciliations(None, "", {}))
    assert asyncio.run(run_agent_code_fix(Scan(), "", {}, StubAgent([]))) == {}


class Scan:
    imports = ""


class BrokenRCA:
    def get_terminal_node_context(self):
        raise LookupError("no graph")


def test_a_failing_preparation_cancels_the_queries_already_started(scan, issues):
    (test_result, pair), *_ = issues.items()
    broken = {test_result: pair, "later": (pair[0], BrokenRCA())}
    agent = StubAgent([Run(Output()), Run(Output())])

    async def chain():
        with pytest.raises(LookupError, match="no graph"):
            await run_agent_code_fix(scan, SCRIPT, broken, agent)
        return len(asyncio.all_tasks())

    assert asyncio.run(chain()) == 1  # only the chain's own task is left
    assert agent.asked == 1 and agent.ran == []  # started, then cancelled before it sent anything


def test_regions_and_metadata_of_a_dataset(scan, issues):
    cleaned = state(scan, "cleaned")
    region = _get_codefix_region_for_state(cleaned, SCRIPT)
    assert (region.start_line, region.start_column, region.end_line, region.end_column) == (4, 0, 4, 77)
    assert region.code == "cleaned = raw.assign(age=raw['age'].where(raw.index != 7, raw['age'] * 1000))"
    result, (_, rca) = next(iter(issues.items()))
    triple = rca.get_terminal_node_context()[0]
    extracted = _extract_code_fix_regions_and_metadata(dataset_state=cleaned, terminal_features_set=triple[2],
                                                       rca_test_results=triple[1], source_code=SCRIPT)
    assert extracted[0] == region
    assert extracted[1]["terminal_features_set"] == {"age"}
    assert extracted[2]["object_id"] == str(cleaned.object_id)


class NoNode:
    node = None
    names = {"a"}
    line_no = 3


def test_a_state_without_a_node_has_no_region():
    with pytest.raises(ValueError, match=r"^Unable to get CodeFixRegion for \{'a'\}$"):
        _get_codefix_region_for_state(NoNode())
    with pytest.raises(ValueError, match=r"^Unable to find node for \{'a'\}\.$"):
        _extract_code_fix_regions_and_metadata(dataset_state=NoNode(), terminal_features_set=None,
                                               rca_test_results=None)


class StubReconciler:
    def __init__(self, outcomes):
        self.outcomes = list(outcomes)
        self.contexts = []
        self.ran = 0

    def run(self, code_context):
        number = len(self.contexts)
        self.contexts.append(code_context)
        return self._run(number)

    async def _run(self, number):
        self.ran += 1
        await asyncio.sleep(0.05 * (len(self.outcomes) - number))
        outcome = self.outcomes[number]
        if isinstance(outcome, BaseException):
            raise outcome
        return Run(outcome)


def fix(object_id, code, description="d"):
    return SingleCodeFix(object_id=object_id, code_fix=code, code_fix_description=description)


def merged(object_id, code):
    return ReconciledSingleCodeFix(object_id=object_id, code_fix=code, code_fix_description="m",
                                   reconciliation_description="r")


def test_a_failed_merge_is_logged_and_left_out(scan, caplog):
    cleaned, other = state(scan, "cleaned").object_id, state(scan, "other").object_id
    agent = StubReconciler([InvalidPythonCodeError("gave up"), merged(12345, "other = raw")])
    by_state = {cleaned: [fix(cleaned, "a = 1"), fix(cleaned, "a = 2"), fix(cleaned, "a = 3")],
                other: [fix(other, "b = 1"), fix(other, "b = 2")], 777: [fix(777, "c"), fix(777, "d")]}
    result = asyncio.run(run_agent_code_fix_reconciliations(scan, SCRIPT, by_state, agent))
    assert list(result) == [other] and result[other].object_id == other
    assert [f.code_fix for f in agent.contexts[0].single_code_fixes] == ["a = 1", "a = 2", "a = 3"]
    assert agent.contexts[0].code_fix_region == _get_codefix_region_for_state(state(scan, "cleaned"), SCRIPT)
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR] == [
        "Code fix reconciliation skipped for dataset 777: no scanned state has this object id.",
        f"Code fix reconciliation failed for dataset {cleaned}: gave up"]


@pytest.mark.parametrize("empty, message", [
    (12, r"^Unknown dataset with id 12\.$"),
    ("cleaned", r"^No code fixes found for \{'cleaned'\}$"),
])
def test_a_dataset_without_fixes_ends_the_merges_already_started(scan, empty, message):
    other = state(scan, "other").object_id
    empty = state(scan, "cleaned").object_id if empty == "cleaned" else empty
    agent = StubReconciler([merged(other, "x = 1")])
    by_state = {other: [fix(other, "a"), fix(other, "b")], empty: []}

    async def chain():
        with pytest.raises(ValueError, match=message):
            await run_agent_code_fix_reconciliations(scan, SCRIPT, by_state, agent)
        return len(asyncio.all_tasks())

    assert asyncio.run(chain()) == 1  # the started merge was cancelled and awaited
    assert len(agent.contexts) == 1 and agent.ran == 0


def test_applying_fixes(scan):
    cleaned, other = state(scan, "cleaned").object_id, state(scan, "other").object_id
    assert apply_reconciled_fixes(SCRIPT, scan, {}) == SCRIPT
    # Given in descending line order, applied in region order.
    fixed = apply_reconciled_fixes(SCRIPT, scan, {other: merged(other, "other = 1"), cleaned: merged(cleaned, "c = 1")})
    assert fixed.splitlines()[3] == "c = 1" and fixed.splitlines()[5] == "other = 1"
    with pytest.raises(ValueError, match="^code_fix_list and code_fix_regions must have same length$"):
        apply_reconciled_fixes(SCRIPT, scan, {999: merged(999, "x = 1")})


LOOPED = """\
import pandas as pd
raw = pd.DataFrame({'a': [1.0, None, 3.0], 'c': [4.0, 5.0, None]})
"""


@pytest.mark.parametrize("rest, end_line", [
    # The answers made by a loop, then set as a column: the region reaches over what makes them.
    ("answers = []\nfor value in raw['a']:\n    answers.append(value * 2)\nraw['b'] = answers\nprint(raw)\n", 6),
    # A loop that changes the table in place belongs to it.
    ("for column in ['a', 'c']:\n    raw[column] = raw[column].fillna(0)\nprint(raw)\n", 4),
    # A table made from it that the change does not read ends the region.
    ("other = raw['a'] * 2\nraw['b'] = raw['a'] * 3\n", 2),
    # What is made after the last change, and never set, stays out.
    ("raw['b'] = raw['a'] * 3\nanswers = []\nfor value in raw['a']:\n    answers.append(value)\n", 3),
])
def test_the_region_of_a_table_reaches_over_what_its_changes_in_place_read(rest, end_line):
    script = LOOPED + rest
    region = _get_codefix_region_for_state(state(DebuggerCodeScanner().scan_code(script), "raw"), script)
    assert (region.start_line, region.end_line) == (2, end_line), region
    lines = script.splitlines()
    assert region.code.splitlines() == [lines[1][region.start_column:], *lines[2:end_line]]
