"""Benchmark: condition filtering and dataset building, against the same done with pandas alone.

Usage: .venv/bin/python bench/dataset_filter_and_build.py [--rows 1000000] [--columns 20]

1. Filtering a dataset of --rows rows by a three-clause condition: the dataset's native mask
   (`get_eval` on a new condition text each time; the first one also builds the columns' native
   views) and row count (`filter_count`) against `DataFrame.eval`/`DataFrame.query` and
   hand-written boolean masks on the same frame.
2. Building a dataset from a --rows x --columns frame with `SimpleDatasetBuilder.dataset`
   against the same steps done with pandas alone (copy, numeric conversion, kind guess, split,
   joined frames and the per-part MD5 row checksums).

Prints the time of each and the ratio (pandas time / native time). Both sides are checked to agree.
"""

import argparse
import hashlib
import time

import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split

from pellar_navlet.core.datasets import DatasetSegment, SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset

MASK = (1 << 128) - 1


def make_frame(rows: int, columns: int) -> pd.DataFrame:
    rng = np.random.default_rng(42)
    data = {}
    for i in range(columns - 1):
        if i % 4 == 3:
            data[f"city {i}"] = rng.choice(["New York", "Paris", "Rome", "Rock and Roll"], size=rows)
        elif i % 2 == 0:
            data[f"f{i}"] = rng.normal(loc=i, scale=3.0, size=rows).round(6)
        else:
            data[f"i{i}"] = rng.integers(-1000, 1000, size=rows)
    data["y"] = rng.integers(0, 2, size=rows)
    return pd.DataFrame(data)


def timed(function, *args, **kwargs):
    started = time.perf_counter()
    result = function(*args, **kwargs)
    return time.perf_counter() - started, result


def report(what, native_time, other, other_time):
    print(f"{what:36} native {native_time:8.3f} s   {other:14} {other_time:8.3f} s   ratio {other_time / native_time:7.1f}x")


def bench_filter(frame: pd.DataFrame, repeats: int = 5) -> None:
    names = [c for c in frame.columns if c != "y"]
    dataset = SimplePandasDataset(x_train=frame.drop(columns="y"), y_train=frame["y"], feature_names=names,
                                  categorical_features=[n for n in names if n.startswith("city")],
                                  continuous_features=[n for n in names if not n.startswith("city")], target_name="y")
    plain = frame.rename(columns={"city 3": "city3"})
    thresholds = np.linspace(-1.0, 1.0, repeats)

    def condition(t):
        return f'`f0` > {t} and `i1` < 500 and `city 3` == "Paris"'

    def plain_condition(t):
        return f'f0 > {t} and i1 < 500 and city3 == "Paris"'

    # The first condition on a column builds its native view (a text column is factorised once).
    first_time, _ = timed(dataset.get_eval, DatasetSegment.ALL, condition(9.0))
    plain_first, _ = timed(plain.eval, plain_condition(9.0))
    report("3-clause mask, first on its columns", first_time, "DataFrame.eval", plain_first)
    native_time = 0.0
    eval_time = 0.0
    masks_time = 0.0
    count_time = 0.0
    query_time = 0.0
    for t in thresholds:
        elapsed, mask = timed(dataset.get_eval, DatasetSegment.ALL, condition(t))
        native_time += elapsed
        elapsed, reference = timed(plain.eval, plain_condition(t))
        eval_time += elapsed
        elapsed, by_hand = timed(lambda: (frame["f0"] > t) & (frame["i1"] < 500) & (frame["city 3"] == "Paris"))
        masks_time += elapsed
        assert mask.tolist() == reference.tolist() == by_hand.tolist(), "masks differ"
        elapsed, count = timed(dataset.filter_count, condition(t) + " and `f2` > 0", DatasetSegment.TRAINING)
        count_time += elapsed
        elapsed, rows = timed(plain.query, plain_condition(t) + " and f2 > 0")
        query_time += elapsed
        assert count == len(rows), "counts differ"
    report("3-clause mask (new text)", native_time, "DataFrame.eval", eval_time)
    report("3-clause mask (new text)", native_time, "boolean masks", masks_time)
    report("4-clause row count (new text)", count_time, "DataFrame.query", query_time)
    cached_time, _ = timed(lambda: [dataset.get_eval(DatasetSegment.ALL, condition(t)) for t in thresholds])
    report("repeated condition (cached)", cached_time, "DataFrame.eval", eval_time)


def pandas_checksum(part: pd.DataFrame) -> int:
    if len(part) == 0:
        return 0
    texts = part.astype(str)
    numeric = all(np.issubdtype(t, np.number) for t in part.dtypes)
    if numeric and any(np.issubdtype(t, np.floating) for t in part.dtypes):
        texts = part.astype(float).astype(str)
    joined = texts.iloc[:, 0].str.cat([texts.iloc[:, i] for i in range(1, texts.shape[1])], sep="|") \
        if texts.shape[1] > 1 else texts.iloc[:, 0]
    total = sum(int.from_bytes(hashlib.md5(text.encode()).digest(), "big") for text in joined)
    names = "|".join(str(c) for c in part.columns)
    return (total + int.from_bytes(hashlib.md5(names.encode()).digest(), "big")) & MASK


def pandas_build(frame: pd.DataFrame) -> dict:
    df = frame.copy()
    for column in df.columns:
        try:
            df[column] = pd.to_numeric(df[column])
        except (ValueError, TypeError):
            pass
    target = df["y"]
    features = df.drop(columns="y")
    rows = len(df)
    categorical = [c for c in features.columns if features[c].nunique(dropna=False) / rows < 0.001
                   or str(features[c].dtype) not in ("int16", "int32", "int64", "float16", "float32", "float64")]
    # Proportions (0.8, 0.2, 0.0) and seed 2, as the builder's default split.
    train, test = train_test_split(list(range(rows)), test_size=0.2, random_state=2)
    parts = {"x_train": features.iloc[train].reset_index(drop=True), "x_valid": features.iloc[test].reset_index(drop=True),
             "y_train": target.iloc[train].reset_index(drop=True), "y_valid": target.iloc[test].reset_index(drop=True)}
    all_data = pd.concat([pd.concat([parts["x_train"], parts["x_valid"]], ignore_index=True),
                          pd.concat([parts["y_train"], parts["y_valid"]], ignore_index=True)], axis=1)
    joined = [pd.concat([parts["x_train"], parts["y_train"]], axis=1), pd.concat([parts["x_valid"], parts["y_valid"]], axis=1)]
    checksums = {name: pandas_checksum(part if isinstance(part, pd.DataFrame) else part.to_frame())
                 for name, part in parts.items()}
    return {"categorical": categorical, "all": all_data, "joined": joined, "checksums": checksums}


def bench_build(frame: pd.DataFrame) -> None:
    native_time, dataset = timed(SimpleDatasetBuilder.dataset, features=frame, label="y")
    pandas_time, reference = timed(pandas_build, frame)
    assert set(dataset.categorical_features) == set(reference["categorical"]), "kinds differ"
    for name in ("x_train", "y_train"):
        assert int(dataset.checksum[name], 16) == reference["checksums"][name], f"{name} checksums differ"
    report("dataset from frame", native_time, "pandas alone", pandas_time)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=20)
    arguments = parser.parse_args()
    frame = make_frame(arguments.rows, arguments.columns)
    print(f"frame: {arguments.rows} rows x {arguments.columns} columns")
    bench_filter(frame)
    bench_build(frame)


if __name__ == "__main__":
    main()
