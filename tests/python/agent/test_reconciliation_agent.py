"""The reconciliation agent: construction, its instruction texts, its validator's retry texts
and its runs against a stand-in vendor; the packaged templates and their loader."""

import asyncio
import importlib.resources
import logging
import pathlib
import uuid
from collections import OrderedDict

import jinja2
import numpy as np
import pytest

from pellar_navlet.agent.code_fix_base_agent import InvalidPythonCodeError, SingleCodeFix
from pellar_navlet.agent.code_reconciliation_base_agent import (
    MAX_AGENT_RETRIES,
    MAX_CATEGORIES_IN_PREVIEW,
    AbstractCodeFixReconciliationAgent,
    CodeReconciliationContext,
    ReconciledSingleCodeFix,
)
from pellar_navlet.agent.implementations.code_reconciliation_agents import (
    PydanticAnthropicCodeReconciliationAgent,
    PydanticCodeReconciliationAgentProvider,
    PydanticGoogleCodeReconciliationAgent,
    PydanticOpenAICodeReconciliationAgent,
)
from pellar_navlet.agent.llm import ModelRetry, RunContext, UnexpectedModelBehavior
from pellar_navlet.agent.prompts.utils import PromptLoader
from pellar_navlet.engine.utils.code_utils import CodeFixRegion

KEY = "sk-test-0123456789abcdef"
SCRIPT = "import pandas as pd\n\ndf = pd.DataFrame({'a': [1, 2]})\ndf['a'] = df['a'] * 0\nprint(df)\n"
REGION = CodeFixRegion(code="df['a'] = df['a'] * 0", start_line=4, start_column=0, end_line=4, end_column=21)


class Scan:
    def __init__(self, imports=""):
        self.imports = imports


def context(fixes=(), metadata=None, imports="import pandas as pd", region=REGION):
    return CodeReconciliationContext(
        original_code=SCRIPT, code_fix_region=region,
        single_code_fixes=[SingleCodeFix(object_id=7, code_fix=c, code_fix_description=d) for c, d in fixes],
        dataset_metadata={} if metadata is None else metadata, code_scan_results=Scan(imports))


def answer(code, object_id=7):
    return ("call", {"object_id": object_id, "code_fix": code, "code_fix_description": "merged",
                     "reconciliation_description": "kept both"})


def last_tool_result(body):
    return body["messages"][-1]["content"]


def test_construction_defaults_and_corrections(caplog):
    caplog.set_level(logging.DEBUG, logger="Code Reconciliation Agent")
    agent = PydanticOpenAICodeReconciliationAgent(api_key=KEY)
    assert agent.agent.output_retries == MAX_AGENT_RETRIES == 2 and MAX_CATEGORIES_IN_PREVIEW == 5
    assert agent.agent.model.temperature == 0.0 and agent.agent.model.model_name == "gpt-4o"
    assert agent.agent.system_prompt == agent.prompt_loader.render(agent_key="reconciliation_agent",
                                                                   template_type="system")
    assert agent.agent.output_type is ReconciledSingleCodeFix
    assert caplog.records == []
    corrected = PydanticOpenAICodeReconciliationAgent(api_key=KEY, temperature=-0.5, max_query_retries=-3,
                                                      model_name="", system_prompt="")
    assert (corrected.agent.model.temperature, corrected.agent.output_retries) == (0.0, 1)
    assert corrected.agent.system_prompt == "" and corrected.agent.model.model_name == "gpt-4o"
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("Code Reconciliation Agent", logging.DEBUG, "Cannot have negative model `temperature` values. Setting to 0.0."),
        ("Code Reconciliation Agent", logging.DEBUG, "Cannot have less than 1 query retries. Setting to 1.")]
    assert PydanticAnthropicCodeReconciliationAgent(api_key=KEY, model_name="m").agent.model.model_name == "m"
    with pytest.raises(TypeError):
        AbstractCodeFixReconciliationAgent(api_key=KEY)


def test_the_output_schema_carries_the_field_descriptions():
    schema = ReconciledSingleCodeFix.model_json_schema()
    assert [(name, field["description"]) for name, field in schema["properties"].items()] == [
        ("object_id", "Dataset's object id"), ("code_fix", "Code fix"),
        ("code_fix_description", "Description of what the code fix does."),
        ("reconciliation_description", "Description of how the different fixes were reconciled.")]
    assert schema["required"] == ["object_id", "code_fix", "code_fix_description", "reconciliation_description"]


