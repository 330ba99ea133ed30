"""MahalanobisTest's robust covariance against scikit-learn's MinCovDet on the same frames.

For each size, ROWS x 5 correlated normal columns with 1% of the rows planted far away: the
seconds of MahalanobisTest(frame).run_test() and of MinCovDet().fit(X).mahalanobis(X) plus the
97.5th-percentile cut, each in a fresh process, with the growth of that process's peak resident
memory during the run beside it, and the Jaccard agreement of the two sets of reported rows.

    .venv/bin/python bench/robust_covariance.py [--rows 10000 100000] [--columns 5]
"""

import argparse
import json
import resource
import subprocess
import sys
import time
import warnings

import numpy as np
import pandas as pd


def frame_of(rows, columns):
    rng = np.random.default_rng(0)
    scatter = np.full((columns, columns), 0.5) + 0.5 * np.eye(columns)
    values = rng.multivariate_normal(np.zeros(columns), scatter, size=rows)
    planted = rng.choice(rows, rows // 100, replace=False)
    values[planted] += 6.0
    return pd.DataFrame(values, columns=[f"x{j}" for j in range(columns)])


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def one(method, rows, columns):
    """Runs one method in this process and prints its seconds, memory growth and rows."""
    frame = frame_of(rows, columns)
    if method == "native":
        from pellar_navlet.engine.anomaly_detection.detectors import MahalanobisTest

        run = lambda: MahalanobisTest(frame).run_test()["mahalanobis"]["outlier_indices"]  # noqa: E731
    else:
        from sklearn.covariance import MinCovDet

        def run():
            matrix = frame.to_numpy()
            squared = MinCovDet().fit(matrix).mahalanobis(matrix)
            return np.flatnonzero(squared > np.percentile(squared, 97.5)).tolist()
    before = peak_mib()
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        flagged = run()
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "peak_growth_mib": peak_mib() - before, "rows": flagged}))


def measured(method, rows, columns):
    out = subprocess.run([sys.executable, __file__, "--one", method, "--rows", str(rows), "--columns", str(columns)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, nargs="+", default=[10_000, 100_000])
    parser.add_argument("--columns", type=int, default=5)
    parser.add_argument("--one", choices=["native", "sklearn"])
    args = parser.parse_args()
    if args.one:
        one(args.one, args.rows[0], args.columns)
        return
    for rows in args.rows:
        native = measured("native", rows, args.columns)
        reference = measured("sklearn", rows, args.columns)
        a, b = set(native["rows"]), set(reference["rows"])
        print(f"{rows:>8} x {args.columns}: native {native['seconds']:7.2f} s (+{native['peak_growth_mib']:6.1f} MiB)"
              f"  MinCovDet {reference['seconds']:7.2f} s (+{reference['peak_growth_mib']:6.1f} MiB)"
              f"  ratio {reference['seconds'] / native['seconds']:6.1f}x  Jaccard {len(a & b) / len(a | b):.3f}")


if __name__ == "__main__":
    main()
