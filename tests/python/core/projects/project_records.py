"""Helpers of the project tests: stored rows read back without the library, and a churn-like table."""

import sqlite3

import numpy as np
import pandas as pd


def rows(path, table, where=""):
    """Rows of a table as dicts, read with the sqlite3 module (not the library)."""
    with sqlite3.connect(path) as connection:
        connection.row_factory = sqlite3.Row
        return [dict(r) for r in connection.execute(f"SELECT * FROM {table} {where} ORDER BY rowid")]


def churn_frame(rows=600, shift=0.0, seed=0):
    """A churn-like table: two numeric features that decide the label, one that does not."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"tenure": rng.normal(10.0 + shift, 3.0, rows), "charges": rng.normal(50.0, 10.0, rows),
                          "noise": rng.normal(0.0, 1.0, rows)})
    frame["churned"] = ((frame.tenure < 9.0) | (frame.charges > 62.0)).astype(int)
    return frame
