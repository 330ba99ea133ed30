"""The embeddings drift scan at its default thresholds on real sentence embeddings: how often it
flags two random halves of one corpus and a corpus whose topic mix moved, with the metric values,
the sets' pooled per-component spread and the bound the mean shift is judged on, and the scan's
time against the two metrics computed in NumPy on the same vectors.

The embeddings are the tests' (tests/python/data/sentence_embeddings.npz: sentences of two
topics embedded by all-MiniLM-L6-v2, unit length, 384 components), drawn into corpora of --rows
items a side by tests/python/sentence_embeddings.py.

    taskset -c 2-12 .venv/bin/python bench/embeddings_drift.py --seeds 10 --rows 1000
"""

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

from pellar_navlet.core.datasets.pandas import PandasEmbeddingsDataset  # noqa: E402
from pellar_navlet.core.pipelines.embeddings_pipelines import EmbeddingsDriftScanPipeline  # noqa: E402
from sentence_embeddings import clean_halves, frame, topic_mix_moved  # noqa: E402


def numpy_metrics(base, comparison):
    drift = np.mean(np.abs(base.mean(axis=0) - comparison.mean(axis=0)))
    both = np.vstack([base, comparison])
    union = both.max(axis=0) - both.min(axis=0)
    inter = np.minimum(base.max(axis=0), comparison.max(axis=0)) - np.maximum(base.min(axis=0), comparison.min(axis=0))
    kept = union > 0
    iou = 0.0 if (inter[kept] <= 0).any() else np.exp(np.sum(np.log(inter[kept])) - np.sum(np.log(union[kept])))
    return drift, iou


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--rows", type=int, default=1000)
    args = parser.parse_args()
    pairs = {"random halves": clean_halves, "topic mix 0.3 -> 0.7": topic_mix_moved,
             "topic mix 0.3 -> 0.4": lambda seed, rows: topic_mix_moved(seed, rows, after=0.4)}
    for label, pair in pairs.items():
        flagged, drifts, spreads, scan_s, numpy_s, issues = 0, [], [], 0.0, 0.0, {}
        for seed in range(args.seeds):
            base, comparison = pair(seed, rows=args.rows)
            datasets = [PandasEmbeddingsDataset(frame(v), item_col="item_id") for v in (base, comparison)]
            start = time.perf_counter()
            pipeline = EmbeddingsDriftScanPipeline(dataset=datasets[0], comparison_dataset=datasets[1])
            pipeline.run()
            scan_s += time.perf_counter() - start
            start = time.perf_counter()
            numpy_metrics(base, comparison)
            numpy_s += time.perf_counter() - start
            flagged += bool(pipeline.get_issues_output())
            for issue in pipeline.get_issues_output():
                issues[issue.name] = issues.get(issue.name, 0) + 1
            drifts.append(pipeline.store.metrics["encoding_drift"])
            spreads.append(getattr(pipeline.store, "component_spread", None))  # None: a build before the unit
        known = [s for s in spreads if s is not None]
        unit = (f"spread {min(known):.4f}-{max(known):.4f} (bound {0.1 * min(known):.4f}-{0.1 * max(known):.4f})"
                if known else "bound 0.1")
        print(f"{label}: flagged {flagged} of {args.seeds}; encoding_drift {min(drifts):.4f}-{max(drifts):.4f}, {unit}; "
              f"scan {scan_s / args.seeds:.3f} s, NumPy metrics {numpy_s / args.seeds:.4f} s, "
              f"ratio {scan_s / max(numpy_s, 1e-9):.0f}; issues {issues}")


if __name__ == "__main__":
    main()
