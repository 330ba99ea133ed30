"""The single-region code-fix agent: its summaries as exact texts, its validator's retry texts
and its blocking query against a stand-in vendor."""

import asyncio
from collections import OrderedDict

import numpy as np
import pytest

from pellar_navlet.agent import code_fix_base_agent
from pellar_navlet.agent.base_agent import AbstractCodeFixAgent, CodeFixOutput, FullCodeContext, InvalidPythonCodeError
from pellar_navlet.agent.llm import Model, ModelRetry, RunContext, UnexpectedModelBehavior
from pellar_navlet.agent.prompts import PydanticPrompt

KEY = "sk-test-0123456789abcdef"
SCRIPT = "import pandas as pd\n\ndf = pd.DataFrame({'a': [1, 2]})\ndf['a'] = df['a'] * 0\nprint(df)\n"


class OpenAIFixAgent(AbstractCodeFixAgent):
    def get_model(self, api_key, model_name, settings):
        return Model("openai", model_name, api_key, settings)

    def get_default_model_name(self):
        return "gpt-4o"

    def get_provider_name(self):
        return "openai"


def context(test=None, dataset=None, line=(4, 0, 4, 21)):
    return FullCodeContext(original_code=SCRIPT, start_line=line[0], start_column=line[1], end_line=line[2],
                           end_column=line[3], test_result_metadata=test or {}, dataset_metadata=dataset or {})


def summaries(test=None, dataset=None):
    agent = OpenAIFixAgent(api_key=KEY)
    run = RunContext(deps=context(test, dataset))
    return agent.summarize_test_metadata(run), agent.summarize_dataset_metadata(run)


TEST_CASES = [
    ({}, "The test **Unknown test** was executed.\nIt is designed to: \n"
         "The test was run on the dataset with ID **None**.\n\n### What the test discovered\n"
         "No specific features were flagged by the test.\nThe test did not report any associated measures."),
    ({"test_name": "Outliers", "description": "finds outliers", "dataset_object_id": "12",
      "comparison_dataset_object_id": "13", "model_object_id": "",
      "results_summary": {"thresholds": (0, 1.5), "value": 0, "features": [None, "age", None],
                          "measure": ("z", np.float64(2.5))}},
     "The test **Outliers** was executed.\nIt is designed to: finds outliers\n"
     "The test was run on the dataset with ID **12**.\nIt also compared this dataset to another dataset with ID **13**.\n"
     "\n### What the test discovered\n"
     "- The expected acceptable range for this test is (0, 1.5) (interpreted according to test type).\n"
     "The issue is associated with the following features: age.\nThe test reported these measure values: z, 2.5."),
    ({"results_summary": {"value": 3.5, "features": "age"}},
     "The test **Unknown test** was executed.\nIt is designed to: \nThe test was run on the dataset with ID **None**.\n"
     "\n### What the test discovered\n- The measured value is 3.5 and is outside the range of the thresholds.\n"
     "No specific features were flagged by the test.\nThe test did not report any associated measures."),
]


@pytest.mark.parametrize("test, expected", TEST_CASES)
def test_the_test_summary(test, expected):
    assert summaries(test=test)[0] == expected


DATASET = {"id": "s1", "object_id": 42, "variable_names": ["df"], "table": {"number_of_rows": 2, "number_of_columns": 3},
           "parent_function": {"function_name": "read_csv", "function_id": "f1"},
           "columns": OrderedDict([
               ("empty", {}),
               ("age", {"dtype": "float64", "number_of_nulls": 1, "number_of_unique": 2, "min": 18.0,
                        "mean": 2.5, "std": 0.5}),
               ("both", {"min": 1, "max": 2, "mean": 1.5, "std": np.float64(0.25), "is_id_feature": True,
                         "number_of_nulls": 0.0}),
               ("city", {"dtype": "object", "category_counts": {k: 7 - i for i, k in enumerate("abcdefg")}}),
           ])}


