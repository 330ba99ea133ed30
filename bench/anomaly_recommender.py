"""The anomaly-detection recommender and the optimizer's parameter search, against peers.

1. `recommend` on a scanned rows x 13 data state with LLM features off, against the same road
   through NiaARM (NiaPy's EvolutionStrategyMpL with the engine's default settings: lam 40,
   mu 30, k 10, c_r 0.85, c_a 1.2, 15 iterations, seed 42) and pandas (the rules as a table,
   the support and confidence cuts, the fitness order, the first nine, repeated
   descriptions dropped). NiaARM runs in an interpreter with bench/requirements-rules.txt:

       python3 -m venv /tmp/rules-bench && /tmp/rules-bench/bin/pip install -r bench/requirements-rules.txt
       .venv/bin/python bench/anomaly_recommender.py --peer-python /tmp/rules-bench/bin/python [--rows 1000000]

2. `recommend_parameters` (500 Phase A and 2,000 Phase B candidates) against the search
   transcribed with NumPy draws, pandas tables and scikit-learn's `predict` over the same
   forests. Each side draws its own candidates for the timing; for the equality check the
   transcription scores and chooses among the native candidates.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(__file__))
from rule_mining import PEER, frame  # noqa: E402  (the same 13-column frame and NiaARM runner)

STRATEGY = {"lam": 40, "mu": 30, "k": 10, "c_r": 0.85, "c_a": 1.2}
WEIGHTS = {"support": 0.16129, "confidence": 0.16129, "amplitude": 0.16129, "comprehensibility": 0.51613}
FEATURES = ["lam", "mu", "k", "c_r", "c_a", "max_iters", "num_samples", "num_features"]
BOUNDS = {"lam": (25, 75), "mu": (15, 45), "k": (5, 15), "c_r": (0.425, 1.275), "c_a": (0.6, 0.6 * 3),
          "max_iters": (1, 20)}


def best_of(runs, call):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return min(times), result


def peer_post_processing(rules):
    table = pd.DataFrame([{"support": r["support"], "confidence": r["confidence"], "fitness": r["fitness"],
                           "description": " & ".join(f["name"] for f in r["antecedent"]) + " => " +
                           " & ".join(f["name"] for f in r["consequent"])} for r in rules])
    if table.empty:
        return table
    table = table[(table.support >= 0.05) & (table.confidence >= 0.9)]
    table = table.sort_values("fitness", ascending=False).head(9)
    return table.drop_duplicates("description").iloc[::-1]


def bench_recommend(rows, peer_python, runs):
    from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner
    from pellar_navlet.engine.implementations.test_recommenders.anomaly_detection_test_recommender import (
        AnomalyDetectionTestRecommender,
    )

    data = frame(rows)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "frame.parquet")
        data.to_parquet(path)
        scan = DebuggerCodeScanner().scan_code(f"import pandas as pd\nframe = pd.read_parquet({path!r})\n")
        state = next(s for s in scan.get_dataframes() if "frame" in s.names)
        native, tests = best_of(runs, lambda: AnomalyDetectionTestRecommender(None).recommend(state))
        csv = os.path.join(folder, "frame.csv")
        data.to_csv(csv, index=False)
        out = subprocess.run([peer_python, "-c", PEER, csv, json.dumps([42] * runs), json.dumps(WEIGHTS),
                              json.dumps(STRATEGY), "15"], check=True, capture_output=True, text=True).stdout
    peer_runs = json.loads(out)
    peer = min(run["seconds"] + best_of(1, lambda: peer_post_processing(run["rules"]))[0] for run in peer_runs)
    print(f"recommend rows={rows} x 13: native {native:.3f} s ({len(tests)} tests, all flags "
          f"{set(t.metadata['LLM Validated'] for t in tests)}), NiaARM + pandas {peer:.3f} s, "
          f"ratio {peer / native:.1f}x")


def history(runs=500, seed=3):
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({
        "lam": rng.integers(25, 76, runs), "mu": rng.integers(15, 46, runs), "k": rng.uniform(5, 15, runs),
        "c_r": rng.uniform(0.425, 1.275, runs), "c_a": rng.uniform(0.6, 1.8, runs),
        "max_iters": rng.integers(1, 21, runs), "num_samples": rng.integers(1000, 200000, runs),
        "num_features": rng.integers(2, 30, runs)})
    table["execution_time"] = table.num_samples / 4e4 + table.max_iters * 0.01 + rng.normal(0, 0.05, runs)
    table["num_expectations"] = (table.num_features * 0.3 + table.max_iters * 0.2).round()
    return table


def transcribed_grid(rows, columns, row_frac, col_frac, n, seed):
    rng = np.random.default_rng(seed)
    table = {}
    for name, (low, high) in BOUNDS.items():
        if name in ("lam", "mu"):
            table[name] = rng.integers(max(1, int(np.floor(low))), int(np.ceil(high)) + 1, n)
        else:
            table[name] = rng.uniform(low, high, n)
    table["num_samples"] = np.full(n, row_frac * rows)
    table["num_features"] = np.full(n, col_frac * columns)
    return pd.DataFrame(table)


def transcribed_choice(scored_grid, forests, rows, columns, phase_b):
    scored = scored_grid.copy()
    for key, forest in forests.items():
        scored[key] = forest.predict(scored_grid.reindex(columns=list(forest.feature_names_in_), fill_value=0))
    under = scored[scored["_predicted_time"] < 3.0]
    if under.empty:
        return {}
    record = under.loc[under["_predicted_time"].idxmin()].to_dict()
    record["lam"], record["mu"] = int(record["lam"]), int(record["mu"])
    record["frac_rows"] = round(record["num_samples"] / rows, 3) if phase_b else 1.0
    record["frac_columns"] = round(record["num_features"] / columns, 3) if phase_b else 1.0
    return record


def transcribed_search(data, forests, seed, grids=None):
    rows, columns = data.shape
    grid = grids[0] if grids else transcribed_grid(rows, columns, 1.0, 1.0, 500, seed)
    record = transcribed_choice(grid, forests, rows, columns, False)
    if record:
        return record
    fractions = [round(f, 1) for f in np.arange(1.0, 0.09, -0.1)]
    tables = grids[1] if grids else [transcribed_grid(rows, columns, r, c, 20, seed)
                                     for r in fractions for c in fractions]
    return transcribed_choice(pd.concat(tables, ignore_index=True), forests, rows, columns, True)


def bench_search(runs):
    from sklearn.ensemble import RandomForestRegressor

    from pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_optimizer import (
        RulesEngineParamOptimizer,
    )

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "history.csv")
        history().to_csv(path, index=False)
        optimizer = RulesEngineParamOptimizer(data_path=path, model_output_dir=folder)
        optimizer.fit_all_models()
        table = pd.read_csv(path)
    forests = {key: RandomForestRegressor(n_estimators=100, random_state=42, oob_score=True).fit(
        table[FEATURES], table[target]) for key, target in [("_predicted_time", "execution_time"),
                                                            ("_predicted_expectations", "num_expectations")]}
    data = pd.DataFrame(np.zeros((150_000, 13)))
    native, record = best_of(runs, lambda: optimizer.recommend_parameters(data))
    peer, _ = best_of(runs, lambda: transcribed_search(data, forests, 42))
    rows, columns = data.shape
    fractions = [round(f, 1) for f in np.arange(1.0, 0.09, -0.1)]
    grids = (optimizer._build_param_grid(data, [1.0], [1.0], 500),
             [optimizer._build_param_grid_for_pair(data, r, c, 20) for r in fractions for c in fractions])
    same = transcribed_search(data, forests, 42, grids) == record
    print(f"recommend_parameters (2,500 candidates, frac_rows {record.get('frac_rows')}): native {native * 1e3:.1f} ms, "
          f"NumPy + pandas + scikit-learn {peer * 1e3:.1f} ms, ratio {peer / native:.1f}x, same recommendation {same}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer-python")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    bench_search(args.runs)
    if args.peer_python:
        bench_recommend(args.rows, args.peer_python, args.runs)


if __name__ == "__main__":
    main()
