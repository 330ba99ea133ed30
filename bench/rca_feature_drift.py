"""Feature-drift root-cause search: the native per-bin sweep against the generic hook path.

Runs the feature-drift RCA pipeline (psi, one tree per feature, the snapshot defaults: segments
whose drift lies above 0.2) over base and comparison frames of ROWS rows each and FEATURES
numeric features, once with the built-in `psi` (the native sweep) and once with a wrapper of it
(the same measure reached through the generic hooks: one Python measure call per candidate
side). Each run happens in its own process so its peak memory is its own. The generic path is
timed on the first GENERIC_FEATURES features only and compared tree for tree; both runs must
record the same segments and issues on those features.

    .venv/bin/python bench/rca_feature_drift.py [--rows 100000] [--features 50] [--generic-features 2]
"""

import argparse
import json
import resource
import subprocess
import sys
import time

import numpy as np
import pandas as pd


def datasets(rows, features, seed=0):
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    rng = np.random.default_rng(seed)

    def frame():
        return pd.DataFrame({f"f{j}": rng.normal(0, 1, rows).round(3) for j in range(features)})

    base, comparison = frame(), frame()
    region = (comparison["f1"] > 1.0) & (comparison["f2"] < 0.0)
    comparison.loc[region, "f0"] += 3.0
    names = list(base.columns)

    def wrap(frame, name):
        target = pd.Series(rng.integers(0, 2, rows), name="t")
        return SimplePandasDataset(x_train=frame, y_train=target, feature_names=names, categorical_features=[],
                                   continuous_features=names, target_name="t", name=name)

    return wrap(base, "base"), wrap(comparison, "comparison")


def run(mode, rows, features, scored):
    from pellar_navlet.core.measures.drift_measures import psi
    from pellar_navlet.core.pipelines import IdentifyFeatureDriftIssuesRCA

    def generic_psi(expected_dist, new_dist, **kwargs):
        return psi(expected_dist, new_dist, **kwargs)

    generic_psi.__name__ = "psi"
    base, comparison = datasets(rows, features)
    measure = psi if mode == "native" else generic_psi
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[measure],
                                             features=[f"f{j}" for j in range(scored)], ignore_lower_threshold=True,
                                             ignore_upper_threshold=False, threshold_lower=0.0, threshold_upper=0.2)
    start = time.perf_counter()
    pipeline.run()
    seconds = time.perf_counter() - start
    segments = [(s.name, s.business_rule, s.number_of_samples) for s in pipeline.get_segments()]
    issues = [(i.segment, repr(i.measure_value)) for i in pipeline.get_issues_output()]
    return {"seconds": seconds, "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "segments": segments,
            "issues": issues}


def child(mode, rows, features, scored):
    out = subprocess.run([sys.executable, __file__, "--child", mode, "--rows", str(rows), "--features", str(features),
                          "--scored", str(scored)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--features", type=int, default=50)
    parser.add_argument("--generic-features", type=int, default=2)
    parser.add_argument("--child")
    parser.add_argument("--scored", type=int)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(run(args.child, args.rows, args.features, args.scored)))
        return
    k = args.generic_features
    native_all = child("native", args.rows, args.features, args.features)
    native_k = child("native", args.rows, args.features, k)
    generic_k = child("generic", args.rows, args.features, k)
    same = native_k["segments"] == generic_k["segments"] and native_k["issues"] == generic_k["issues"]
    print(f"frames: {args.rows} base + {args.rows} comparison rows x {args.features} features")
    print(f"native, all {args.features} trees: {native_all['seconds']:.2f} s, peak {native_all['peak_kb'] / 1024:.0f} MB, "
          f"{len(native_all['issues'])} issues")
    print(f"first {k} trees: native {native_k['seconds']:.2f} s, generic {generic_k['seconds']:.2f} s, "
          f"time ratio generic/native {generic_k['seconds'] / native_k['seconds']:.1f}x, "
          f"peak memory ratio {generic_k['peak_kb'] / native_k['peak_kb']:.2f}")
    print(f"generic path for all {args.features} trees, extrapolated: "
          f"{generic_k['seconds'] / k * args.features:.0f} s")
    print(f"same segments and issues on the first {k} trees: {same}")


if __name__ == "__main__":
    main()
