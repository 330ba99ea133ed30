"""Segment search against SliceLine: the accuracy metric tree over a model's predictions and
SliceLine over the same per-row errors.

ROWS rows x 20 features, each binned into 10 values (f0 takes 3 on a fifth of the rows, so the
planted slice holds 2% of them); the model is wrong on 5% of the rows and on 60% of the planted
slice f0 == 3 and f1 == 7. Both searches go 3 levels
deep (the tree's `max_depth`, SliceLine's `max_l`) with a support of 1% of the rows (the tree's
`min_samples`, SliceLine's `min_sup`). Each search runs in its own process; the report gives
the time and peak-memory ratios and whether each finds the planted slice (a critical segment,
or a top slice, made of exactly the rows f0 == 3 and f1 == 7).

    .venv/bin/python -m pip install -r bench/requirements-rca.txt
    .venv/bin/python bench/rca_slice_search.py [--rows 100000 1000000]
"""

import argparse
import json
import resource
import subprocess
import sys
import time

import numpy as np
import pandas as pd

FEATURES = 20


def data(rows, seed=0):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({f"f{j}": rng.integers(0, 10, rows) for j in range(FEATURES)})
    x["f0"] = rng.choice(10, rows, p=[0.8 / 9] * 3 + [0.2] + [0.8 / 9] * 6)
    label = rng.integers(0, 2, rows)
    planted = ((x["f0"] == 3) & (x["f1"] == 7)).to_numpy()
    wrong = rng.uniform(0, 1, rows) < np.where(planted, 0.6, 0.05)
    prediction = np.where(wrong, 1 - label, label)
    return x, label, prediction, planted


def tree_search(rows):
    from pellar_navlet.core.algorithms import PellarMetricDecisionTreePandas

    x, label, prediction, planted = data(rows)
    start = time.perf_counter()
    tree = PellarMetricDecisionTreePandas(x=x, y=pd.DataFrame({"label": label}), predictions=prediction,
                                          categorical=list(x.columns), continuous=[], maximize=False, threshold=0.6,
                                          min_samples=rows // 100, max_depth=3)
    tree.build_decision_tree()
    critical = tree.get_segments()
    seconds = time.perf_counter() - start
    found = any(np.array_equal(np.asarray(s.business_rule_or_mask), planted) for s in critical.values())
    return {"seconds": seconds, "found": bool(found), "segments": list(critical)[:3]}


def slice_search(rows):
    from sliceline.slicefinder import Slicefinder

    x, label, prediction, planted = data(rows)
    errors = (prediction != label).astype(float)
    start = time.perf_counter()
    finder = Slicefinder(alpha=0.95, k=3, max_l=3, min_sup=rows // 100, verbose=False)
    finder.fit(x.to_numpy(), errors)
    seconds = time.perf_counter() - start
    found = False
    top = []
    for slice_ in finder.top_slices_:
        keep = np.ones(rows, bool)
        for j, value in enumerate(slice_):
            if value is not None:
                keep &= x.iloc[:, j].to_numpy() == value
        top.append({f"f{j}": int(v) for j, v in enumerate(slice_) if v is not None})
        found = found or np.array_equal(keep, planted)
    return {"seconds": seconds, "found": bool(found), "segments": top}


def child(mode, rows):
    out = subprocess.run([sys.executable, __file__, "--child", mode, "--rows", str(rows)], check=True,
                         capture_output=True, text=True)
    return json.loads(out.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--peer-rows-limit", type=int, default=200_000,
                        help="SliceLine's memory grows with the rows (5.7 GB at 10^5): larger runs skip it")
    parser.add_argument("--child")
    args = parser.parse_args()
    if args.child:
        result = tree_search(args.rows[0]) if args.child == "tree" else slice_search(args.rows[0])
        result["peak_kb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(json.dumps(result))
        return
    for rows in args.rows:
        tree = child("tree", rows)
        print(f"{rows} rows x {FEATURES} features (10 values each), depth 3, support 1%:")
        print(f"  metric tree: {tree['seconds']:.2f} s, peak {tree['peak_kb'] / 1024:.0f} MB, "
              f"planted slice found: {tree['found']}; first critical segments {tree['segments']}")
        if rows > args.peer_rows_limit:
            print(f"  SliceLine:   not run (over {args.peer_rows_limit} rows; its memory would exceed this machine's)")
            continue
        peer = child("sliceline", rows)
        print(f"  SliceLine:   {peer['seconds']:.2f} s, peak {peer['peak_kb'] / 1024:.0f} MB, "
              f"planted slice found: {peer['found']}; top slices {peer['segments']}")
        print(f"  time ratio tree/SliceLine {tree['seconds'] / peer['seconds']:.4f}, "
              f"peak memory ratio {tree['peak_kb'] / peer['peak_kb']:.2f}")


if __name__ == "__main__":
    main()
