"""The dataset summary of a code-fix prompt for a wide dataset, against the same text built in
plain Python.

Builds the metadata record of a dataset with many columns (numeric columns with range, mean and
standard deviation as NumPy scalars; categorical columns with category counts), then times the
native `summarize_dataset_metadata` against a pure-Python builder of the same lines (f-strings,
`str`, `format(x, ".3f")` and the same XML element), checks that both texts are equal, and
reports the median time of each, the prompt size and the ratio.

    .venv/bin/python bench/code_fix_prompt.py [--columns 1000] [--repeat 20]
"""

import argparse
import statistics
import time

import numpy as np

from pellar_navlet.agent.code_fix_base_agent import FullCodeContext
from pellar_navlet.agent.implementations.pydantic_agent import PydanticOpenAICodeFixAgent
from pellar_navlet.agent.llm import RunContext


def record(columns):
    rng = np.random.default_rng(0)
    described = {}
    for i in range(columns):
        if i % 2:
            values = rng.normal(50.0, 10.0, 100)
            described[f"num_{i}"] = {"dtype": "float64", "number_of_nulls": int(i % 3), "number_of_unique": 100,
                                     "is_id_feature": False, "min": np.float64(values.min()),
                                     "max": np.float64(values.max()), "mean": np.float64(values.mean()),
                                     "std": np.float64(values.std())}
        else:
            described[f"cat_{i}"] = {"dtype": "object", "number_of_nulls": 0, "number_of_unique": 8,
                                     "is_id_feature": False, "category_counts": {f"v{k}": 20 - k for k in range(8)}}
    return {"id": "d1", "object_id": 140000, "variable_names": ["train"],
            "table": {"number_of_rows": 100, "number_of_columns": columns},
            "parent_function": {"function_name": "read_csv", "function_id": "f1"}, "columns": described}


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def python_summary(records):
    blocks = []
    for rec in records.values():
        table = rec.get("table", {})
        lines = [f"The dataset with ID **{rec.get('id')}** (object ID {rec.get('object_id')}) was used in this "
                 "analysis.",
                 f"It contains **{table.get('number_of_rows')} rows** and **{table.get('number_of_columns')} "
                 "columns**."]
        if rec.get("variable_names"):
            lines.append("It is associated with the following variable names: " + ", ".join(rec["variable_names"]) + ".")
        parent = rec.get("parent_function")
        if parent:
            lines.append(f"The dataset originates from the function **{parent.get('function_name')}** (function ID "
                         f"{parent.get('function_id')}).")
        lines += ["", "### Column-by-column summary"]
        for name, col in rec.get("columns", {}).items():
            lines.append(f"- **{name}** (dtype: `{col.get('dtype', 'unknown')}`):")
            if col.get("is_id_feature"):
                lines.append("  - This column is marked as an identifier feature, meaning values uniquely identify rows.")
            nulls = col.get("number_of_nulls", 0)
            lines.append("  - Contains no missing values." if nulls == 0 else f"  - Contains {nulls} missing values.")
            lines.append(f"  - Has {col.get('number_of_unique')} unique values.")
            if col.get("min") is not None or col.get("max") is not None:
                lines.append(f"  - Numeric values range from {float(col.get('min'))} to {float(col.get('max'))}.")
                if col.get("mean") is not None and col.get("std") is not None:
                    lines.append(f"  - Mean: {format(col['mean'], '.3f')}, Standard deviation: "
                                 f"{format(col['std'], '.3f')}.")
            counts = col.get("category_counts")
            if counts:
                lines.append(f"  - Categorical column with {len(counts)} categories.")
                lines.append("  - Sample categories: " + ", ".join(f"{k}: {v}" for k, v in list(counts.items())[:5]))
            lines.append("")
        lines.append("This summary provides an overview of the dataset's structure and value distributions.")
        blocks.append(f"<metadata>\n  <dataset_id>{rec.get('object_id')}</dataset_id>\n  <metadata>"
                      f"{escape(chr(10).join(lines))}</metadata>\n</metadata>")
    return "The following is the test metadata <dataset_metadata>" + "".join(blocks) + "</dataset_metadata>"


def median_seconds(function, repeat):
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        function()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--columns", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=20)
    args = parser.parse_args()
    records = {140000: record(args.columns)}
    agent = PydanticOpenAICodeFixAgent(api_key="bench-key-0000000000")
    ctx = RunContext(FullCodeContext(original_code="", code_fix_regions={}, test_result_metadata={},
                                     dataset_metadata=records, code_scan_results=None))
    native_text = agent.summarize_dataset_metadata(ctx)
    assert native_text == python_summary(records), "the two builders disagree"
    native = median_seconds(lambda: agent.summarize_dataset_metadata(ctx), args.repeat)
    python = median_seconds(lambda: python_summary(records), args.repeat)
    print(f"columns: {args.columns}, prompt: {len(native_text) / 1024:.0f} KiB")
    print(f"native: {native * 1000:.2f} ms, plain Python: {python * 1000:.2f} ms, ratio {python / native:.1f}x")


if __name__ == "__main__":
    main()
