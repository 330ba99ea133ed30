import copy
import json
import logging
import re
import sys

import pandas as pd
import pytest

from pellar_navlet.engine.anomaly_detection.detectors.llm_data_profiler import abstract_llm
from pellar_navlet.engine.anomaly_detection.detectors.llm_data_profiler.abstract_llm import (
    LLM,
    ChatGPT4oLLM,
    GoogleLLM,
    LLMLoadingError,
    LLMProvider,
    LocalOllama,
)
from pellar_navlet.engine.anomaly_detection.detectors.llm_data_profiler.llm_data_profiler import DataProfiler

NATIVE = sys.modules["pellar_navlet._native.engine.anomaly_detection.detectors.llm_data_profiler.abstract_llm"]
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.fixture(autouse=True)
def no_cached_backend(monkeypatch):
    monkeypatch.setattr(LLMProvider, "_instance", None)


class Backend:
    """Any object with send_prompt serves; this one answers from a script."""

    def __init__(self, *replies):
        self.replies = list(replies)
        self.prompts = []

    def send_prompt(self, prompt):
        self.prompts.append(prompt)
        reply = self.replies.pop(0)
        if isinstance(reply, Exception):
            raise reply
        return reply(prompt) if callable(reply) else reply


def record(description, **fields):
    return {"name": "pandas_logic_test", "description": description, "parameters": {}, "metadata": {}, **fields}


def ids_in(prompt):
    return re.findall(r"Rule ([0-9a-f-]{36}): ", prompt)


def verdicts(valid):
    def reply(prompt):
        return json.dumps({"rule_evaluations": [{"rule id": i, "evaluation": "valid" if valid else "not valid"}
                                                for i in ids_in(prompt)]})
    return reply


class TestCleaning:
    def test_repeats_go_and_the_earliest_record_stays_where_the_last_stood(self):
        first_a = record("a", alias="first")
        records = [first_a, record("b"), record("a", alias="second"), record("c")]
        kept = copy.deepcopy(records)
        out = DataProfiler.filter_expectations(expectations=records, profiler=DataProfiler(None))
        assert [r["description"] for r in out] == ["c", "a", "b"]
        assert out[1]["alias"] == "first"
        assert all(r["metadata"] == {"LLM Validated": False} and "rule_id" not in r for r in out)
        assert records == kept  # the caller's records are left as they were

    def test_rule_ids_are_fresh_uuid4_texts_replacing_any(self):
        rules = DataProfiler(None).rules_cleaner_enhanced([record("x", rule_id="mine"), {}, {"description": ""}])
        assert [r.get("description") for r in rules] == [None, "x"]
        assert all(UUID4.match(r["rule_id"]) for r in rules)
        assert rules[0] == {"rule_id": rules[0]["rule_id"]}  # the earliest of the records without a description

    def test_a_record_without_metadata_gets_no_flag(self):
        out = DataProfiler.filter_expectations([{"description": "d", "rule_id": "x"}], DataProfiler(None))
        assert out == [{"description": "d"}]


class TestBatches:
    def test_seven_rules_make_three_prompts_and_odd_replies_spoil_only_their_batch(self, caplog):
        backend = Backend(verdicts(True), "no braces here", json.dumps({"rule_evaluations": {"rule id": "x"}}))
        records = [record(f"r{i}") for i in range(7)]
        with caplog.at_level(logging.INFO):
            out = DataProfiler.filter_expectations(records, DataProfiler(None, llm=backend))
        assert [len(ids_in(p)) for p in backend.prompts] == [3, 3, 1]
        assert [r["metadata"]["LLM Validated"] for r in out] == [True] * 3 + [False] * 4
        assert "[DataProfiler] No valid JSON from LLM response." in caplog.messages
        assert any(m.startswith("[DataProfiler] Error with LLM: ") for m in caplog.messages)
        assert "[DataProfiler] Enhanced rule cleaning on 7 rules." in caplog.messages

    def test_a_failing_backend_and_bad_json_are_logged_per_batch(self, caplog):
        backend = Backend(ValueError("boom"), "{not json}", "prose ```json\n" + verdicts(False)("") + "```")
        profiler = DataProfiler(None, llm=backend)
        with caplog.at_level(logging.INFO):
            assert profiler.evaluate_rules_validity_batch([record("a")] * 3, batch_size=1) == []
        assert "[DataProfiler] Error with LLM: boom" in caplog.messages

    @pytest.mark.parametrize("size, expected", [(1, [[1], [2], [3]]), (2, [[1, 2], [3]]), (-1, [])])
    def test_batching(self, size, expected):
        assert DataProfiler(None).batch_rules([1, 2, 3], batch_size=size) == expected

    def test_batch_size_zero_is_refused_and_the_default_is_one(self):
        with pytest.raises(ValueError):
            DataProfiler(None).batch_rules([1], 0)
        assert DataProfiler(None).batch_rules([1, 2]) == [[1], [2]]

    def test_without_backend_no_prompt(self, caplog):
        with caplog.at_level(logging.INFO):
            assert DataProfiler(None).evaluate_rule_validity([record("a")]) == []
        assert "No LLM backend." in caplog.messages


