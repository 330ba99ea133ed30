"""Two random halves of one ordinary table of a few hundred rows (skewed amounts with gaps,
scores, integers, nullable counts, a text category, a date, a text label), on which the drift
distances cross their default bounds by chance, and the same halves with planted drift: a shifted
integer column, a category mix that changed and a label whose classes changed."""

import numpy as np
import pandas as pd


def table(rows, seed):
    rng = np.random.default_rng(seed)
    amount = np.round(rng.lognormal(4.0, 1.0, rows), 2)
    amount[rng.random(rows) < 0.06] = np.nan
    return pd.DataFrame({
        "amount": amount,
        "score": np.round(rng.normal(50.0, 10.0, rows), 1),
        "notes": rng.integers(0, 40, rows),
        "visits": pd.array(rng.poisson(3.0, rows), dtype="Int64"),
        "region": rng.choice(["north", "south", "east", "west"], rows, p=[0.4, 0.3, 0.2, 0.1]),
        "signup": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, rows), unit="D"),
        "label": rng.choice(["yes", "no"], rows, p=[0.3, 0.7]),
    })


def halves(seed, rows=250):
    frame = table(2 * rows, seed)
    order = np.random.default_rng(seed + 1).permutation(len(frame))
    return frame.iloc[order[:rows]].reset_index(drop=True), frame.iloc[order[rows:]].reset_index(drop=True)


def planted(seed, rows=250):
    base, comparison = halves(seed, rows)
    comparison = comparison.copy()
    comparison["notes"] = comparison["notes"] + 8
    moved = comparison.index[: rows // 4]
    comparison.loc[moved, "region"] = "west"
    comparison.loc[comparison.index[: rows // 2], "label"] = "yes"
    return base, comparison
