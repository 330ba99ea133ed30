"""Root-cause search: the native sweeps against the generic hook path, and trees on threads.

Runs the feature-drift RCA pipeline (psi, one tree per feature, the snapshot defaults: segments
whose drift lies above 0.2) over base and comparison frames of ROWS rows each and FEATURES
numeric features, once with the built-in `psi` (the native sweep) and once with a wrapper of it
(the same measure reached through the generic hooks: one Python measure call per candidate
side). Each run happens in its own process so its peak memory is its own. The generic path is
timed on the first GENERIC_FEATURES features only and compared tree for tree; both runs must
record the same segments and issues on those features.

All FEATURES trees are grown twice natively: by one pipeline, whose native trees grow a few at
a time on worker threads, and by one pipeline per feature, so that the trees grow one after
the other; both must record the same issues.

The bias-metric line runs the bias RCA pipeline (`demographic_parity`, the privileged-minus-
unprivileged difference, above 0.2 as the snapshot scan searches it) over BIAS_ROWS validation rows and 10 features, with the
built-in metric (confusion counts swept natively) and with a wrapper of it registered in its
place (the generic path), and compares the issues found.

    .venv/bin/python bench/rca_feature_drift.py [--rows 200000] [--features 50] [--generic-features 2]
        [--bias-rows 20000]

`--snapshot-rows 300000 [--snapshot-features 30]` runs only the snapshot operation
`scan_drift_metrics_rca()` with its defaults end to end (datasets built, snapshot stored), once
with two planted drifts and once on a clean control, and reports time, peak memory (also
the scan's peak above the memory before it, against the size of the two frames), the
features its issues name and a digest of the issues (feature, segment rule, measure and
value), so that two builds can be compared; also the scan's own wall time and the CPU time
of all its threads, which a machine busy with other work does not stretch; and the memory of
the boolean masks that the returned segments table holds (one array per segment rule), which
stays with the caller after the scan.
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


def run_one_at_a_time(rows, features):
    """Every feature's tree through its own pipeline: no two trees grow at once."""
    from pellar_navlet.core.measures.drift_measures import psi
    from pellar_navlet.core.pipelines import IdentifyFeatureDriftIssuesRCA

    base, comparison = datasets(rows, features)
    seconds = 0.0
    issues = []
    for j in range(features):
        pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                                 features=[f"f{j}"], ignore_lower_threshold=True,
                                                 ignore_upper_threshold=False, threshold_lower=0.0, threshold_upper=0.2)
        start = time.perf_counter()
        pipeline.run()
        seconds += time.perf_counter() - start
        rules = {s.name: s.business_rule for s in pipeline.get_segments()}
        issues += [[j, rules[i.segment], repr(i.measure_value)] for i in pipeline.get_issues_output()]
    return {"seconds": seconds, "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "issues": issues}


def bias_data(rows, seed=1):
    from pellar_navlet.core.datasets.pandas import BiasPandasDataset

    rng = np.random.default_rng(seed)
    n = 2 * rows
    frame = pd.DataFrame({f"c{j}": rng.normal(0, 1, n).round(2) for j in range(6)})
    for j in range(4):
        frame[f"k{j}"] = rng.integers(0, 8, n)
    sex = rng.choice(["M", "F"], n)
    label = (frame["c0"] + rng.normal(0, 0.5, n) > 0).astype(int).to_numpy()
    prediction = (frame["c0"] > 0).astype(int).to_numpy()
    prediction[(sex == "F") & (frame["k0"] == 3).to_numpy()] = 0  # women of k0 == 3 are refused
    parts = {}
    cut = [0, rows // 2, rows // 2 + rows, n]
    for key, (lo, hi) in zip(("train", "valid", "test"), zip(cut, cut[1:])):
        parts[f"x_{key}"] = frame.iloc[lo:hi].reset_index(drop=True)
        parts[f"y_{key}"] = pd.Series(label[lo:hi], name="y")
        parts[f"protected_{key}"] = pd.Series(sex[lo:hi])
        parts[f"prediction_{key}"] = pd.Series(prediction[lo:hi])
    names = list(frame.columns)
    col = {"features_col": names, "cat_col": [f"k{j}" for j in range(4)], "cont_col": [f"c{j}" for j in range(6)]}
    return BiasPandasDataset(**parts, col=col, target_name="y", prediction_name="p", name="bias")


def run_bias(mode, rows):
    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.metrics.bias import BIAS_METRICS_REGISTRY, demographic_parity
    from pellar_navlet.core.pipelines import IdentifyBiasMetricIssuesRCA

    if mode == "generic":
        def generic_parity(pred=None, positive_outcome_label=None, **kwargs):
            return demographic_parity(pred=pred, positive_outcome_label=positive_outcome_label)

        generic_parity.__name__ = "demographic_parity"
        BIAS_METRICS_REGISTRY.remove(demographic_parity)
        BIAS_METRICS_REGISTRY.append(generic_parity)
    params = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                        negative_outcome_label=0)
    pipeline = IdentifyBiasMetricIssuesRCA(dataset=bias_data(rows), bias_params=params,
                                           threshold_lookup={"demographic_parity": (-0.2, 0.2)},
                                           metric_filter=["demographic_parity"], ignore_lower_threshold=True,
                                           ignore_upper_threshold=False)
    start = time.perf_counter()
    pipeline.run()
    seconds = time.perf_counter() - start
    rules = {s.name: s.business_rule for s in pipeline.get_segments()}
    issues = [(rules[i.segment], repr(i.metric_value)) for i in pipeline.get_issues_output()]
    return {"seconds": seconds, "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "issues": issues}


def run(mode, rows, features, scored):
    if mode == "one-at-a-time":
        return run_one_at_a_time(rows, features)
    if mode.startswith("bias-"):
        return run_bias(mode[len("bias-"):], rows)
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
    rules = {s.name: s.business_rule for s in pipeline.get_segments()}
    issue_rules = [[int(i.feature[1:]), rules[i.segment], repr(i.measure_value)] for i in pipeline.get_issues_output()]
    return {"seconds": seconds, "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "segments": segments,
            "issues": issues, "issue_rules": issue_rules}


def run_snapshot(planted, rows, features):
    """`scan_drift_metrics_rca()` with its defaults, as a user calls it on a stored snapshot:
    every feature, `psi`, `jensen_shannon` and `kolmogorov_smirnov`. Planted: f0 shifted by
    0.3 standard deviations, f1 spread by 30 %; the clean control plants nothing."""
    import os
    import tempfile

    os.environ["HOME"] = tempfile.mkdtemp()
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.projects import open as open_project

    rng = np.random.default_rng(0)

    def frame(plant):
        table = pd.DataFrame({f"f{j}": rng.normal(0, 1, rows).round(3) for j in range(features)})
        table["t"] = rng.integers(0, 2, rows)
        if plant:
            table["f0"] += 0.3
            table["f1"] = table["f1"] * 1.3
        return table

    started = time.perf_counter()
    snapshot = open_project("rca").snapshots.create(
        name="drift", model=None, dataset=SimpleDatasetBuilder.dataset(features=frame(False), label="t"),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=frame(planted), label="t"))
    frames_mb = 2 * rows * (features + 1) * 8 / 2**20
    before_kb = _resident_kb()
    scan_started = time.perf_counter()
    cpu_before = _cpu_seconds()
    segments, issues, _ = snapshot.scan_drift_metrics_rca()
    scan_cpu = _cpu_seconds() - cpu_before
    scan_seconds = time.perf_counter() - scan_started
    seconds = time.perf_counter() - started
    found = sorted(set(issues.feature)) if len(issues) else []
    # What the issues say, to compare two builds: feature, segment rule, measure and value.
    import hashlib

    rules = dict(zip(segments.name, segments.business_rule))
    # The returned segments table holds each segment's rows as a boolean array (one per rule).
    masks = {id(mask): mask.nbytes for mask in segments["mask"]} if "mask" in segments else {}
    rows_of_issues = sorted((str(i.feature), str(rules.get(i.segment)), str(i.measure), repr(i.measure_value))
                            for i in issues.itertuples())
    digest = hashlib.sha256(repr(rows_of_issues).encode()).hexdigest()[:16]
    return {"seconds": seconds, "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "features": found,
            "issues": len(issues), "digest": digest, "frames_mb": frames_mb, "scan_seconds": scan_seconds,
            "scan_cpu_seconds": scan_cpu, "masks_mb": sum(masks.values()) / 2**20, "segments": len(segments),
            "run_peak_mb": (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before_kb) / 1024}


def _cpu_seconds():
    """The CPU time of this process so far, every thread's: a measure of the work that the
    load of other processes on the machine does not stretch as it stretches wall time."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def _resident_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
    return 0


def child(mode, rows, features, scored):
    out = subprocess.run([sys.executable, __file__, "--child", mode, "--rows", str(rows), "--features", str(features),
                          "--scored", str(scored)], check=True, capture_output=True, text=True)
    return json.loads(out.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--features", type=int, default=50)
    parser.add_argument("--generic-features", type=int, default=2)
    parser.add_argument("--child")
    parser.add_argument("--scored", type=int)
    parser.add_argument("--bias-rows", type=int, default=20_000)
    parser.add_argument("--snapshot-rows", type=int, help="run only the snapshot operation, planted and clean")
    parser.add_argument("--snapshot-features", type=int, default=30)
    args = parser.parse_args()
    if args.child in ("snapshot-planted", "snapshot-clean"):
        print(json.dumps(run_snapshot(args.child == "snapshot-planted", args.rows, args.features)))
        return
    if args.child:
        print(json.dumps(run(args.child, args.rows, args.features, args.scored)))
        return
    if args.snapshot_rows:
        for mode in ("snapshot-planted", "snapshot-clean"):
            result = child(mode, args.snapshot_rows, args.snapshot_features, 0)
            print(f"scan_drift_metrics_rca() with defaults, {mode[9:]}: {args.snapshot_rows} x {args.snapshot_features}, "
                  f"{result['seconds']:.1f} s end to end (the scan {result['scan_seconds']:.1f} s, "
                  f"{result['scan_cpu_seconds']:.0f} CPU s), peak {result['peak_kb'] / 1024:.0f} MB, "
                  f"{result['issues']} issues on {result['features'] or 'no feature'} (digest {result['digest']}); "
                  f"the scan's peak above the memory before it {result['run_peak_mb']:.0f} MB, "
                  f"{result['run_peak_mb'] / result['frames_mb']:.1f}x the two frames' {result['frames_mb']:.0f} MB; "
                  f"of it the returned table's masks of its {result['segments']} segments {result['masks_mb']:.0f} MB")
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
    in_turn = child("one-at-a-time", args.rows, args.features, args.features)
    print(f"all {args.features} trees one after the other (a pipeline per feature): {in_turn['seconds']:.2f} s, "
          f"peak {in_turn['peak_kb'] / 1024:.0f} MB; on worker threads (one pipeline): {native_all['seconds']:.2f} s, "
          f"peak {native_all['peak_kb'] / 1024:.0f} MB; time ratio {in_turn['seconds'] / native_all['seconds']:.2f}x, "
          f"peak memory ratio threaded/one-at-a-time {native_all['peak_kb'] / in_turn['peak_kb']:.2f}")
    print(f"same issues threaded and one at a time: {native_all['issue_rules'] == in_turn['issues']}")
    bias_native = child("bias-native", args.bias_rows, 0, 0)
    bias_generic = child("bias-generic", args.bias_rows, 0, 0)
    print(f"bias RCA (demographic_parity difference, {args.bias_rows} validation rows x 10 features): "
          f"native {bias_native['seconds']:.2f} s, generic {bias_generic['seconds']:.2f} s, "
          f"time ratio generic/native {bias_generic['seconds'] / bias_native['seconds']:.1f}x, "
          f"peak memory ratio {bias_generic['peak_kb'] / bias_native['peak_kb']:.2f}, "
          f"same issues: {bias_native['issues'] == bias_generic['issues']}, {len(bias_native['issues'])} issues")


if __name__ == "__main__":
    main()
