import json
import logging
import re

import pandas as pd
import polars as pl
import pytest

from pellar_navlet.engine.anomaly_detection.detectors.llm_data_profiler.abstract_llm import LLMProvider
from pellar_navlet.engine.entities.test_config import EntityTest
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.test_recommenders.anomaly_detection_test_recommender import (
    MININUM_SAMPLE_SIZE,
    MININUM_SUPPORT,
    AnomalyDetectionTestRecommender,
)

# A script with planted rules: north always has the gold plan, and only ages of 65 and
# over are senior; a few broken rows make the rules find violations.
SCRIPT = """
import numpy as np
import pandas as pd
import polars as pl
rng = np.random.default_rng(7)
n = {rows}
city = rng.choice(["north", "south", "east"], n, p=[0.5, 0.3, 0.2])
plan = np.where(city == "north", "gold", rng.choice(["silver", "bronze"], n))
age = rng.integers(18, 80, n)
senior = np.where(age >= 65, "yes", "no")
frame = pd.DataFrame({{"city": city, "plan": plan, "age": age, "senior": senior}})
lazy = pl.from_pandas(frame).lazy()
from sklearn.linear_model import LinearRegression
model = LinearRegression().fit(frame[["age"]], frame["age"])
"""

RULE_LINE = re.compile(r"^\s*Rule ([0-9a-f-]{36}): ", re.M)


def scanned(rows):
    return DebuggerCodeScanner().scan_code(SCRIPT.format(rows=rows))


def state_named(scan, name):
    return next(s for s in scan.get_dataframes() if name in s.names)


@pytest.fixture(scope="module")
def scan():
    return scanned(5000)


@pytest.fixture(autouse=True)
def no_cached_backend(monkeypatch):
    monkeypatch.setattr(LLMProvider, "_instance", None)


def prompt_of(body):
    if "messages" in body:
        return body["messages"][0]["content"]
    if "contents" in body:
        return body["contents"][0]["parts"][0]["text"]
    return body["prompt"]


def judge_first_valid(body):
    ids = RULE_LINE.findall(prompt_of(body))
    evaluations = [{"rule id": rule_id, "evaluation": "valid" if i == 0 else "not valid",
                    "explanation": "Common sense.", "confidence": 1.0, "support": 0.5}
                   for i, rule_id in enumerate(ids)]
    return "Here is my verdict:\n```json\n" + json.dumps({"rule_evaluations": evaluations}) + "\n```"


def test_constants():
    assert (MININUM_SAMPLE_SIZE, MININUM_SUPPORT) == (1000, 0.05)


def test_llm_off_sends_nothing_and_every_test_reports_its_violations(scan, stand_in_vendor, monkeypatch):
    monkeypatch.setenv("OPENAI_API_KEY", "sk-unused-key-1234")
    state = state_named(scan, "frame")
    tests = AnomalyDetectionTestRecommender(None).recommend(state, target_state=[state])
    assert stand_in_vendor.requests == []
    assert tests and len(tests) <= 9
    descriptions = [t.description for t in tests]
    assert len(set(descriptions)) == len(descriptions)
    assert 'When (city in ["north"]), expect (plan in ["gold"]).' in " ".join(descriptions)
    frame = state.value
    runner = PellarV1ContextAwareRunner(scan)
    for test in tests:
        assert isinstance(test, EntityTest)
        assert (test.name, test.alias, test.category.value) == ("pandas_logic_test",) * 2 + ("data_patterns",)
        assert set(test.parameters) == {"rule_logic", "dataset"}
        assert test.parameters["dataset"] == state.object_id
        assert test.metadata == {"LLM Validated": False}
        assert str(test.version) == "2.0.0" and test.active
        # The runner finds exactly the rows that break the rule.
        violations = runner.run(test).result[1]
        assert len(violations) == (~frame.eval(test.parameters["rule_logic"], engine="python")).sum()


