"""Association-rule mining: the native engine against NiaARM with NiaPy's evolution strategy.

Both miners run on the same frames (8 float, 4 text and 1 small-int column), with the same
metric weights and the same EvolutionStrategyMpL settings, for each seed. Reported per size:
the time per run of each and their ratio; whether the native metrics of 100 of NiaARM's rules
equal NiaARM's own; and the mean and median support, confidence, coverage and fitness of the
rules each keeps after the same 70th-percentile fitness cut.

NiaARM runs in a separate interpreter that has bench/requirements-rules.txt installed:

    python3 -m venv /tmp/rules-bench && /tmp/rules-bench/bin/pip install -r bench/requirements-rules.txt
    .venv/bin/python bench/rule_mining.py --peer-python /tmp/rules-bench/bin/python [--rows 100000 1000000]
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

WEIGHTS = {"support": 0.16129, "confidence": 0.16129, "amplitude": 0.16129, "comprehensibility": 0.51613}
STRATEGY = {"lam": 40, "mu": 30, "k": 10, "c_r": 0.85, "c_a": 1.2}
ITERATIONS = 15
METRICS = ["support", "confidence", "coverage", "fitness"]


def frame(rows, seed=123):
    rng = np.random.default_rng(seed)
    base = rng.uniform(0, 100, rows)
    columns = {f"f{i}": base * (i + 1) + rng.normal(0, 5 + 5 * i, rows) for i in range(4)}
    columns.update({f"g{i}": rng.normal(i, 1 + i, rows) for i in range(4)})
    columns.update({f"t{i}": np.where(base + rng.normal(0, 10 * (i + 1), rows) > 50, "hi", "lo") if i < 2
                    else rng.choice(["a", "b", "c", "d"], rows) for i in range(4)})
    columns["k"] = rng.integers(0, 5, rows)
    return pd.DataFrame(columns)


PEER = r'''
import json, sys, time
import numpy as np, pandas as pd
from niaarm import Dataset, NiaARM
from niapy.algorithms.basic import EvolutionStrategyMpL
from niapy.task import OptimizationType, Task
path, seeds, weights, strategy, iterations = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3]), json.loads(sys.argv[4]), int(sys.argv[5])
frame = pd.read_csv(path, float_precision="round_trip")
out = []
for seed in seeds:
    start = time.perf_counter()
    data = Dataset(frame.copy())
    problem = NiaARM(data.dimension, data.features, data.transactions, metrics=weights, logging=False)
    task = Task(problem=problem, max_iters=iterations, optimization_type=OptimizationType.MAXIMIZATION, cutoff_value=None)
    EvolutionStrategyMpL(seed=seed, **strategy).run(task)
    elapsed = time.perf_counter() - start
    def feature(f):
        return {"name": f.name, "dtype": f.dtype, "min_val": None if f.dtype == "cat" else float(f.min_val),
                "max_val": None if f.dtype == "cat" else float(f.max_val),
                "categories": [str(c) for c in f.categories] if f.dtype == "cat" else None}
    rules = [{"antecedent": [feature(f) for f in r.antecedent], "consequent": [feature(f) for f in r.consequent],
              "support": r.support, "confidence": r.confidence, "coverage": r.coverage,
              "rhs_support": r.rhs_support, "fitness": r.fitness} for r in problem.rules]
    out.append({"seed": seed, "seconds": elapsed, "rules": rules})
print(json.dumps(out))
'''


def cut(rules, key):
    fitness = np.array([key(r) for r in rules])
    if not len(fitness):
        return []
    threshold = np.percentile(fitness, 70)
    return [r for r in rules if key(r) >= threshold]


def summary(rules, get):
    return {m: (statistics.fmean(get(r, m) for r in rules), statistics.median(get(r, m) for r in rules))
            if rules else (float("nan"), float("nan")) for m in METRICS}


def native_metrics(data, rules):
    """The native metrics of NiaARM's rules: a rule's counts do not change when its conditions
    that hold on every row are dropped, so the simplified rule's count metrics are the rule's."""
    from pellar_navlet.engine.anomaly_detection.core.wrapper_classes import Dataset, Feature, Rule, simplify_rule
    dataset = Dataset(data)
    mismatches = 0
    for record in rules:
        rule = Rule()
        make = lambda f: Feature(f["name"], f["dtype"], f["min_val"], f["max_val"], f["categories"])
        rule.antecedent = [make(f) for f in record["antecedent"]]
        rule.consequent = [make(f) for f in record["consequent"]]
        ours = simplify_rule(dataset=dataset, arule=rule)
        for metric in ["support", "confidence", "coverage", "rhs_support"]:
            if not np.isclose(getattr(ours, metric), record[metric], rtol=0, atol=1e-12):
                mismatches += 1
                break
    return mismatches


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer-python", required=True)
    parser.add_argument("--rows", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--seeds", type=int, nargs="+", default=[0, 1, 2, 3, 4])
    args = parser.parse_args()
    from pellar_navlet.engine.anomaly_detection.core.wrapper_classes import RuleEngine

    for rows in args.rows:
        data = frame(rows)
        # Text columns as plain strings for both; NiaARM reads the same file.
        with tempfile.NamedTemporaryFile(suffix=".csv") as handle:
            data.to_csv(handle.name, index=False)
            peer = json.loads(subprocess.run(
                [args.peer_python, "-c", PEER, handle.name, json.dumps(args.seeds), json.dumps(WEIGHTS),
                 json.dumps(STRATEGY), str(ITERATIONS)], check=True, capture_output=True, text=True).stdout)
        native_seconds, native_kept = [], []
        for seed in args.seeds:
            engine = RuleEngine(data, metrics=WEIGHTS, algorithm_params={**STRATEGY, "max_iters": ITERATIONS},
                                random_seed=seed)
            start = time.perf_counter()
            _, cleaned, _ = engine.generate_expectations(debugging=True)
            native_seconds.append(time.perf_counter() - start)
            native_kept.extend(cleaned)
        peer_seconds = [run["seconds"] for run in peer]
        peer_kept = [r for run in peer for r in cut(run["rules"], key=lambda r: r["fitness"])]
        sample = [r for run in peer for r in run["rules"]][:100]
        mismatches = native_metrics(data, sample)
        ratio = statistics.fmean(peer_seconds) / statistics.fmean(native_seconds)
        print(f"rows={rows:>9}  niaarm {statistics.fmean(peer_seconds):7.3f} s/run  native "
              f"{statistics.fmean(native_seconds):7.3f} s/run  ratio {ratio:6.1f}x  "
              f"metric mismatches {mismatches}/{len(sample)}")
        ours = summary(native_kept, lambda r, m: getattr(r, m))
        theirs = summary(peer_kept, lambda r, m: r[m])
        for metric in METRICS:
            print(f"    {metric:<11} mean/median native {ours[metric][0]:.3f}/{ours[metric][1]:.3f}  "
                  f"niaarm {theirs[metric][0]:.3f}/{theirs[metric][1]:.3f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
