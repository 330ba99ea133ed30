"""KS drift and concept-drift segment trees: the native sweeps against the generic hook path.

Grows a drift tree scored by the built-in `kolmogorov_smirnov` p-value and a concept-drift
tree scored by the built-in `kl_divergence` (or the measure given) over base and comparison
frames of ROWS rows each and FEATURES numeric features with a planted region (two features)
where the score feature drifts and the target's relation to it turns over. Each tree is grown
twice, each time in its own process so its peak memory is its own: as it is (the native
sweeps) and through a subclass that replaces the split hook by itself (the generic path: one
Python measure call per candidate side). Both must give the same nodes, scores and segments.

    .venv/bin/python bench/rca_ks_concept_drift.py [--rows 20000] [--features 10] [--max-depth 3]
"""

import argparse
import json
import resource
import subprocess
import sys
import time

import numpy as np
import pandas as pd


def frames(rows, features, seed=0):
    rng = np.random.default_rng(seed)

    def frame(drifted):
        data = pd.DataFrame({f"f{j}": rng.normal(0, 1, rows).round(3) for j in range(features)})
        region = ((data["f1"] > 0.5) & (data["f2"] < 0.0)).to_numpy()
        chance = np.where(data["f0"] > 0, 0.8, 0.2)
        if drifted:
            data.loc[region, "f0"] += 1.0
            chance = np.where(region, 1 - chance, chance)
        data["t"] = (rng.uniform(0, 1, rows) < chance).astype(int)
        return data

    return frame(False), frame(True)


def grow(kind, mode, rows, features, max_depth, measure_name):
    from pellar_navlet.core.algorithms import PellarConceptDriftDecisionTree, PellarDriftDecisionTreePandas
    from pellar_navlet.core.measures import drift_measures

    base, comparison = frames(rows, features)
    names = [f"f{j}" for j in range(features)]
    settings = dict(continuous=names, categorical=[], min_samples=max(2, rows // 50), max_depth=max_depth,
                    find_most_granular=True)
    if kind == "ks":
        cls = PellarDriftDecisionTreePandas
        settings.update(score_feature="f0", measure=drift_measures.kolmogorov_smirnov, maximize=False,
                        threshold=1e-300)
        base, comparison = base.drop(columns=["t"]), comparison.drop(columns=["t"])
    else:
        cls = PellarConceptDriftDecisionTree
        settings.update(score_feature="f0", target_feature="t", target_categorical=True,
                        measure=getattr(drift_measures, measure_name), maximize=True, threshold=1e300)
    if mode == "generic":
        cls = type("Generic" + cls.__name__, (cls,), {
            "score_split": lambda self, *args: super(type(self), self).score_split(*args)})
    tree = cls(x=base, y=comparison, **settings)
    start = time.perf_counter()
    tree.build_decision_tree()
    seconds = time.perf_counter() - start
    nodes = [(n.segment_name, n.number_of_samples, repr(n.score)) for n in tree.nodes]
    return {"seconds": seconds, "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "nodes": nodes,
            "native": bool(tree._native_path)}


def child(kind, mode, args):
    out = subprocess.run([sys.executable, __file__, "--child", kind, mode, "--rows", str(args.rows), "--features",
                          str(args.features), "--max-depth", str(args.max_depth), "--measure", args.measure],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=20_000)
    parser.add_argument("--features", type=int, default=10)
    parser.add_argument("--max-depth", type=int, default=3)
    parser.add_argument("--measure", default="kl_divergence", help="the built-in concept-drift measure")
    parser.add_argument("--child", nargs=2)
    args = parser.parse_args()
    if args.child:
        kind, mode = args.child
        print(json.dumps(grow(kind, mode, args.rows, args.features, args.max_depth, args.measure)))
        return
    print(f"frames: {args.rows} base + {args.rows} comparison rows x {args.features} features, depth {args.max_depth}")
    for kind, title in (("ks", "KS drift tree"), ("concept", f"concept-drift tree ({args.measure})")):
        native = child(kind, "native", args)
        generic = child(kind, "generic", args)
        assert native["native"], "the native sweeps are taken"
        print(f"{title}: native {native['seconds']:.2f} s, generic {generic['seconds']:.2f} s, "
              f"time ratio generic/native {generic['seconds'] / native['seconds']:.1f}x, "
              f"peak memory ratio {generic['peak_kb'] / native['peak_kb']:.2f}, {len(native['nodes'])} nodes, "
              f"same trees: {native['nodes'] == generic['nodes']}")


if __name__ == "__main__":
    main()
