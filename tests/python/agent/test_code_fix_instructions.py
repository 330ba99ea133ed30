"""The instruction texts of a code-fix run, as exact strings."""

from types import MappingProxyType

import numpy as np
import pytest

from pellar_navlet.agent.code_fix_base_agent import FullCodeContext
from pellar_navlet.agent.implementations.pydantic_agent import PydanticOpenAICodeFixAgent
from pellar_navlet.agent.llm import RunContext, format_as_xml
from pellar_navlet.engine.utils.code_utils import CodeFixRegion

TEST_LEAD, TEST_END = "The following is the test metadata <dataset_test_metadata>", "</dataset_test_metadata>"
DATA_LEAD, DATA_END = "The following is the test metadata <dataset_metadata>", "</dataset_metadata>"


@pytest.fixture(scope="module")
def agent():
    return PydanticOpenAICodeFixAgent(api_key="k" * 16)


def ctx(tests=None, datasets=None, regions=None):
    return RunContext(FullCodeContext(original_code="", code_fix_regions=regions or {},
                                      test_result_metadata=tests or {}, dataset_metadata=datasets or {},
                                      code_scan_results=None))


def summary_lines(agent, summary, dataset_id=7):
    text = agent.summarize_test_metadata(ctx(tests={dataset_id: summary}))
    prefix = f"{TEST_LEAD}<test_metadata>\n  <dataset_id>{dataset_id}</dataset_id>\n  <metadata>"
    assert text.startswith(prefix) and text.endswith(f"</metadata>\n</test_metadata>{TEST_END}")
    return text[len(prefix):-len(f"</metadata>\n</test_metadata>{TEST_END}")].split("\n")


def data_lines(agent, record):
    text = agent.summarize_dataset_metadata(ctx(datasets={1: record}))
    start = text.index("<metadata>", len(DATA_LEAD) + 12) + len("<metadata>")
    return text[start:-len(f"</metadata>\n</metadata>{DATA_END}")].split("\n")


def test_empty_records_give_the_lead_in_and_the_closing_text(agent):
    assert agent.summarize_test_metadata(ctx()) == TEST_LEAD + TEST_END
    assert agent.summarize_dataset_metadata(ctx()) == DATA_LEAD + DATA_END
    assert agent.dataset_code_snippets(ctx()) == (
        "The following are the code snippets identified as being the root cause of issues:\n"
        "<code_snippets></code_snippets>")


def test_a_full_test_summary(agent):
    summary = {"test_name": "drift", "description": "finds drift", "comparison_dataset_object_id": "9",
               "model_object_id": 11, "results_summary": {"thresholds": (0.0, 0.1), "value": np.float64(0.25),
                                                           "features": (["age", "income"],), "measure": ("psi",)},
               "terminal_features_set": ["age"], "features_grouped": True}
    assert summary_lines(agent, summary) == [
        "The test **drift** was executed.",
        "It is designed to: finds drift",
        "The test was run on the dataset with ID **7**.",
        "It also compared this dataset to another dataset with ID **9**.",
        "The test involved a model identified as **11**.",
        "",
        "### What the test discovered",
        "- The expected acceptable range for this test is (0.0, 0.1) (interpreted according to test type).",
        "- The measured value is 0.25 and is outside the range of the thresholds.",
        "The issues that have their root cause in the datasets for this test are associated with the following "
        "features: age.",
        " These features are grouped together and any fix should address them as a whole not individually",
        "The test reported these measure values: psi.",
    ]


@pytest.mark.parametrize("summary, expected", [
    ({}, ["The test **Unknown test** was executed.", "It is designed to: ", "The test was run on the dataset with "
          "ID **7**.", "", "### What the test discovered", "No specific features were flagged by the test.",
          "The test did not report any associated measures."]),
    ({"comparison_dataset_object_id": None, "model_object_id": "", "results_summary": {"value": 0.0},
      "features_grouped": True},
     ["The test **Unknown test** was executed.", "It is designed to: ", "The test was run on the dataset with "
      "ID **7**.", "", "### What the test discovered", "No specific features were flagged by the test.",
      "The test did not report any associated measures."]),
    ({"results_summary": {"features": ["a", None, "b"], "measure": "psi"}},
     ["The test **Unknown test** was executed.", "It is designed to: ", "The test was run on the dataset with "
      "ID **7**.", "", "### What the test discovered", "The issue is associated with the following features: a, b.",
      "The test did not report any associated measures."]),
    ({"results_summary": {"features": (["x", "it's"],), "measure": {"psi"}}},
     ["The test **Unknown test** was executed.", "It is designed to: ", "The test was run on the dataset with "
      "ID **7**.", "", "### What the test discovered",
      "The issue is associated with the following features: ['x', \"it's\"].",
      "The test did not report any associated measures."]),
])
def test_test_summary_cases(agent, summary, expected):
    assert summary_lines(agent, summary) == expected


