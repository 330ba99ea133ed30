"""The code-fix agent against a stand-in vendor: the wire formats, the validator's retries,
the usage, the blocking and awaitable runs, and the key kept out of addresses and texts."""

import asyncio
import json
import threading
import time
import urllib.parse

import pytest

from pellar_navlet.agent.code_fix_base_agent import (
    MAX_AGENT_RETRIES,
    AbstractCodeFixAgent,
    CodeFixOutput,
    FullCodeContext,
    InvalidPythonCodeError,
)
from pellar_navlet.agent.implementations.pydantic_agent import (
    PydanticAnthropicCodeFixAgent,
    PydanticGoogleCodeFixAgent,
    PydanticOpenAICodeFixAgent,
)
from pellar_navlet.agent.llm import ModelHTTPError, UnexpectedModelBehavior
from pellar_navlet.agent.prompts import PydanticPrompt
from pellar_navlet.engine.utils.code_utils import CodeFixRegion

KEY = "sk-test-0123456789abcdef"
SCRIPT = "import pandas as pd\n\ndf = pd.DataFrame({'a': [1, 2]})\ndf['a'] = df['a'] * 0\nprint(df)\n"
DATASET = 4242
REGION = CodeFixRegion(code="df['a'] = df['a'] * 0", start_line=4, start_column=0, end_line=4, end_column=21)

VENDORS = {
    "openai": (PydanticOpenAICodeFixAgent, "/v1/chat/completions", "Authorization", f"Bearer {KEY}"),
    "anthropic": (PydanticAnthropicCodeFixAgent, "/v1/messages", "x-api-key", KEY),
    "google": (PydanticGoogleCodeFixAgent, "/v1beta/models/gemini-2.5-pro:generateContent", "x-goog-api-key", KEY),
}


def context(regions=None):
    return FullCodeContext(
        original_code=SCRIPT,
        code_fix_regions={DATASET: REGION} if regions is None else regions,
        test_result_metadata={DATASET: {"test_name": "zero values", "description": "checks zeros"}},
        dataset_metadata={DATASET: {"id": "d1", "object_id": DATASET, "columns": {"a": {"dtype": "int64"}}}},
        code_scan_results=None,
    )


def fix(code, object_id=DATASET):
    return ("call", {"code_fixes": [{"object_id": object_id, "code_fix": code, "code_fix_description": "Keep a."}]})


def tool_result_text(vendor, body):
    """The text of the last tool result of a recorded request."""
    if vendor == "openai":
        return body["messages"][-1]["content"]
    if vendor == "anthropic":
        return body["messages"][-1]["content"][-1]["content"]
    return body["contents"][-1]["parts"][-1]["functionResponse"]["response"]["error"]


@pytest.mark.parametrize("vendor", VENDORS)
def test_a_fix_that_does_not_parse_is_sent_back_and_the_next_one_accepted(stand_in_vendor, vendor):
    cls, path, header, value = VENDORS[vendor]
    stand_in_vendor.answer(fix("df['a'] = (df['a'] *"), fix("df['a'] = df['a'] * 1"))
    agent = cls(api_key=KEY)
    result = asyncio.run(agent.query_async(PydanticPrompt(imports="import pandas as pd"), context()))
    assert isinstance(result.output, CodeFixOutput)
    assert result.output.code_fixes[0].code_fix == "df['a'] = df['a'] * 1"
    assert (result.usage().input_tokens, result.usage().output_tokens) == (200, 40)
    assert stand_in_vendor.paths() == [path, path]
    first, second = stand_in_vendor.bodies()
    assert tool_result_text(vendor, second).startswith("Syntax error on line 1: ")
    assert tool_result_text(vendor, second).endswith(". Please fix the Python syntax and try again.")
    for headers in stand_in_vendor.headers():
        assert headers[header] == value
    for path_seen in stand_in_vendor.paths():
        assert KEY not in path_seen
    text = str(first)
    # The system prompt, then the test summary, the dataset summary and the snippets.
    order = [text.index(marker) for marker in ("Python data-science engineer", "<dataset_test_metadata>",
                                               "<dataset_metadata>", "<code_snippets>")]
    assert order == sorted(order)
    assert "These are the packages imported in my script: import pandas as pd" in text


