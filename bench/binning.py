"""The binning step against the NumPy code a user would write.

Bins every continuous column of a bias dataset's three splits by the default quantile levels
of its training column: pellar_navlet's BinningStep (one native kernel per column, columns in
parallel without the interpreter lock) against numpy.quantile plus numpy.searchsorted
(side="left") column by column. Both sides start from the same pandas frames and end with
binned frames. The step also builds the binned bias dataset, whose constructor checksums every
split; that share is timed on its own (make_binned_dataset over the same frames) and reported
apart. Reports seconds and the ratios (NumPy time / pellar_navlet time) of the binning alone and
of the whole step.

    .venv/bin/python bench/binning.py [--rows 1000000] [--columns 100]
"""

import argparse
import time

import numpy as np
import pandas as pd

from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.pipelines import BinningStep, Pipeline, make_binned_dataset

LEVELS = [0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]


def numpy_binning(frames, names):
    edges = {name: np.quantile(frames[0][name].to_numpy(dtype=float), LEVELS) for name in names}
    return [
        pd.DataFrame({name: np.searchsorted(edges[name], frame[name].to_numpy(dtype=float), side="left").astype(float)
                      for name in names})
        for frame in frames
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=100)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    names = [f"c{i}" for i in range(args.columns)]
    sizes = (args.rows, args.rows // 4, args.rows // 4)
    frames = [pd.DataFrame(rng.normal(size=(n, args.columns)), columns=names) for n in sizes]
    parts = {}
    for key, frame in zip(("train", "valid", "test"), frames):
        parts[f"x_{key}"] = frame
        parts[f"y_{key}"] = pd.Series(np.zeros(len(frame), dtype=int))
        parts[f"protected_{key}"] = pd.Series(np.zeros(len(frame), dtype=int))
    dataset = BiasPandasDataset(**parts, col={"features_col": names, "cat_col": [], "cont_col": names},
                                is_algorithmic=True)

    started = time.perf_counter()
    expected = numpy_binning(frames, names)
    numpy_seconds = time.perf_counter() - started

    pipeline = Pipeline(steps=[BinningStep()])
    pipeline.store.dataset = dataset
    started = time.perf_counter()
    BinningStep().execute(pipeline.log, pipeline)
    native_seconds = time.perf_counter() - started

    binned = pipeline.store.binned_dataset
    assert np.array_equal(binned.features_training.to_numpy(), expected[0].to_numpy())

    started = time.perf_counter()
    make_binned_dataset(dataset, binned.features_training, dataset.target_training, dataset.protected_training,
                        binned.features_validation, dataset.target_validation, dataset.protected_validation,
                        binned.features_testing, dataset.target_testing, dataset.protected_testing, dataset.col, None)
    dataset_seconds = time.perf_counter() - started
    binning_seconds = max(native_seconds - dataset_seconds, 1e-9)
    print(f"binning {args.rows} x {args.columns} (+ two splits of {sizes[1]} rows): numpy {numpy_seconds:.2f} s, "
          f"pellar_navlet binning {binning_seconds:.2f} s, ratio {numpy_seconds / binning_seconds:.2f}; "
          f"whole step with the binned dataset's construction {native_seconds:.2f} s "
          f"(construction {dataset_seconds:.2f} s), ratio {numpy_seconds / native_seconds:.2f}")


if __name__ == "__main__":
    main()
