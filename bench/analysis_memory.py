"""How each analysis's peak memory grows with the rows: the bias metric root-cause search, the
accuracy and drift segment trees, the leakage scan and the default bias repair, on an ordinary
table (numbers with a few gaps, a text column, integer counts, a 0/1 protected column) at each
--rows. Each analysis at each size runs in a fresh process; the process's peak resident size
is reset once its inputs exist (datasets, model, snapshot), so the peak is the analysis's own.
Prints seconds, the frames' size, the peak above the inputs and its ratio to the frames, and
for each analysis the growth of that peak from one size to the next beside the rows' growth.

    .venv/bin/python bench/analysis_memory.py [--rows 100000 400000] [--analyses bias_rca accuracy_rca ...]
"""

import argparse
import json
import logging
import os
import subprocess
import sys
import tempfile
import time
import warnings

from bias_rca_neighbours import table
from data_quality_scans import inputs_ready, status_mb

# The table of bias_rca_neighbours.py; the peak counted as data_quality_scans.py counts it.
ANALYSES = ["bias_rca", "accuracy_rca", "drift_rca", "leakage", "debias"]


def one(analysis, rows):
    from sklearn.linear_model import LogisticRegression

    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
    from pellar_navlet.core.db.models import session
    from pellar_navlet.core.metrics.accuracy import accuracy
    from pellar_navlet.core.metrics.bias import equal_opportunity
    from pellar_navlet.core.models.model import Model
    from pellar_navlet.core.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources, RepairResamplePipeline
    from pellar_navlet.core.projects import open as open_project

    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    bias = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                      negative_outcome_label=0)
    session._use_dsn(f"sqlite:///{os.path.join(tempfile.mkdtemp(), 'library.db')}")
    project = open_project("bench")
    frame = table(rows)
    frames_mb = frame.memory_usage(deep=True).sum() / 2**20
    used = ["tenure", "charges", "calls", "age"]
    fitted = LogisticRegression(max_iter=200).fit(frame[used].fillna(0.0), frame["churned"])

    class Blind:
        def fit(self, x, y):
            return self

        def predict(self, x):
            return fitted.predict(x[used].astype(float).fillna(0.0))

    dataset = BiasDatasetBuilder.dataset(features=frame, label="churned", bias_params=bias, register_creation=False)
    if analysis == "debias":
        baseline = DataPipeline(dataset=dataset, bias_params=bias,
                                model=Model(model_architecture=Blind(), model_fitted=Blind()),
                                metrics=[accuracy, equal_opportunity], record_to_db=False)
        baseline.run()
        run = DebiasPipeline(data_pipeline=baseline, identify_pipeline=IdentifyBiasSources(),
                             repair_pipeline=RepairResamplePipeline(), record_to_db=False).run
    else:
        comparison = None
        if analysis == "drift_rca":
            other = table(rows, seed=1)
            frames_mb += other.memory_usage(deep=True).sum() / 2**20
            comparison = BiasDatasetBuilder.dataset(features=other, label="churned", bias_params=bias,
                                                    register_creation=False)
        snapshot = project.snapshots.create(name=f"{analysis} {rows}", dataset=dataset, comparison_dataset=comparison,
                                            model=Model(model_architecture=Blind(), model_fitted=Blind()),
                                            bias_params=bias)
        run = {"bias_rca": lambda: snapshot.scan_bias_metrics_rca(thresholds={"equal_opportunity": (-0.1, 0.1)}),
               "accuracy_rca": snapshot.scan_accuracy_metrics_rca,
               "drift_rca": snapshot.scan_drift_metrics_rca,
               "leakage": snapshot.scan_leakage}[analysis]
    base = inputs_ready()
    started = time.perf_counter()
    run()
    seconds = time.perf_counter() - started
    return {"analysis": analysis, "rows": rows, "seconds": seconds, "frames_mb": frames_mb,
            "peak_mb": status_mb("VmHWM") - base}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[100_000, 400_000])
    parser.add_argument("--analyses", nargs="+", default=ANALYSES, choices=ANALYSES)
    parser.add_argument("--side", nargs=2, metavar=("ANALYSIS", "ROWS"))
    args = parser.parse_args()
    if args.side:
        print(json.dumps(one(args.side[0], int(args.side[1]))))
        return
    for analysis in args.analyses:
        results = []
        for rows in args.rows:
            done = subprocess.run([sys.executable, __file__, "--side", analysis, str(rows)], check=True,
                                  capture_output=True, text=True)
            result = json.loads(done.stdout.splitlines()[-1])
            results.append(result)
            print(f"{analysis:13} {rows:>9} rows: {result['seconds']:7.2f} s, frames {result['frames_mb']:6.1f} MB, "
                  f"peak +{result['peak_mb']:7.1f} MB ({result['peak_mb'] / result['frames_mb']:.2f}x the frames)",
                  flush=True)
        for before, after in zip(results, results[1:]):
            print(f"{analysis:13} {after['rows'] / before['rows']:.1f}x the rows: "
                  f"{after['peak_mb'] / max(before['peak_mb'], 1e-9):.2f}x the memory", flush=True)


if __name__ == "__main__":
    main()