@pytest.mark.parametrize("vendor", VENDORS)
def test_three_rejected_answers_end_the_run(stand_in_vendor, vendor):
    cls = VENDORS[vendor][0]
    stand_in_vendor.answer(*[fix("def (")] * 3)
    with pytest.raises(InvalidPythonCodeError) as raised:
        cls(api_key=KEY).query(PydanticPrompt(), context())
    assert str(raised.value) == "Agent failed to produce valid Python code after multiple attempts."
    assert isinstance(raised.value, ValueError)
    assert isinstance(raised.value.__cause__, UnexpectedModelBehavior)
    assert len(stand_in_vendor.requests) == MAX_AGENT_RETRIES + 1


def test_retry_budget_zero_ends_at_the_first_rejection(stand_in_vendor):
    stand_in_vendor.answer(fix("def ("), fix("x = 1"))
    agent = PydanticOpenAICodeFixAgent(api_key=KEY)
    agent_zero = type(agent)(api_key=KEY, max_query_retries=0)
    with pytest.raises(InvalidPythonCodeError):
        agent_zero.query(PydanticPrompt(), context())
    assert len(stand_in_vendor.requests) == 1


def test_a_fix_is_parsed_alone_with_lines_counted_within_it(stand_in_vendor):
    stand_in_vendor.answer(fix("y = 2\n  z = 3"), fix("    y = 2"), fix("y = 2"))
    PydanticOpenAICodeFixAgent(api_key=KEY).query(PydanticPrompt(), context())
    bodies = stand_in_vendor.bodies()
    assert tool_result_text("openai", bodies[1]) == (
        "Syntax error on line 2: unexpected indent. Please fix the Python syntax and try again.")
    # An indented first line does not parse on its own, wherever it would go.
    assert tool_result_text("openai", bodies[2]) == (
        "Syntax error on line 1: unexpected indent. Please fix the Python syntax and try again.")


def test_fixes_that_break_the_script_in_place_are_sent_back_with_the_checker_text(stand_in_vendor):
    regions = {DATASET: CodeFixRegion(code="df", start_line=5, start_column=6, end_line=5, end_column=8)}
    stand_in_vendor.answer(fix("import os"), fix("df.copy()"))
    result = PydanticOpenAICodeFixAgent(api_key=KEY).query(PydanticPrompt(), context(regions))
    assert result.output.code_fixes[0].code_fix == "df.copy()"
    retry = tool_result_text("openai", stand_in_vendor.bodies()[1])
    assert retry.startswith("The code fix(es) led to errors in the code: <code string>:5:")
    assert retry.endswith(".Please fix the Python syntax and try again.")


def test_warnings_alone_are_accepted_but_a_name_nothing_defines_is_sent_back(stand_in_vendor):
    # An unused import is only a warning; reading a name that nothing defines would stop
    # the script with a NameError once the fix is in place.
    stand_in_vendor.answer(fix("import os\ndf['a'] = undefined_name"), fix("import os\ndf['a'] = df['a'] * 1"))
    result = PydanticOpenAICodeFixAgent(api_key=KEY).query(PydanticPrompt(), context())
    assert result.output.code_fixes[0].code_fix == "import os\ndf['a'] = df['a'] * 1"
    assert len(stand_in_vendor.requests) == 2
    retry = tool_result_text("openai", stand_in_vendor.bodies()[1])
    assert retry.startswith(f"The code fix for dataset {DATASET} uses 'undefined_name', which nothing before it "
                            "defines in the script")


def test_an_answer_naming_no_shown_dataset_is_sent_back_with_the_ids_it_may_use(stand_in_vendor):
    stand_in_vendor.answer(("call", {"code_fixes": []}), fix("x = 1", object_id=1), fix("df['a'] = df['a'] * 1"))
    result = PydanticOpenAICodeFixAgent(api_key=KEY).query(PydanticPrompt(), context())
    assert [(f.object_id, f.code_fix) for f in result.output.code_fixes] == [(DATASET, "df['a'] = df['a'] * 1")]
    bodies = stand_in_vendor.bodies()
    assert len(bodies) == 3
    assert tool_result_text("openai", bodies[1]) == (
        f"The answer proposes no code fix. Propose a fix for at least one of the code snippets (dataset_id {DATASET}) "
        "and try again.")
    assert tool_result_text("openai", bodies[2]) == (
        "The code fix(es) name dataset id(s) 1, which are not among the code snippets. Give each fix the dataset_id "
        f"of its snippet ({DATASET}) and try again.")


