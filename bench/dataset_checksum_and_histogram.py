"""Benchmark: the dataset checksum and the default histogram against the same computed with pandas/NumPy.

Usage: .venv/bin/python bench/dataset_checksum_and_histogram.py [--rows 1000000] [--columns 20]

Prints the time of each and the ratio (pandas time / native time). Both sides are checked to agree.
"""

import argparse
import hashlib
import time

import numpy as np
import pandas as pd

from pellar_navlet.core.calculation_handlers import default_histogram_handler
from pellar_navlet.core.datasets.utils import hash_pandas_df

MASK = (1 << 128) - 1


def make_frame(rows: int, columns: int) -> pd.DataFrame:
    rng = np.random.default_rng(42)
    data = {}
    for i in range(columns):
        if i % 2 == 0:
            data[f"f{i}"] = rng.normal(loc=i, scale=3.0, size=rows).round(6)
        else:
            data[f"i{i}"] = rng.integers(-1000, 1000, size=rows)
    return pd.DataFrame(data)


def pandas_checksum(frame: pd.DataFrame) -> int:
    # Integers beside floats are written as floats: the frame's common value kind.
    texts = frame.astype(float).astype(str)
    joined = texts.iloc[:, 0].str.cat([texts.iloc[:, i] for i in range(1, texts.shape[1])], sep="|")
    total = 0
    for text in joined:
        total += int.from_bytes(hashlib.md5(text.encode()).digest(), "big")
    return total & MASK


def numpy_histogram(expected: np.ndarray, new: np.ndarray, bins: int, bucket_type: str):
    combined = np.concatenate([expected, new])
    positions = (np.arange(bins + 1) / bins) * 100
    if bucket_type == "quantiles":
        edges = np.percentile(combined, positions)
    else:
        lo, hi = combined.min(), combined.max()
        edges = positions * ((hi - lo) / 100) + lo
        edges[0], edges[-1] = lo, hi
    return (np.histogram(expected, edges)[0] / len(expected), np.histogram(new, edges)[0] / len(new))


def timed(function, *args):
    started = time.perf_counter()
    result = function(*args)
    return time.perf_counter() - started, result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=20)
    arguments = parser.parse_args()
    frame = make_frame(arguments.rows, arguments.columns)
    print(f"frame: {arguments.rows} rows x {arguments.columns} columns")

    native_time, native = timed(hash_pandas_df, frame)
    pandas_time, reference = timed(pandas_checksum, frame)
    assert native == reference, "checksums differ"
    print(f"checksum   native {native_time:8.3f} s   pandas {pandas_time:8.3f} s   ratio {pandas_time / native_time:7.1f}x")

    half = arguments.rows // 2
    columns = [frame.iloc[:, i].to_numpy(dtype=float) for i in range(arguments.columns)]
    for bucket_type in ("bins", "quantiles"):
        def native_histograms():
            return [default_histogram_handler(c[:half], c[half:], number_of_bins=20, bucket_type=bucket_type)
                    for c in columns]

        def numpy_histograms():
            return [numpy_histogram(c[:half], c[half:], 20, bucket_type) for c in columns]

        native_time, native = timed(native_histograms)
        numpy_time, reference = timed(numpy_histograms)
        for (a, b), (c, d) in zip(native, reference):
            assert np.array_equal(a, c) and np.array_equal(b, d), "histograms differ"
        print(f"histogram ({bucket_type:9}) native {native_time:8.3f} s   numpy {numpy_time:8.3f} s   "
              f"ratio {numpy_time / native_time:7.1f}x")


if __name__ == "__main__":
    main()
