"""Benchmark: the two native tests (z-score outliers and logic-rule violations) on a numeric table, against the
same tests written with pandas (column mean/std and arithmetic; DataFrame.query of the negated rule).

Usage: .venv/bin/python bench/native_tests.py [--rows 1000000] [--columns 20] [--repeat 3]

The table holds normal columns with a few planted outliers; the rule is an implication over three columns, as the
rule interpreter writes them. Prints the best of --repeat runs of each side and the ratio (pandas time / native
time); the answers agree.
"""

import argparse
import time
import types

import numpy as np
import pandas as pd

from pellar_navlet.engine.implementations.pellar_tests.native.data_patterns_logic import PandasLogicTest
from pellar_navlet.engine.implementations.pellar_tests.native.univariate import ZScore

# An implication that few rows violate (the evaluation dominates) and one that many violate (printing the
# violating rows as issue records dominates).
RARE_RULE = "not ((0.5 <= `c0` <= 2.0) and (`c1` in [1.0, 2.0, 3.0])) or ((`c2` > -3.5))"
COMMON_RULE = "not ((0.5 <= `c0` <= 2.0) and (`c1` in [1.0, 2.0, 3.0])) or ((`c2` > -1.0))"


def pandas_z_score(frame, threshold=3.0):
    found = {}
    for column in frame.columns:
        series = frame[column]
        z = (series - series.mean()) / series.std()
        outlying = series[z.abs() > threshold]
        if len(outlying):
            found[column] = outlying.tolist()
    return found


def pandas_logic(frame, rule):
    """The logic test written with pandas: the violating rows by query, each printed as its issue record."""
    violating = frame.query(f"not ({rule})")
    records = [str(pair) for pair in violating.iterrows()]
    return len(violating), records


def best(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        answer = function()
        times.append(time.perf_counter() - start)
    return min(times), answer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    data = rng.normal(0.0, 1.0, (args.rows, args.columns))
    data[rng.integers(0, args.rows, 50), rng.integers(0, args.columns, 50)] = 25.0
    frame = pd.DataFrame(data, columns=[f"c{i}" for i in range(args.columns)])
    frame["c1"] = rng.integers(0, 5, args.rows).astype(float)
    state = types.SimpleNamespace(dataframe=frame)

    native_z, (_, issues, _) = best(lambda: ZScore()(dataset=state), args.repeat)
    python_z, expected = best(lambda: pandas_z_score(frame), args.repeat)
    assert dict(zip(issues["feature"], issues["value"])) == expected

    rules = []
    for label, rule in (("few violations", RARE_RULE), ("many violations", COMMON_RULE)):
        native, (_, issues, summary) = best(lambda: PandasLogicTest()(dataset=state, rule_logic=rule), args.repeat)
        python, (violations, records) = best(lambda: pandas_logic(frame, rule), args.repeat)
        assert summary["issues_found"].iloc[0] == violations
        assert issues["record"].tolist() == records[:len(issues)]
        rules.append((label, native, python, violations, len(issues)))

    print(f"{args.rows} rows x {args.columns} columns, best of {args.repeat}")
    print(f"z-score:    native {native_z:.3f} s, pandas {python_z:.3f} s, ratio {python_z / native_z:.2f}")
    for label, native, python, violations, kept in rules:
        print(f"logic rule, {label}: native {native:.3f} s, pandas {python:.3f} s, ratio {python / native:.2f}"
              f" ({violations} violating rows; native keeps {kept} issue records, pandas prints all)")


if __name__ == "__main__":
    main()
