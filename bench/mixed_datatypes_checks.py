"""Benchmark: the nine mixed-datatypes checks over text columns, against the straightforward Python checks
(pandas to_datetime and to_numeric, datetime.strptime, uuid.UUID, float, re and .str per entry).

Usage: .venv/bin/python bench/mixed_datatypes_checks.py [--rows 1000000] [--columns 20] [--distinct 1000]
       [--reference-columns 2]

Each column holds --distinct distinct texts (dates in several formats, numbers, e-mail addresses, UUIDs, words)
and some missing entries. The native side runs the nine registry entries on every column. The Python side runs on
--reference-columns of them (a per-entry strptime takes minutes per million rows) and its time is scaled to all
columns, which the output says. Prints both times and the ratio (Python time / native time); the answers agree.
"""

import argparse
import re
import time
import uuid
import warnings
from collections import Counter
from datetime import datetime

import numpy as np
import pandas as pd

from pellar_navlet.core.metrics.mixed_datatypes import metrics as mixed


def python_checks(column):
    """The straightforward Python implementation of the nine checks."""
    rows = len(column)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        invalid_dates = pd.to_datetime(column, errors="coerce", format="mixed").isna().sum() / rows

    def infer_format(entry):
        if pd.isna(entry):
            return "None"
        for date_format in mixed.DATE_FORMATS:
            try:
                datetime.strptime(entry, date_format)
                return date_format
            except ValueError:
                pass
        return "NaT"

    formats = column.map(infer_format).nunique()
    numbers = pd.to_numeric(column, errors="coerce").isna().sum() / rows
    texts = column.dropna()
    capitalisation = 0 if texts.str.isupper().all() or texts.str.islower().all() else 1
    counts = Counter()
    for entry in texts:
        counts.update(set(re.findall("[^a-zA-Z0-9]", entry)))
    separators = sum(1 for count in counts.values() if count / rows > 0.05)

    def encodes(entry):
        try:
            entry.encode("utf-8")
            return True
        except Exception:
            return False

    def reads_uuid(entry):
        try:
            uuid.UUID(entry, version=4)
            return True
        except (ValueError, AttributeError, TypeError):
            return False

    def integral(entry):
        try:
            return float(entry).is_integer()
        except Exception:
            return False

    utf8 = int(column.apply(encodes).all())
    uuids = int(column.apply(reads_uuid).all())
    integers = int(column.apply(integral).all() and column.is_unique)
    emails = int(column.str.match(mixed.EMAIL_PATTERN, na=False).all() and column.is_unique)
    return [invalid_dates, formats, numbers, capitalisation, separators, utf8, uuids, integers, emails]


def make_column(rng, rows, distinct):
    kinds = [
        lambda i: f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}",
        lambda i: f"{1 + i % 28:02d}/{1 + i % 12:02d}/2023",
        lambda i: f"{datetime(2020, 1 + i % 12, 1 + i % 28):%B} {1 + i % 28}, 2021",
        lambda i: str(i * 7),
        lambda i: f"{i / 8}",
        lambda i: f"user{i}@example.org",
        lambda i: str(uuid.UUID(int=i * 7919)),
        lambda i: f"Word-{i} text_{i}",
    ]
    values = np.array([kinds[i % len(kinds)](i) for i in range(distinct)], dtype=object)
    column = values[rng.integers(0, distinct, rows)]
    column[rng.random(rows) < 0.01] = None
    return pd.Series(column, dtype=object)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=20)
    parser.add_argument("--distinct", type=int, default=1000)
    parser.add_argument("--reference-columns", type=int, default=2)
    options = parser.parse_args()

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({f"c{k}": make_column(rng, options.rows, options.distinct) for k in range(options.columns)})

    started = time.perf_counter()
    native = {name: [m(frame[name]).value for m in mixed.MIXED_DATATYPES_METRICS_REGISTRY] for name in frame}
    native_time = time.perf_counter() - started

    reference_columns = list(frame)[: options.reference_columns]
    started = time.perf_counter()
    python = {name: python_checks(frame[name]) for name in reference_columns}
    python_time = (time.perf_counter() - started) * len(frame.columns) / len(reference_columns)

    for name in reference_columns:
        assert np.allclose(native[name], python[name]), (name, native[name], python[name])
    print(
        f"{options.rows} rows x {options.columns} columns ({options.distinct} distinct texts each), nine checks: "
        f"native {native_time:.2f} s, Python {python_time:.1f} s (measured on {len(reference_columns)} columns, "
        f"scaled), ratio {python_time / native_time:.0f}x"
    )


if __name__ == "__main__":
    main()