def test_a_text_results_summary_fails_the_builder(agent):
    with pytest.raises(AttributeError):
        agent.summarize_test_metadata(ctx(tests={1: {"results_summary": "No compatible results found"}}))


def test_a_dataset_summary(agent):
    record = {"id": "abc", "object_id": 140, "variable_names": ["df", "train"],
              "table": {"number_of_rows": np.int64(100), "number_of_columns": 3},
              "parent_function": {"function_name": "read_csv", "function_id": "f1"},
              "columns": {
                  "age": {"dtype": "int64", "number_of_nulls": 0, "number_of_unique": 50, "is_id_feature": False,
                          "min": np.int64(18), "max": 90, "mean": 2.5, "std": 0.12345},
                  "id": {"dtype": "int64", "number_of_nulls": np.int64(2), "number_of_unique": 98,
                         "is_id_feature": True},
                  "city": {"dtype": "object", "number_of_nulls": 0.0, "number_of_unique": 7,
                           "category_counts": {f"c{i}": 7 - i for i in range(7)}},
                  "empty": {},
                  "low": {"min": None, "max": 1e-05, "mean": None, "std": 1.0},
              }}
    assert data_lines(agent, record) == [
        "The dataset with ID **abc** (object ID 140) was used in this analysis.",
        "It contains **100 rows** and **3 columns**.",
        "It is associated with the following variable names: df, train.",
        "The dataset originates from the function **read_csv** (function ID f1).",
        "",
        "### Column-by-column summary",
        "- **age** (dtype: `int64`):",
        "  - Contains no missing values.",
        "  - Has 50 unique values.",
        "  - Numeric values range from 18 to 90.",
        "  - Mean: 2.500, Standard deviation: 0.123.",
        "",
        "- **id** (dtype: `int64`):",
        "  - This column is marked as an identifier feature, meaning values uniquely identify rows.",
        "  - Contains 2 missing values.",
        "  - Has 98 unique values.",
        "",
        "- **city** (dtype: `object`):",
        "  - Contains no missing values.",
        "  - Has 7 unique values.",
        "  - Categorical column with 7 categories.",
        "  - Sample categories: c0: 7, c1: 6, c2: 5, c3: 4, c4: 3",
        "",
        "- **empty** (dtype: `unknown`):",
        "  - Contains no missing values.",
        "  - Has None unique values.",
        "",
        "- **low** (dtype: `unknown`):",
        "  - Contains no missing values.",
        "  - Has None unique values.",
        "  - Numeric values range from None to 1e-05.",
        "",
        "This summary provides an overview of the dataset's structure and value distributions.",
    ]


def test_a_sparse_dataset_record(agent):
    text = agent.summarize_dataset_metadata(ctx(datasets={5: {"id": 1, "object_id": 77}}))
    assert text == (DATA_LEAD + "<metadata>\n  <dataset_id>77</dataset_id>\n  <metadata>"
                    "The dataset with ID **1** (object ID 77) was used in this analysis.\n"
                    "It contains **None rows** and **None columns**.\n\n### Column-by-column summary\n"
                    "This summary provides an overview of the dataset's structure and value distributions."
                    "</metadata>\n</metadata>" + DATA_END)


def test_columns_and_categories_in_any_mapping_are_summarized(agent):
    column = {"dtype": "object", "number_of_unique": 2, "category_counts": MappingProxyType({"a": 3, "b": 1})}
    lines = data_lines(agent, {"id": 1, "object_id": 2, "columns": MappingProxyType({"city": column})})
    assert lines[4:9] == ["- **city** (dtype: `object`):", "  - Contains no missing values.",
                          "  - Has 2 unique values.", "  - Categorical column with 2 categories.",
                          "  - Sample categories: a: 3, b: 1"]


def test_code_snippets_in_insertion_order_with_reserved_characters_escaped(agent):
    regions = {2: CodeFixRegion(code="b = a < 1 & c", start_line=2, start_column=0, end_line=2, end_column=13),
               1: CodeFixRegion(code="a = 1", start_line=1, start_column=0, end_line=1, end_column=5)}
    assert agent.dataset_code_snippets(ctx(regions=regions)) == (
        "The following are the code snippets identified as being the root cause of issues:\n<code_snippets>"
        "<code_snippet>\n  <dataset_id>2</dataset_id>\n  <code>b = a &lt; 1 &amp; c</code>\n</code_snippet>"
        "<code_snippet>\n  <dataset_id>1</dataset_id>\n  <code>a = 1</code>\n</code_snippet></code_snippets>")


def test_format_as_xml_nests_mappings_and_lists():
    assert format_as_xml({"a": [1, {"b": None}]}, root_tag="r", item_tag="i") == (
        "<r>\n  <a>\n    <i>1</i>\n    <i>\n      <b>null</b>\n    </i>\n  </a>\n</r>")
