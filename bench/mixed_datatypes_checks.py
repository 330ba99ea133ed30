"""Benchmark: the nine mixed-datatypes checks over text columns, against the straightforward Python checks
(pandas to_datetime and to_numeric, datetime.strptime, uuid.UUID, float, re and .str per entry).

Usage: .venv/bin/python bench/mixed_datatypes_checks.py [--rows 1000000] [--columns 20] [--distinct 1000]
       [--reference-columns 2]
       .venv/bin/python bench/mixed_datatypes_checks.py --scans [--rows 200000] [--columns 100]

Each column holds --distinct distinct texts (dates in several formats, numbers, e-mail addresses, UUIDs, words)
and some missing entries. The native side runs the nine registry entries on every column. The Python side runs on
--reference-columns of them (a per-entry strptime takes minutes per million rows) and its time is scaled to all
columns, which the output says. Prints both times and the ratio (Python time / native time); the answers agree.

With --scans, a mostly numeric table instead (of --columns columns: 90 % floats, 5 % integers, 5 % texts,
1 % of the rows repeated) becomes two datasets of a stored snapshot, and each data-quality scan of the
snapshot runs once on it: prints every scan's seconds and the ratio of the mixed-datatypes scan to the
five others together.
"""

import argparse
import re
import tempfile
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


def numeric_table(rows, columns, seed):
    rng = np.random.default_rng(seed)
    texts = max(1, columns // 20)
    integers = max(1, columns // 20)
    data = {}
    for i in range(columns - texts - integers):
        values = rng.normal(0.0, 1.0, rows)
        values[rng.random(rows) < 0.05] = np.nan
        data[f"f{i:03d}"] = values
    for i in range(integers):
        data[f"i{i:03d}"] = rng.integers(0, 50, rows)
    for i in range(texts):
        data[f"t{i:03d}"] = rng.choice(np.array(["red", "green", "blue", "amber"], dtype=object), rows)
    frame = pd.DataFrame(data)
    frame.iloc[-(rows // 100):] = frame.iloc[: rows // 100].to_numpy()
    return frame.astype({name: frame[name].dtype for name in data if not name.startswith("t")} |
                        {name: "int64" for name in data if name.startswith("i")})


SCANS = ["scan_missing_data", "scan_sparsity", "scan_outliers", "scan_duplicate_rows",
         "unknown_missing_categories_scan", "scan_mixed_datatypes"]


def data_quality_scans(rows, columns):
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.db.models import session as session_module
    from pellar_navlet.core.projects import open as open_project

    texts = [f"t{i:03d}" for i in range(max(1, columns // 20))]
    folder = tempfile.mkdtemp()
    session_module._use_dsn(f"sqlite:///{folder}/library.db")
    base, comparison = (SimpleDatasetBuilder.dataset(features=numeric_table(rows, columns, seed), label=texts[-1],
                                                     cat_col=texts[:-1], name=f"d{seed}") for seed in (0, 1))
    snapshot = open_project("bench").snapshots.create(name="bench", dataset=base, comparison_dataset=comparison,
                                                      model=None)
    seconds = {}
    for scan in SCANS:
        started = time.perf_counter()
        getattr(snapshot, scan)()
        seconds[scan] = time.perf_counter() - started
    for scan, value in seconds.items():
        print(f"{scan}: {value:.2f} s")
    others = sum(value for scan, value in seconds.items() if scan != "scan_mixed_datatypes")
    print(f"{rows} rows x {columns} columns: scan_mixed_datatypes {seconds['scan_mixed_datatypes']:.2f} s, the five "
          f"other data-quality scans {others:.2f} s together, ratio {seconds['scan_mixed_datatypes'] / others:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--scans", action="store_true", help="time the data-quality scans of a stored snapshot")
    parser.add_argument("--rows", type=int, help="1000000, or 200000 with --scans")
    parser.add_argument("--columns", type=int, help="20, or 100 with --scans")
    parser.add_argument("--distinct", type=int, default=1000)
    parser.add_argument("--reference-columns", type=int, default=2)
    options = parser.parse_args()
    if options.scans:
        data_quality_scans(options.rows or 200_000, options.columns or 100)
        return
    options.rows = options.rows or 1_000_000
    options.columns = options.columns or 20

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
