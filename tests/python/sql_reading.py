"""A condition as SQL reads it, through a real SQLite table of the frame: a comparison with a
missing cell (NULL) is unknown whatever its operator, so is its negation, and an unknown row
is not selected. The conditions' backticked names, quoted texts, True/False, "and", "or" and
"not" are SQLite's own spelling."""

import sqlite3
import warnings

import numpy as np
import pandas as pd


def _stored(column):
    """A column as SQLite stores it: floats as REAL (NaN becomes NULL), every other kind as its
    Python values with each missing cell None."""
    if column.dtype.kind == "f":
        return column
    values = column.astype(object)
    return values.where(column.notna(), None)


def sql_selected(frame, condition):
    """Per row of `frame`, whether SQLite's WHERE `condition` selects it."""
    with sqlite3.connect(":memory:") as connection:
        table = pd.DataFrame({name: _stored(frame[name]) for name in frame.columns})
        table.reset_index(drop=True).to_sql("t", connection, index=False)
        kept = [row for (row,) in connection.execute(f"SELECT rowid - 1 FROM t WHERE {condition}")]
    selected = np.zeros(len(frame), dtype=bool)
    selected[kept] = True
    return selected.tolist()


def nullable_selected(frame, condition):
    """Per row of `frame`, whether pandas' reading of its columns in their nullable dtypes (whole
    floats kept as floats) selects it: an unknown (<NA>) answer is not selected."""
    with warnings.catch_warnings():
        # pandas 3 deprecates the keyword that keeps whole floats as floats.
        warnings.simplefilter("ignore", DeprecationWarning)
        nullable = frame.convert_dtypes(convert_integer=False)
    return nullable.eval(condition).fillna(False).astype(bool).tolist()