def test_the_provider_rule(monkeypatch):
    assert PydanticCodeReconciliationAgentProvider.get_instance() is None
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
    assert PydanticCodeReconciliationAgentProvider.get_instance() is None
    monkeypatch.setenv("ANTHROPIC_API_KEY", KEY)
    agent = PydanticCodeReconciliationAgentProvider.get_instance()
    assert isinstance(agent, PydanticAnthropicCodeReconciliationAgent)
    assert (agent.get_provider_name(), agent.get_default_model_name()) == ("anthropic", "claude-sonnet-4-5")
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "0")
    assert PydanticCodeReconciliationAgentProvider.get_instance() is None
    monkeypatch.setenv("PELLAR_LLM_ENABLED", "1")
    assert PydanticCodeReconciliationAgentProvider.get_instance() is agent
    PydanticCodeReconciliationAgentProvider.reset()
    monkeypatch.setenv("AGENT_API_KEY", "other")
    assert isinstance(PydanticCodeReconciliationAgentProvider.get_instance(), PydanticGoogleCodeReconciliationAgent)


def instructions(ctx):
    agent = PydanticOpenAICodeReconciliationAgent(api_key=KEY)
    run = RunContext(deps=ctx)
    return agent.code_fixes_instructions(run), agent.summarize_dataset_metadata(run)


def test_the_fixes_instruction():
    fixes, _ = instructions(context([("a = 1 < 2", "first & only"), ("b = 2", "second")]))
    assert fixes == (
        "The following are the proposed individual code fixes: \n"
        "<Code Fixes>\n  <Code Fix>\n    <code>a = 1 &lt; 2</code>\n    <description>first &amp; only</description>\n"
        "  </Code Fix>\n  <Code Fix>\n    <code>b = 2</code>\n    <description>second</description>\n  </Code Fix>\n"
        "</Code Fixes>")
    assert instructions(context())[0] == "The following are the proposed individual code fixes: \n<Code Fixes></Code Fixes>"


def wrap(object_id, story):
    return ("The following is the test metadata: \n<dataset_metadata><metadata>\n"
            f"  <dataset_id>{object_id}</dataset_id>\n  <metadata>{story}</metadata>\n</metadata></dataset_metadata>")


SUMMARY_CASES = [
    ({}, wrap("Unknown", "The dataset with ID **Unknown** (object ID Unknown) was used.")),
    ({"id": "s1", "object_id": 42, "table": {"number_of_rows": 10}, "variable_names": [], "parent_function": None},
     wrap(42, "The dataset with ID **s1** (object ID 42) was used.")),
    ({"id": "s1", "object_id": 42, "table": {"number_of_rows": 10, "number_of_columns": 2},
      "variable_names": ["df", "raw"], "parent_function": {"function_name": "clean"}},
     wrap(42, "The dataset with ID **s1** (object ID 42) was used.\nIt contains **10 rows** and **2 columns**.\n"
              "Associated variable names: df, raw.\nOriginates from function **clean** (ID: N/A).")),
    ({"object_id": 1, "columns": OrderedDict([
        ("only", {"dtype": "int64"}),
        ("age", {"dtype": "float64", "is_id_feature": False, "number_of_nulls": 0, "number_of_unique": 5,
                 "min": 18.0, "max": np.float64(90.5), "mean": 42.31849, "std": np.float64(2.5)}),
        ("span", {"min": 1, "max": 2}),
        ("half", {"mean": 1.0, "std": 2.0, "min": 3}),
        ("id", {"dtype": "int64", "is_id_feature": True}),
        ("city", {"dtype": "object", "category_counts": {"a": 6, "b": 5, "c": 4, "d": 3, "e": 2, "f": 1}}),
        ("five", {"dtype": "object", "category_counts": {"a": 1, "b": 1, "c": 1, "d": 1, "e": 1}}),
        ("none", {"dtype": None, "category_counts": {}}),
    ])},
     wrap(1, "The dataset with ID **Unknown** (object ID 1) was used.\n\n### Column-by-column summary\n"
             "- **only** (dtype: `int64`):\n"
             "- **age** (dtype: `float64`):\n  - Missing values: 0\n  - Unique values: 5\n"
             "  - Range: [18.0 to 90.5] | Mean: 42.318 | Std: 2.500\n"
             "- **span** (dtype: `unknown`):\n  - Range: [1 to 2]\n"
             "- **half** (dtype: `unknown`):\n"
             "- **id** (dtype: `int64`):\n  - Identifier feature (unique per row).\n"
             "- **city** (dtype: `object`):\n  - Categories (6 total). Samples: a: 6, b: 5, c: 4, d: 3, e: 2\n"
             "- **five** (dtype: `object`):\n  - Categories (5 total). Samples: a: 1, b: 1, c: 1, d: 1, e: 1\n"
             "- **none** (dtype: `None`):")),
]


