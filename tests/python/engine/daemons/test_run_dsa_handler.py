"""handle_run_dsa in process, with a real scan and test and an agent of the test's own:
what is published for the agent's answers and failures."""

import asyncio

import pytest

from pellar_navlet.agent.code_fix_base_agent import CodeFixOutput, FullCodeContext, SingleCodeFix
from pellar_navlet.agent.implementations import PydanticCodeFixAgentProvider
from pellar_navlet.engine.daemons.request_handlers.handlers import handle_run_dsa, handle_run_test, handle_scan
from pellar_navlet.engine.daemons.utils import (
    DaemonContext,
    default_rca_recommender_repo_factory,
    default_test_recommender_repo_factory,
)
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

from dsa_scripts import CORRUPTING_LINE, SCRIPT


class Publisher:
    def __init__(self):
        self.sent = []

    def send_json(self, obj, flags=0, **kwargs):
        self.sent.append(obj)


class Usage:
    input_tokens = 7
    output_tokens = 3


class Result:
    def __init__(self, fixes):
        self.output = CodeFixOutput(code_fixes=fixes)

    def usage(self):
        return Usage()


class ScriptedAgent:
    """An agent that answers with the fixes a test gives it, naming the first region's id."""

    def __init__(self, make_fixes):
        self.make_fixes = make_fixes
        self.contexts = []

    async def query_async(self, prompt, code_context):
        self.contexts.append((prompt, code_context))
        (object_id,) = code_context.code_fix_regions
        return Result(self.make_fixes(object_id))

    def get_provider_name(self):
        return "openai"


@pytest.fixture(scope="module")
def failed_test(tmp_path_factory):
    path = tmp_path_factory.mktemp("dsa") / "clean_data.py"
    path.write_text(SCRIPT)
    publisher, results = Publisher(), {}
    handle_scan(action_json={"action": "scan", "path": {"file": str(path)}}, code_scanner=DebuggerCodeScanner(None),
                recommender_repository=default_test_recommender_repo_factory(), scan_results_dict=results,
                publisher_socket=publisher, telemetry=None)
    (test,) = [t for t in publisher.sent[-1]["result"]
               if t["pellar_api"] == "pellar.missing_data" and t["line_no"] == CORRUPTING_LINE]
    handle_run_test(action_json={"action": "test", "test_id": test["test_id"], "path": str(path),
                                 "test_config": test["content"], "line_no": CORRUPTING_LINE},
                    scan_results_dict=results, test_results_dict={}, rca_recommender=default_rca_recommender_repo_factory(),
                    telemetry=None, publisher_socket=publisher)
    rca_config = publisher.sent[-1]["result"]["rca_config"]
    return results, {"action": "run_dsa", "test_id": test["test_id"], "path": str(path), "test_config": test["content"],
                     "rca_config": rca_config}


def run(failed_test):
    results, request = failed_test
    publisher = Publisher()
    asyncio.run(handle_run_dsa(action_json=dict(request), scan_results_dict=results, publisher_socket=publisher))
    return publisher.sent


def fix(object_id, code="clean = raw", description="d"):
    return SingleCodeFix(object_id=object_id, code_fix=code, code_fix_description=description)


def use(monkeypatch, agent):
    monkeypatch.setattr(PydanticCodeFixAgentProvider, "get_instance", staticmethod(lambda: agent))


def test_only_the_first_of_several_fixes_is_published(failed_test, monkeypatch, capsys):
    agent = ScriptedAgent(lambda i: [fix(i, "clean = raw.copy()", "first"), fix(i, "second"), fix(i, "third")])
    use(monkeypatch, agent)
    rca, dsa = run(failed_test)
    assert rca["type"] == "rca_result"
    assert dsa["type"] == "dsa_result"
    assert (dsa["result"]["result"], dsa["result"]["description"]) == ("clean = raw.copy()", "first")
    assert (dsa["result"]["inputTokens"], dsa["result"]["outputTokens"]) == (7, 3)
    prompt, context = agent.contexts[0]
    assert isinstance(context, FullCodeContext)
    assert context.original_code == SCRIPT
    assert "These are the packages imported in my script: import " in prompt
    assert "import numpy as np" in prompt and "import pandas as pd" in prompt
    (summary,) = context.test_result_metadata.values()
    assert summary["terminal_features_set"] == {"income"}
    (metadata,) = context.dataset_metadata.values()
    assert metadata["variable_names"] == ["clean"]


@pytest.mark.parametrize("make_fixes, message", [
    (lambda i: [], "The agent proposed no code fix."),
    (lambda i: [fix(i + 1)], "which has no code region in this request."),
])
def test_an_answer_without_a_usable_fix_ends_with_a_clear_error(failed_test, monkeypatch, make_fixes, message):
    use(monkeypatch, ScriptedAgent(make_fixes))
    rca, failure = run(failed_test)
    assert rca["type"] == "rca_result"
    assert failure["type"] == "dsa_failure" and failure["result"]["result"].endswith(message)
    assert failure["filename"] == failed_test[1]["path"]


def test_a_failure_while_the_agent_is_built_is_a_general_failure(failed_test, monkeypatch, capsys):
    def broken():
        raise RuntimeError("Unable to open config")

    monkeypatch.setattr(PydanticCodeFixAgentProvider, "get_instance", staticmethod(broken))
    (failure,) = run(failed_test)
    assert failure == {"type": "dsa_failure", "result": {"state": "error", "result": "Unable to open config",
                                                         "test_id": failed_test[1]["test_id"]},
                       "filename": failed_test[1]["path"]}
    out = capsys.readouterr().out
    assert "DSA Exception on : " in out and "Exception: Unable to open config" in out
    assert "RCA started" not in out


def test_the_context_reads_the_agent_at_each_read(monkeypatch):
    context = DaemonContext(publisher=None, telemetry=None)
    assert context.llm_agent is None
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
    monkeypatch.setenv("ANTHROPIC_API_KEY", "k" * 20)
    assert context.llm_agent.get_provider_name() == "anthropic"
    assert context.llm_agent is context.llm_agent