class TestJoin:
    @pytest.mark.parametrize("verdict, flag", [("valid", True), ("Valid", False), (" valid", False),
                                               ("not valid", False)])
    def test_only_the_exact_word_validates(self, verdict, flag):
        rules = [record("a", rule_id="r1")]
        out = DataProfiler.join_rules_with_expectations([{"rule id": "r1", "evaluation": verdict}], rules)
        assert out[0]["metadata"] == {"LLM Validated": flag} and "rule_id" not in out[0]
        assert rules[0]["metadata"] == {} and rules[0]["rule_id"] == "r1"

    def test_the_last_evaluation_of_an_id_decides(self):
        out = DataProfiler.join_rules_with_expectations(
            [{"rule id": "r", "evaluation": "valid"}, {"rule id": "r", "evaluation": "not valid"},
             {"rule id": "R", "evaluation": "valid"}], [record("a", rule_id="r")])
        assert out[0]["metadata"]["LLM Validated"] is False


class TestPrompt:
    def test_lines_and_indentation(self):
        prompt = DataProfiler(None).generate_rule_evaluation_prompt(
            [{"description": "first  ", "rule_id": "r1"}, {"description": ""}, {"description": "last \n "}])
        lines = prompt.split("\n")
        assert lines[0].startswith("Use common sense to evaluate each rule.")
        assert lines[1] == "" and lines[16] == ""
        assert lines[2] == " " * 20 + "Ensure that the output is in the following format:"
        assert lines[3] == " " * 20 + "```json" and lines[15] == " " * 20 + "```"
        assert lines[7] == " " * 24 + '"rule id": <str>,'
        assert lines[17:] == [" " * 20 + "Rule r1: first  ", "Rule 1: No description", "Rule 2: last"]

    def test_no_rules_end_with_the_fence(self):
        assert DataProfiler(None).generate_rule_evaluation_prompt([]).endswith("```")

    @pytest.mark.parametrize("parameters, expected", [
        ({"min_value": 1, "max_value": 5}, "x to be between 1 and 5, y to be between 1 and 5"),
        ({"min_value": 1}, "x to satisfy the condition, y to satisfy the condition"),
        ({"min_value": None, "max_value": 5}, "x to satisfy the condition, y to satisfy the condition"),
    ])
    def test_between_rewrite(self, parameters, expected):
        rule = {"name": "expect_column_values_to_be_between", "parameters": parameters,
                "description": "x to satisfy the condition, y to satisfy the condition"}
        kept = copy.deepcopy(rule)
        assert DataProfiler._rewrite_rule_description(rule) == expected
        assert rule == kept


@pytest.mark.parametrize("confidence, support, expected", [
    (0.2, 0.2, "not valid"), (0.21, 0.0, "valid"), (0.0, 0.3, "valid")])
def test_second_order_verifier(confidence, support, expected):
    evaluations = [{"evaluation": "not valid", "confidence": confidence, "support": support},
                   {"evaluation": "maybe", "confidence": 1.0}]
    assert DataProfiler.second_order_verifier(evaluations) is evaluations
    assert [e["evaluation"] for e in evaluations] == [expected, "maybe"]


def test_dataset_summary_against_pandas():
    frame = pd.DataFrame({"n": [1.0, 2.5, None], "t": ["a", "b", "c"]})
    lines = DataProfiler(frame).generate_dataset_summary().split("\n")
    assert [c.strip() for c in lines[0].strip("|").split("|")] == ["Column Name", "Data Type", "Mean"]
    assert [c.strip() for c in lines[2].strip("|").split("|")] == ["n", str(frame["n"].dtype),
                                                                    f"{frame['n'].mean():.2f}"]
    assert [c.strip() for c in lines[3].strip("|").split("|")] == ["t", "object", "N/A"]