@pytest.mark.parametrize("metadata, expected", SUMMARY_CASES)
def test_the_dataset_summary(metadata, expected):
    assert instructions(context(metadata=metadata))[1] == expected


@pytest.mark.parametrize("code, message", [
    ("x = (", "Syntax error on line 1: '(' was never closed."),
    ("x = 1\n  y = 2", "Syntax error on line 2: unexpected indent."),
    ("x = 1\0", "Invalid code structure: source code string cannot contain null bytes. Please provide valid Python code."),
    ("x = " + "+".join(["1"] * 100000), "Code is too complex to parse: maximum recursion depth exceeded during ast "
                                          "construction. Please simplify the code."),
    ("-" * 200000 + "1", "Code is too complex to parse: . Please simplify the code."),
    ("import os", None),
])
def test_retry_texts_of_the_validator(code, message):
    # The region is "df" inside print(df): an import parses alone but not in place.
    ctx = RunContext(deps=context(region=CodeFixRegion(code="df", start_line=5, start_column=6, end_line=5,
                                                       end_column=8)))
    output = ReconciledSingleCodeFix(object_id=7, code_fix=code, code_fix_description="d", reconciliation_description="r")
    with pytest.raises(ModelRetry) as raised:
        asyncio.run(AbstractCodeFixReconciliationAgent.validate_output(ctx, output))
    if message is None:  # parses alone, but not in place
        assert str(raised.value).startswith("The code fix(es) led to errors in the code: <code string>:")
        assert str(raised.value).endswith(". Please fix the Python syntax and try again.")
        assert raised.value.__cause__ is None
    else:
        assert str(raised.value) == message
        assert isinstance(raised.value.__cause__, (SyntaxError, ValueError, RecursionError, MemoryError))


@pytest.mark.parametrize("code", ["# only a comment", "df['a'] = undefined_name", ""])
def test_warnings_alone_and_empty_fixes_pass(code):
    ctx = RunContext(deps=context())
    output = ReconciledSingleCodeFix(object_id=99, code_fix=code, code_fix_description="d", reconciliation_description="r")
    assert asyncio.run(AbstractCodeFixReconciliationAgent.validate_output(ctx, output)) is output


def test_a_run_retries_then_passes_with_the_rendered_user_prompt(stand_in_vendor):
    stand_in_vendor.answer(answer("df['a'] = (df['a']"), answer("df['a'] = df['a'] * 1"))
    agent = PydanticOpenAICodeReconciliationAgent(api_key=KEY)
    result = asyncio.run(agent.run(code_context=context([("df['a'] = df['a']", "keep")], {"object_id": 7})))
    assert result.output.code_fix == "df['a'] = df['a'] * 1"
    first, second = stand_in_vendor.bodies()
    assert last_tool_result(second) == "Syntax error on line 1: '(' was never closed."
    user = first["messages"][-1]["content"]
    assert user == agent.prompt_loader.render(
        agent_key="reconciliation_agent", template_type="user",
        imports_description="These are the packages imported in my script: import pandas as pd")
    system = first["messages"][0]["content"]
    assert system.index("The following are the proposed individual code fixes") < system.index("<dataset_metadata>")


def test_exhausted_retries_give_invalid_python_code_error(stand_in_vendor):
    stand_in_vendor.answer(*[answer("def (")] * 3)
    with pytest.raises(InvalidPythonCodeError) as raised:
        PydanticOpenAICodeReconciliationAgent(api_key=KEY).run_sync(context(imports=""))
    assert str(raised.value) == "Agent failed to produce valid Python code after multiple attempts."
    assert isinstance(raised.value.__cause__, UnexpectedModelBehavior)
    assert len(stand_in_vendor.requests) == 3
    assert "This script imports no packages." in stand_in_vendor.bodies()[0]["messages"][-1]["content"]