@pytest.mark.parametrize("vendor, keys, path", [
    ("openai", {"OPENAI_API_KEY": "sk-openai-secret-1234", "GOOGLE_API_KEY": "g-unused-5678"},
     "/v1/chat/completions"),
    ("google", {"GOOGLE_API_KEY": "g-gemini-secret-5678"}, "/v1beta/models/gemini-2.0-flash-001:generateContent"),
    ("ollama", {}, "/api/generate"),
])
def test_the_model_judges_the_mined_tests(scan, stand_in_vendor, monkeypatch, vendor, keys, path):
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
    for name, value in keys.items():
        monkeypatch.setenv(name, value)
    stand_in_vendor.answer(*[("text", judge_first_valid)] * 5)
    state = state_named(scan, "frame")
    tests = AnomalyDetectionTestRecommender(None).recommend(state)
    assert len(stand_in_vendor.requests) == -(-len(tests) // 3)
    request_path, headers, body = stand_in_vendor.requests[0]
    assert request_path == path
    assert "tools" not in body and "toolConfig" not in body
    if vendor == "openai":
        assert headers["Authorization"] == "Bearer sk-openai-secret-1234" and body["model"] == "gpt-4o"
    elif vendor == "google":
        assert headers["x-goog-api-key"] == "g-gemini-secret-5678"
    else:
        assert body == {"model": "llama3.1", "prompt": body["prompt"], "stream": False}
    # The first rule of each batch was judged valid, the others not.
    flags = [t.metadata["LLM Validated"] for t in tests]
    assert flags == [i % 3 == 0 for i in range(len(tests))]
    assert all(set(t.parameters) == {"rule_logic", "dataset"} for t in tests)


def test_a_reply_without_json_and_a_failing_service_leave_the_flags_false(scan, stand_in_vendor, monkeypatch, caplog):
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
    monkeypatch.setenv("OPENAI_API_KEY", "sk-openai-secret-1234")
    stand_in_vendor.answer(("text", "I cannot judge these rules."), ("raw", 500, {"error": "sk-openai-secret-1234"}))
    state = state_named(scan, "frame")
    with caplog.at_level(logging.INFO):
        first = AnomalyDetectionTestRecommender(None).recommend(state)
        second = AnomalyDetectionTestRecommender(None).recommend(state)
    assert [t.metadata for t in first + second] == [{"LLM Validated": False}] * (len(first) + len(second))
    assert "[DataProfiler] No valid JSON from LLM response." in caplog.messages
    errors = [m for m in caplog.messages if m.startswith("[DataProfiler] Error with LLM: ")]
    assert len(errors) == 1 and "Error during ChatGPT4o prompt generation: " in errors[0]
    assert "sk-openai-secret-1234" not in caplog.text


def test_small_lazy_and_model_states_give_nothing(stand_in_vendor):
    scan = scanned(999)
    recommender = AnomalyDetectionTestRecommender(None)
    assert recommender.recommend(state_named(scan, "frame")) == []
    assert recommender.recommend(state_named(scan, "lazy")) == []
    [model] = scan.get_models()
    assert recommender.recommend(model) == []
    assert recommender.recommend(None) == []
    assert stand_in_vendor.requests == []


def test_identifier_columns_are_left_out():
    scan = DebuggerCodeScanner().scan_code(
        "import pandas as pd\n"
        "narrow = pd.DataFrame({'id': range(2000), 'x': [1, 2] * 1000})\n"
        "wide = pd.DataFrame({'id': range(2000), 'x': ['a', 'b'] * 1000, 'y': ['p', 'q'] * 1000})\n")
    narrow, wide = state_named(scan, "narrow"), state_named(scan, "wide")
    assert "id" in narrow.id_features_in_lineage and "id" in wide.id_features_in_lineage
    assert AnomalyDetectionTestRecommender(None).recommend(narrow) == []
    tests = AnomalyDetectionTestRecommender(None).recommend(wide)
    assert tests and all("`id`" not in t.parameters["rule_logic"] for t in tests)
    assert list(wide.value.columns) == ["id", "x", "y"]


def test_a_failing_engine_logs_one_error_line(caplog):
    from pellar_navlet.engine.entities.scanner import AbstractDataState

    # A column named by a number that its values do not make an identifier fails the reading
    # of the lineage's identifiers (their name test lower-cases a text).
    class Numbered(AbstractDataState):
        features = property(lambda self: list(self.value.columns))
        dataframe = property(lambda self: self.value)

        def __len__(self):
            return len(self.value)

    state = Numbered(line_no=1, value=pd.DataFrame({0: [1, 2] * 600, 1: ["p", "q"] * 600}), names={"frame"})
    with caplog.at_level(logging.ERROR):
        assert AnomalyDetectionTestRecommender(None).recommend(state) == []
    errors = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert len(errors) == 1
    assert errors[0].getMessage().startswith("Error ")
    assert errors[0].getMessage().endswith(" while finding recommendations for {'frame'}. No recommendations obtained.")


def test_cells_that_cannot_be_hashed_are_no_failure(caplog):
    scan = DebuggerCodeScanner().scan_code(
        "import pandas as pd\nframe = pd.DataFrame({'a': [{'k': 1}] * 1200, 'b': [[1]] * 1200})\n")
    state = state_named(scan, "frame")
    with caplog.at_level(logging.ERROR):
        assert AnomalyDetectionTestRecommender(None).recommend(state) == []
    assert [r for r in caplog.records if r.levelno == logging.ERROR] == []