TWO_REGIONS_SCRIPT = "import pandas as pd\n\ndf = pd.DataFrame({'a': [1, 2]})\ndf['a'] = df['a'] * 0\nout = df.head(1)\n"
OTHER = 4343


def two_regions():
    return FullCodeContext(
        original_code=TWO_REGIONS_SCRIPT,
        code_fix_regions={DATASET: REGION,
                          OTHER: CodeFixRegion(code="df.head(1)", start_line=5, start_column=6, end_line=5, end_column=16)},
        test_result_metadata={DATASET: {"test_name": "zero values"}, OTHER: {"test_name": "zero values"}},
        dataset_metadata={DATASET: {"object_id": DATASET}, OTHER: {"object_id": OTHER}},
        code_scan_results=None)


@pytest.mark.parametrize("answered, rejected, retry_start", [
    (DATASET, "df['a'] = (df['a']", "Syntax error on line 1: "),
    (OTHER, "import os", "The code fix(es) led to errors in the code: <code string>:5:"),
])
def test_an_answer_that_fixes_some_of_the_regions_is_accepted_and_checked_in_place(stand_in_vendor, answered,
                                                                                   rejected, retry_start):
    good = {DATASET: "df['a'] = df['a'] * 1", OTHER: "df.head(2)"}[answered]
    stand_in_vendor.answer(fix(rejected, object_id=answered), fix(good, object_id=answered))
    result = PydanticOpenAICodeFixAgent(api_key=KEY).query(PydanticPrompt(), two_regions())
    assert [(f.object_id, f.code_fix) for f in result.output.code_fixes] == [(answered, good)]
    bodies = stand_in_vendor.bodies()
    assert len(bodies) == 2
    assert tool_result_text("openai", bodies[1]).startswith(retry_start)


def test_prose_where_a_call_was_due_asks_for_the_tool(stand_in_vendor):
    stand_in_vendor.answer(("text", "Here is my fix: df['a'] = df['a']"), fix("df['a'] = df['a']"))
    result = PydanticAnthropicCodeFixAgent(api_key=KEY).query(PydanticPrompt(), context())
    assert result.output.code_fixes[0].code_fix == "df['a'] = df['a']"
    last = stand_in_vendor.bodies()[1]["messages"][-1]
    assert last == {"role": "user", "content": [{"type": "text", "text": "Please include your response in a tool call."}]}


def test_arguments_that_are_not_the_record_are_sent_back(stand_in_vendor):
    stand_in_vendor.answer(("call", {"code_fixes": [{"object_id": "x"}]}), fix("x = 1"))
    PydanticGoogleCodeFixAgent(api_key=KEY).query(PydanticPrompt(), context())
    retry = tool_result_text("google", stand_in_vendor.bodies()[1])
    assert "code_fixes.0.object_id: Input should be a valid integer" in retry
    assert "code_fixes.0.code_fix: Field required" in retry


def written_forms(key):
    """The key as it is, as JSON text writes it and as percent-encoding writes it."""
    escaped = json.dumps(key)[1:-1]
    return {key, escaped, escaped.replace("/", "\\/"), urllib.parse.quote(key, safe=""),
            urllib.parse.quote(key, safe="").lower()} - {""}


@pytest.mark.parametrize("key", [KEY, 'sk-quote"d-0123456789', "sk-back\\slash/0123456789", 'sk-"all"\\ /?&=+%'])
def test_a_refused_request_raises_without_the_key(stand_in_vendor, key):
    # The vendor's answer shows the key in JSON text, and in a query string in percent-encoding.
    answer = {"error": {"message": f"Incorrect API key provided: {key}",
                        "url": f"https://vendor.example/v1?key={urllib.parse.quote(key, safe='')}"}}
    stand_in_vendor.answer(("raw", 401, answer))
    agent = PydanticOpenAICodeFixAgent(api_key=key)
    with pytest.raises(ModelHTTPError) as raised:
        agent.query(PydanticPrompt(), context())
    assert "401" in str(raised.value) and "[redacted]" in str(raised.value)
    for form in written_forms(key):
        assert form not in str(raised.value)
        assert form not in repr(agent.agent) and form not in repr(agent.agent.model)


def test_the_blocking_run_works_on_a_running_loop(stand_in_vendor):
    stand_in_vendor.answer(fix("x = 1"))

    async def inside_the_loop():
        return PydanticOpenAICodeFixAgent(api_key=KEY).query(PydanticPrompt(), context())

    assert asyncio.run(inside_the_loop()).output.code_fixes[0].code_fix == "x = 1"


