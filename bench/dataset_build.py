"""Benchmark: a user's frame to a dataset, then every split accessor, against pandas doing the same.

Usage: .venv/bin/python bench/dataset_build.py [--rows 1000000] [--floats 90] [--ints 5] [--texts 5]
       .venv/bin/python bench/dataset_build.py --small --rows 2000 [--repeat 200]

The frame has --floats float64 columns, --ints int64 columns (the last one, 0/1, is the label)
and --texts text (object) columns. `--small` takes the frame of a test request instead: an
integer, two floats, a text of three values and the 0/1 label (`target`). With `--repeat` each
measurement is the best of that many runs (for small frames, whose build takes milliseconds).
Each measurement runs in a fresh process, so that its peak
resident memory is its own; the peak is taken above the process's size once the frame exists
(the kernel's peak counter is reset then).

1. `SimpleDatasetBuilder.dataset(frame, label="target")` (the library's default split 0.8/0.2/0.0).
2. The same dataset, then every accessor a user gets a split frame or series from
   (features, features_training, ..., target_testing, all_features).
3. pandas doing the same work by hand: the split by row positions (`train_test_split`), the
   parts renumbered, the stacked and joined frames.
4. `pandas.util.hash_pandas_object` of the frame (the yardstick the build time is held to).

Prints seconds (and the processor seconds on all cores) and peak MB above the frame for each, and the ratios of the targets
(build <= 3x hash_pandas_object, memory before the accessors <= 0.5x the frame).
"""

import argparse
import json
import resource
import subprocess
import sys
import time

import numpy as np
import pandas as pd

ACCESSORS = [
    "features", "features_training", "features_validation", "features_testing",
    "id_features", "id_features_training", "id_features_validation", "id_features_testing",
    "date_features", "date_features_training", "date_features_validation", "date_features_testing",
    "target", "target_training", "target_validation", "target_testing", "all_features",
]


def make_frame(rows, floats, ints, texts, seed=7):
    rng = np.random.default_rng(seed)
    data = {}
    for i in range(floats):
        data[f"f{i:03d}"] = rng.normal(float(i), 3.0, rows)
    for i in range(ints - 1):
        data[f"i{i:03d}"] = rng.integers(-1000, 1000, rows)
    words = np.array([f"word {k}" for k in range(40)], dtype=object)
    for i in range(texts):
        data[f"t{i:03d}"] = words[rng.integers(0, len(words), rows)]
    data["target"] = rng.integers(0, 2, rows)
    return pd.DataFrame(data)


def make_small_frame(rows, seed=7):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"count": rng.integers(0, 1000, rows), "x": rng.normal(0.0, 1.0, rows),
                         "z": rng.normal(5.0, 2.0, rows),
                         "colour": np.array(["red", "green", "blue"], dtype=object)[rng.integers(0, 3, rows)],
                         "target": rng.integers(0, 2, rows)})


def rss_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def peak_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def reset_peak():
    # Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current size.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def build_dataset(frame):
    from pellar_navlet.core.datasets import SimpleDatasetBuilder

    return SimpleDatasetBuilder.dataset(frame, label="target")


def run_build(frame):
    dataset = build_dataset(frame)
    return dataset


def run_build_and_touch(frame):
    dataset = build_dataset(frame)
    touched = [getattr(dataset, name) for name in ACCESSORS]
    return dataset, touched


def run_pandas(frame):
    from sklearn.model_selection import train_test_split

    positions = np.arange(len(frame))
    train, valid = train_test_split(positions, test_size=0.2, random_state=2)
    test = positions[:0]
    features = frame.drop(columns="target")
    target = frame["target"]
    parts = []
    for rows in (train, valid, test):
        parts.append((features.iloc[rows].reset_index(drop=True), target.iloc[rows].reset_index(drop=True)))
    all_features = pd.concat([p[0] for p in parts if len(p[0])], ignore_index=True)
    all_target = pd.concat([p[1] for p in parts if len(p[1])], ignore_index=True)
    joined = [pd.concat([x, y], axis=1) for x, y in parts]
    all_data = pd.concat([all_features, all_target], axis=1)
    return parts, all_features, all_target, joined, all_data


def run_hash(frame):
    return int(pd.util.hash_pandas_object(frame, index=False).sum())


RUNS = {"build": run_build, "build_and_touch": run_build_and_touch, "pandas": run_pandas, "hash": run_hash}


def side(args):
    frame = make_small_frame(args.rows) if args.small else make_frame(args.rows, args.floats, args.ints, args.texts)
    frame_mb = frame.memory_usage(deep=True).sum() / 2**20
    if args.side in ("build", "build_and_touch"):
        build_dataset(frame.head(1000))  # loads the library's modules outside the measurement
    base = rss_mb()
    reset_peak()
    best = best_cpu = kept = None
    for _ in range(max(1, args.repeat)):
        kept = None  # the result of the run before is dropped first
        cpu = cpu_seconds()
        started = time.perf_counter()
        kept = RUNS[args.side](frame)
        seconds = time.perf_counter() - started
        cpu = cpu_seconds() - cpu
        if best is None or seconds < best:
            best, best_cpu = seconds, cpu
    print(json.dumps({"seconds": best, "cpu": best_cpu, "peak_mb": peak_mb() - base,
                      "held_mb": rss_mb() - base, "frame_mb": frame_mb}))
    del kept


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--floats", type=int, default=90)
    parser.add_argument("--ints", type=int, default=5)
    parser.add_argument("--texts", type=int, default=5)
    parser.add_argument("--small", action="store_true", help="the five columns of a test request's frame")
    parser.add_argument("--repeat", type=int, default=1, help="runs per measurement, the best kept")
    parser.add_argument("--side", choices=sorted(RUNS))
    args = parser.parse_args()
    if args.side:
        side(args)
        return
    common = [__file__, "--rows", str(args.rows), "--floats", str(args.floats), "--ints", str(args.ints),
              "--texts", str(args.texts), "--repeat", str(args.repeat), *(["--small"] if args.small else []), "--side"]
    results = {}
    for name in RUNS:
        out = subprocess.run([sys.executable, *common, name], check=True, capture_output=True, text=True).stdout
        results[name] = json.loads(out.splitlines()[-1])
    frame_mb = results["hash"]["frame_mb"]
    if args.small:
        print(f"{args.rows} rows x 5 columns (an int, 2 floats, a 3-value text, the 0/1 label): "
              f"frame {frame_mb:.2f} MB, best of {args.repeat}")
    else:
        print(f"{args.rows} rows x {args.floats + args.ints + args.texts} columns "
              f"({args.floats} float, {args.ints} int, {args.texts} text): frame {frame_mb:.0f} MB")
    labels = {"build": "dataset built", "build_and_touch": "dataset built, every accessor touched",
              "pandas": "pandas splits and concatenations", "hash": "pandas.util.hash_pandas_object"}
    for name, run in results.items():
        print(f"  {labels[name]:40} {run['seconds']:10.4f} s ({run['cpu']:8.4f} s on all cores)   "
              f"peak {run['peak_mb']:8.0f} MB above the frame ({run['peak_mb'] / frame_mb:5.2f}x), "
              f"held {run['held_mb']:8.0f} MB")
    print(f"build / hash_pandas_object: {results['build']['seconds'] / results['hash']['seconds']:.2f}x (target <= 3x)")
    print(f"build peak / frame: {results['build']['peak_mb'] / frame_mb:.2f}x (target <= 0.5x)")
    print(f"build and touch / pandas by hand: {results['build_and_touch']['seconds'] / results['pandas']['seconds']:.2f}x")


if __name__ == "__main__":
    main()