class TestBackends:
    def test_names_and_the_abstract_base(self):
        assert LocalOllama().name == 'Local Ollama running ("llama3.1")'
        assert ChatGPT4oLLM("sk-1234").name == 'ChatGPT4o running ("gpt-4o")'
        google = GoogleLLM("g-1234")
        assert google.name == 'ChatGoogleGenerativeAI running ("gemini-2.0-flash-001")'
        assert google.chat_model.model == "gemini-2.0-flash-001" and google.chat_model.max_retries == 2
        with pytest.raises(TypeError, match="Can't instantiate abstract class"):
            LLM()

        class Half(LLM):
            def send_prompt(self, prompt):
                return prompt

        with pytest.raises(TypeError):
            Half()

    def test_prompt_failures_name_the_back_end_and_never_the_key(self, stand_in_vendor, monkeypatch):
        monkeypatch.setenv("OPENAI_API_KEY", "sk-openai-secret-1234")
        stand_in_vendor.answer(("raw", 401, {"error": "bad key sk-openai-secret-1234"}),
                               ("raw", 500, {"error": "g"}), ("raw", 500, {"error": "g"}), ("raw", 500, {}),
                               ("raw", 500, {}))
        with pytest.raises(ValueError, match=r"^Error during ChatGPT4o prompt generation: .*401") as caught:
            ChatGPT4oLLM("sk-openai-secret-1234").send_prompt("p")
        assert "sk-openai-secret-1234" not in str(caught.value)
        assert caught.value.__cause__ is not None
        with pytest.raises(ValueError, match=r"^Error during ChatGoogleGenerativeAI gemini-2.0-flash-001 "
                                             r"prompt generation$"):
            GoogleLLM("g-secret-1234").send_prompt("p")
        # Gemini's client tries twice more before giving up.
        assert len(stand_in_vendor.requests) == 4
        with pytest.raises(ValueError, match=r"^Error during Ollama prompt generation\.$"):
            LocalOllama().send_prompt("p")

    def test_replies_are_trimmed_except_ollama(self, stand_in_vendor):
        stand_in_vendor.answer(("text", "  hi\n"), ("text", "\n hi "), ("text", " hi \n"))
        assert ChatGPT4oLLM("sk-1234").send_prompt("") == "hi"
        assert GoogleLLM("g-1234").send_prompt("") == "hi"
        assert LocalOllama().send_prompt("") == " hi \n"
        assert [b.get("prompt", "") for b in stand_in_vendor.bodies()][2] == ""

    def test_missing_and_failing_clients(self, monkeypatch, caplog):
        monkeypatch.setattr(NATIVE, "langchain_chat_openai_present", False)
        with caplog.at_level(logging.INFO), pytest.raises(ImportError,
                                                          match="LangChain's ChatOpenAI integration is not installed."):
            ChatGPT4oLLM("sk-1234")
        assert caplog.messages[-1] == "Loading ChatGPT4o model 'gpt-4o' using LangChain's ChatOpenAI..."

        def broken(**kwargs):
            raise RuntimeError("no client")

        monkeypatch.setattr(NATIVE, "OllamaLLM", broken)
        monkeypatch.setattr(NATIVE, "ChatGoogleGenerativeAI", broken)
        with pytest.raises(LLMLoadingError, match=r"^Error loading Ollama model\.$") as caught:
            LocalOllama()
        assert str(caught.value.__cause__) == "no client"
        with pytest.raises(ValueError, match=r"^Error loading ChatGoogleGenerativeAI model 'm'$"):
            GoogleLLM("g-1234", model="m")


class TestProvider:
    @pytest.mark.parametrize("env, expected", [
        ({}, None),
        ({"PELLAR_LLM_ENABLED": "0", "OPENAI_API_KEY": "sk-1234"}, None),
        ({"PELLAR_LLM_ENABLED": "", "OPENAI_API_KEY": "sk-1234", "GOOGLE_API_KEY": "g-1234"}, ChatGPT4oLLM),
        ({"PELLAR_LLM_ENABLED": "false", "OPENAI_API_KEY": "", "GOOGLE_API_KEY": "g-1234"}, GoogleLLM),
        ({"PELLAR_LLM_ENABLED": " 0", "AGENT_API_KEY": "a-1234"}, LocalOllama),
    ])
    def test_choice(self, monkeypatch, env, expected):
        for name, value in env.items():
            monkeypatch.setenv(name, value)
        backend = LLMProvider.get_instance()
        assert backend is None if expected is None else type(backend) is expected

    def test_the_first_back_end_stays(self, monkeypatch):
        monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
        monkeypatch.setenv("OPENAI_API_KEY", "sk-1234")
        first = LLMProvider.get_instance()
        monkeypatch.delenv("OPENAI_API_KEY")
        monkeypatch.setenv("PELLAR_LLM_ENABLED", "0")
        assert LLMProvider.get_instance() is None
        monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
        assert LLMProvider.get_instance() is first
        assert DataProfiler(None).llm is first

    def test_unavailable_clients_and_failing_constructors(self, monkeypatch):
        monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
        monkeypatch.setenv("OPENAI_API_KEY", "sk-1234")
        monkeypatch.setattr(NATIVE, "langchain_chat_openai_present", False)
        monkeypatch.setattr(NATIVE, "langchain_chat_ollama_present", False)
        assert LLMProvider.get_instance() is None and LLMProvider._instance is None
        monkeypatch.setattr(NATIVE, "langchain_chat_openai_present", True)

        def broken(**kwargs):
            raise RuntimeError("no client")

        monkeypatch.setattr(NATIVE, "ChatOpenAI", broken)
        for _ in range(2):
            with pytest.raises(ValueError, match="^Error loading ChatGPT4o model$"):
                LLMProvider.get_instance()
        assert LLMProvider._instance is None

    def test_flags_are_true(self):
        assert abstract_llm.langchain_chat_ollama_present
        assert abstract_llm.langchain_chat_openai_present and abstract_llm.langchain_chat_google_present