def test_one_agent_serves_runs_at_the_same_time(stand_in_vendor):
    # The stand-in answers only once all three requests are in flight together.
    stand_in_vendor.barrier = threading.Barrier(3, timeout=30)
    stand_in_vendor.answer(fix("x = 1"), fix("x = 1"), fix("x = 1"))
    agent = PydanticOpenAICodeFixAgent(api_key=KEY)

    async def three():
        return await asyncio.gather(*(agent.query_async(PydanticPrompt(), context()) for _ in range(3)))

    results = asyncio.run(three())
    assert [r.output.code_fixes[0].code_fix for r in results] == ["x = 1"] * 3
    assert not stand_in_vendor.barrier.broken


def test_cancelling_the_run_aborts_the_transfer(stand_in_vendor):
    stand_in_vendor.hold = threading.Event()
    stand_in_vendor.answer(fix("x = 1"))
    agent = PydanticOpenAICodeFixAgent(api_key=KEY)

    async def cancel_in_flight():
        task = asyncio.ensure_future(agent.query_async(PydanticPrompt(), context()))
        while not stand_in_vendor.requests:
            await asyncio.sleep(0.05)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    # asyncio.run returns only once the executor's transfer has ended, so a transfer that
    # went on would keep this call waiting for the held answer.
    asyncio.run(cancel_in_flight())
    stand_in_vendor.hold.set()
    for _ in range(100):
        if stand_in_vendor.abandoned:
            break
        time.sleep(0.05)
    assert stand_in_vendor.abandoned == ["/v1/chat/completions"]


def test_an_unreachable_vendor_is_an_error_without_the_key(monkeypatch):
    monkeypatch.setenv("PELLAR_OPENAI_BASE_URL", "http://127.0.0.1:9")
    with pytest.raises(OSError) as raised:
        PydanticOpenAICodeFixAgent(api_key=KEY).query(PydanticPrompt(), context())
    assert KEY not in str(raised.value)


def test_a_plain_http_vendor_address_off_the_loopback_is_refused(monkeypatch):
    monkeypatch.setenv("PELLAR_OPENAI_BASE_URL", "http://example.org")
    with pytest.raises(ValueError, match="must use https"):
        PydanticOpenAICodeFixAgent(api_key=KEY).query(PydanticPrompt(), context())


def test_construction_defaults_and_subclasses(stand_in_vendor):
    agent = PydanticOpenAICodeFixAgent(api_key=KEY, model_name="", system_prompt="")
    assert agent.agent.model.model_name == "gpt-4o"
    assert agent.agent.system_prompt.startswith("You are an expert")
    assert agent.agent.output_retries == 2
    assert PydanticGoogleCodeFixAgent(api_key=KEY).agent.model.model_name == "gemini-2.5-pro"
    assert PydanticAnthropicCodeFixAgent(api_key=KEY, temperature=0.5).agent.model.temperature == 0.5

    class Scripted(AbstractCodeFixAgent):
        def get_model(self, api_key, model_name, settings):
            return PydanticAnthropicCodeFixAgent.get_model(self, api_key, model_name, settings)

        def get_default_model_name(self):
            return "claude-test"

    mine = Scripted(api_key=KEY, system_prompt="Only fix.")
    assert mine.agent.system_prompt == "Only fix."
    stand_in_vendor.answer(fix("x = 1"))
    mine.query(PydanticPrompt(), context())
    assert stand_in_vendor.bodies()[0]["model"] == "claude-test"
    assert stand_in_vendor.bodies()[0]["system"].startswith("Only fix.")
    with pytest.raises(TypeError):
        AbstractCodeFixAgent(api_key=KEY)


def test_of_two_fixes_for_one_dataset_the_later_is_applied(stand_in_vendor):
    regions = {DATASET: CodeFixRegion(code="df", start_line=5, start_column=6, end_line=5, end_column=8)}
    fixes = [{"object_id": DATASET, "code_fix": "import os", "code_fix_description": "breaks the call"},
             {"object_id": DATASET, "code_fix": "df.copy()", "code_fix_description": "fits"}]
    stand_in_vendor.answer(("call", {"code_fixes": fixes}))
    result = PydanticOpenAICodeFixAgent(api_key=KEY).query(PydanticPrompt(), context(regions))
    assert [f.code_fix for f in result.output.code_fixes] == ["import os", "df.copy()"]
    assert len(stand_in_vendor.requests) == 1