def test_the_dataset_summary():
    assert summaries(dataset=DATASET)[1] == (
        "The dataset with ID **s1** (object ID 42) was used in this analysis.\n"
        "It contains **2 rows** and **3 columns**.\n"
        "It is associated with the following variable names: df.\n"
        "The dataset originates from the function **read_csv** (function ID f1).\n\n"
        "### Column-by-column summary\n"
        "- **empty** (dtype: `unknown`):\n  - Contains no missing values.\n  - Has None unique values.\n\n"
        "- **age** (dtype: `float64`):\n  - Contains 1 missing values.\n  - Has 2 unique values.\n"
        "  - Numeric values range from 18.0 to None.\n  - Mean: 2.500, Standard deviation: 0.500.\n\n"
        "- **both** (dtype: `unknown`):\n"
        "  - This column is marked as an identifier feature, meaning values uniquely identify rows.\n"
        "  - Contains no missing values.\n  - Has None unique values.\n"
        "  - Numeric values range from 1 to 2.\n  - Mean: 1.500, Standard deviation: 0.250.\n\n"
        "- **city** (dtype: `object`):\n  - Contains no missing values.\n  - Has None unique values.\n"
        "  - Categorical column with 7 categories.\n  - Sample categories: a: 7, b: 6, c: 5, d: 4, e: 3\n\n"
        "This summary provides an overview of the dataset's structure and value distributions.")


def validate(code, line=(4, 0, 4, 21)):
    output = CodeFixOutput(fixed_code=code, fix_description="d")
    return asyncio.run(AbstractCodeFixAgent.validate_output(RunContext(deps=context(line=line)), output)), output


def test_the_validator():
    result, output = validate("df['a'] = df['a'] * 1")
    assert result is output
    with pytest.raises(ModelRetry) as raised:
        validate("y = 1\n z = (")
    assert str(raised.value) == "Syntax error on line 2: unexpected indent. Please fix the Python syntax and try again."
    assert isinstance(raised.value.__cause__, SyntaxError)
    with pytest.raises(ModelRetry) as raised:
        validate("import os", line=(5, 6, 5, 8))
    assert str(raised.value).startswith("The code fix led to errors in the code: <code string>:")
    assert str(raised.value).endswith(".Please fix the Python syntax and try again.")
    with pytest.raises(ValueError, match="null bytes"):  # not a syntax error: ends the run
        validate("x = 1\0")


def test_a_blocking_query_retries_then_gives_up(stand_in_vendor):
    def fix(code):
        return ("call", {"fixed_code": code, "fix_description": "Keep a."})

    stand_in_vendor.answer(fix("df['a'] = ("), fix("df['a'] = df['a'] * 1"))
    agent = OpenAIFixAgent(api_key=KEY)
    result = agent.query(PydanticPrompt(), context({"test_name": "zeros"}, {"id": "s1"}))
    assert result.output == CodeFixOutput(fixed_code="df['a'] = df['a'] * 1", fix_description="Keep a.")
    first, second = stand_in_vendor.bodies()
    assert second["messages"][-1]["content"] == (
        "Syntax error on line 1: '(' was never closed. Please fix the Python syntax and try again.")
    system = first["messages"][0]["content"]
    assert system.index("The test **zeros** was executed.") < system.index("The dataset with ID **s1**")
    assert first["tools"][0]["function"]["parameters"]["required"] == ["fixed_code", "fix_description"]

    stand_in_vendor.answer(*[fix("def (")] * 3)
    with pytest.raises(InvalidPythonCodeError) as raised:
        agent.query(PydanticPrompt(), context())
    assert str(raised.value) == "Agent failed to produce valid Python code after multiple attempts."
    assert isinstance(raised.value.__cause__, UnexpectedModelBehavior)
    assert InvalidPythonCodeError is not code_fix_base_agent.InvalidPythonCodeError
    with pytest.raises(TypeError):
        AbstractCodeFixAgent(api_key=KEY)
