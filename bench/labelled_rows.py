"""Benchmark: a test's labels carried above a sort that numbers the rows anew, where the test
runner finds the labelled rows of the earlier table by their values (the labels' home matched
with the tested table), against the same matching written with pandas (a merge over the shared
columns, repeated rows told apart by their running count).

Usage: .venv/bin/python bench/labelled_rows.py [--rows 1000000] [--repeat 3]

The script builds a table of ids, numbers, days, regions and a label, sorts it by day with
`ignore_index=True` and splits it; the test reads the held-out labels' rows of the table before
the sort. Prints the best of --repeat runs of: building the test's dataset at the labels' home
(no matching), the same above the sort (with the matching), the pandas matching alone, the ratio
(pandas time / the matching's own time), and the peak resident memory. The rows found agree.
"""

import argparse
import resource

from native_tests import best
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

SCRIPT = """
import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split
rng = np.random.default_rng(5)
raw = pd.DataFrame({{"id": [f"r{{i:07d}}" for i in range({rows})], "x": rng.normal(0, 1, {rows}).round(3),
                    "day": rng.integers(0, 50, {rows}), "region": rng.choice(["n", "s", "e", "w"], {rows}),
                    "label": rng.integers(0, 2, {rows})}})
table = raw.sort_values("day", kind="stable", ignore_index=True)
X_train, X_test, y_train, y_test = train_test_split(table[["id", "x"]], table["label"], test_size=0.25, random_state=0)
"""


def pandas_rows(home, labels, earlier):
    """The earlier table's rows that hold the home's labelled rows' values, in the labels' order."""
    shared = [c for c in home.columns if c in earlier.columns]
    later = home.loc[labels.index, shared]
    later = later.assign(_n=later.groupby(shared, dropna=False).cumcount(), _order=range(len(later)))
    before = earlier[shared].assign(_n=earlier.groupby(shared, dropna=False).cumcount(), _row=range(len(earlier)))
    matched = later.merge(before, on=shared + ["_n"], how="left").sort_values("_order")
    return earlier.iloc[matched["_row"].to_numpy()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    result = DebuggerCodeScanner().scan_code(SCRIPT.format(rows=args.rows))
    states = {state.state_name: state for state in result.get_dataframes()}

    def build(name):
        return PellarV1ContextAwareRunner._construct_v1_dataset(
            result, "dataset", "dataset_label", {"dataset": states[name].object_id,
                                                 "dataset_label": states["y_test"].object_id},
            {"dataset": {"features": ["id", "x"]}})

    at_home, _ = best(lambda: build("table"), args.repeat)
    above, built = best(lambda: build("raw"), args.repeat)
    by_pandas, rows = best(lambda: pandas_rows(states["table"].value, states["y_test"].value, states["raw"].value),
                           args.repeat)
    assert built.features_validation["id"].tolist() == rows["id"].tolist()
    matching = above - at_home
    print(f"{args.rows} rows: the dataset at the labels' home {at_home:.3f} s, above the sort {above:.3f} s "
          f"(matching {matching:.3f} s); pandas matching {by_pandas:.3f} s, ratio {by_pandas / matching:.2f}; "
          f"peak RSS {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MB")


if __name__ == "__main__":
    main()