def test_run_sync_inside_a_running_loop_is_refused_and_sends_nothing(stand_in_vendor):
    agent = PydanticOpenAICodeReconciliationAgent(api_key=KEY)

    async def inside():
        agent.run_sync(context())

    with pytest.raises(RuntimeError, match="^Cannot use run_sync from within an async context$"):
        asyncio.run(inside())
    assert stand_in_vendor.requests == []


# The loader, against plain Jinja2 with HTML autoescaping.

@pytest.fixture
def prompt_file():
    """Writes a prompt file beside the packaged ones, where the loader looks, and removes it."""
    folder = pathlib.Path(str(importlib.resources.files("pellar_navlet.data.agent")))
    path = folder / f"test_prompts_{uuid.uuid4().hex}.yml"

    def write(text):
        path.write_text(text, encoding="utf-8")
        return path

    yield write
    path.unlink(missing_ok=True)


def loader_for(prompt_file, text):
    return PromptLoader(prompt_file(text).name)


@pytest.mark.parametrize("text, error, message", [
    ("", TypeError, "YAML root must be a dictionary"),
    ("- a\n- b\n", TypeError, "YAML root must be a dictionary"),
    ("just text\n", TypeError, "YAML root must be a dictionary"),
    ("a: {system: x}\nb: text\nc: 3\n", TypeError, "Agent 'b' must be a dictionary"),
    ("a: [unclosed\n", ValueError, None),
])
def test_loader_structure_errors(prompt_file, text, error, message):
    with pytest.raises(error) as raised:
        loader_for(prompt_file, text)
    if message is not None:
        assert str(raised.value) == message


def test_a_missing_file_fails_with_the_file_error():
    with pytest.raises(FileNotFoundError):
        PromptLoader("no_such_prompts.yml")


TEMPLATES = """\
agent:
  system: |
    Hello {{ name }} & <b>{{ missing }}</b>
  user: "{% if flag %}yes{% endif %}\\n  {{ items|join(', ') }}"
  number: 42
  empty: ""
  nothing:
  falsy: false
empty_agent: {}
"""


@pytest.mark.parametrize("template_type, variables", [
    ("system", {"name": "<Ann & 'Bo'>"}),
    ("system", {}),
    ("user", {"flag": True, "items": ["a<b", 'c"d']}),
    ("user", {"flag": False, "items": []}),
    ("number", {}),
])
def test_rendering_matches_plain_jinja2(prompt_file, template_type, variables):
    loader = loader_for(prompt_file, TEMPLATES)
    plain = jinja2.Environment(autoescape=True)
    source = {"system": "Hello {{ name }} & <b>{{ missing }}</b>\n",
              "user": "{% if flag %}yes{% endif %}\n  {{ items|join(', ') }}", "number": "42"}[template_type]
    expected = plain.from_string(source).render(**variables)
    assert loader.render(agent_key="agent", template_type=template_type, **variables) == expected
    if template_type == "system" and variables:
        assert expected == "Hello &lt;Ann &amp; &#39;Bo&#39;&gt; & <b></b>"


@pytest.mark.parametrize("agent_key, template_type, message", [
    ("absent", "user", "Agent key 'absent' not found."),
    ("empty_agent", "user", "Agent key 'empty_agent' not found."),
    ("agent", "absent", "Template type 'absent' not found for agent 'agent'."),
    ("agent", "empty", "Template type 'empty' not found for agent 'agent'."),
    ("agent", "nothing", "Template type 'nothing' not found for agent 'agent'."),
    ("agent", "falsy", "Template type 'falsy' not found for agent 'agent'."),
])
def test_lookup_errors(prompt_file, agent_key, template_type, message):
    loader = loader_for(prompt_file, TEMPLATES)
    with pytest.raises(ValueError) as raised:
        loader.render(agent_key=agent_key, template_type=template_type)
    assert str(raised.value) == message


def test_the_loader_keeps_what_it_read(prompt_file):
    loader = loader_for(prompt_file, TEMPLATES)
    prompt_file("agent: {system: changed}\n")
    assert loader.render(agent_key="agent", template_type="number") == "42"
    assert loader.prompts["agent"]["falsy"] is False and loader.prompts["agent"]["nothing"] is None
    assert loader.env.autoescape is True


def test_the_packaged_templates():
    loader = PromptLoader("reconciliation_prompts.yml")
    assert loader.render(agent_key="reconciliation_agent", template_type="system")
    user = loader.render(agent_key="reconciliation_agent", template_type="user", imports_description="import a<b")
    assert user.endswith("import a&lt;b") and not user.endswith("\n")
