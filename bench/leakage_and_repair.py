"""Leakage scoring, resampling and the debias run against the same work written with NumPy,
scipy, imbalanced-learn, pandas and fairlearn.

1. Leakage scoring: the target leakage step (default corrcoef) on ROWS x FEATURES in SEGMENTS
   segments, against a NumPy loop of numpy.corrcoef per segment and feature.
2. Resampling: the custom-segment resampling step on RESAMPLE_ROWS x 20 in SEGMENTS segments,
   against imbalanced-learn's RandomOverSampler on a (segment, group, outcome) key; the repaired
   dataset's constructor is timed apart.
3. The debias run of a logistic regression (repair, refit, metrics, changed predictions) on
   DEBIAS_ROWS rows, against fairlearn's ExponentiatedGradient(TruePositiveRateParity()), with
   ThresholdOptimizer and a pandas reweighing with a weighted refit beside. Each prints its
   validation TPR gap.

    .venv/bin/python bench/leakage_and_repair.py [--rows 1000000] [--resample-rows 1000000]
        [--debias-rows 100000]
"""

import argparse
import logging
import time
import warnings

import numpy as np
import pandas as pd
from fairlearn.metrics import MetricFrame, true_positive_rate
from fairlearn.postprocessing import ThresholdOptimizer
from fairlearn.reductions import ExponentiatedGradient, TruePositiveRateParity
from imblearn.over_sampling import RandomOverSampler
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.metrics.accuracy import true_pos_rate
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines import (
    DataPipeline,
    DebiasPipeline,
    RepairResamplePipeline,
    ResampleCustomSegmentsStep,
    TargetLeakageStep,
    make_repaired_dataset,
)
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.store import Store

PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
    return min(times), result


def frame(rows, features, seed):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame(rng.normal(size=(rows, features)), columns=[f"f{i}" for i in range(features)])
    sex = rng.integers(0, 2, rows)
    score = x["f0"] + 0.5 * x["f1"] - 0.6 * sex + rng.normal(0, 1, rows)
    y = (score > 0).astype(int)
    return x, pd.Series(y, name="y"), pd.Series(sex, name="sex")


def dataset(x, y, sex, valid=None):
    names = list(x.columns)
    col = {"features_col": names, "cat_col": [], "cont_col": names}
    if valid is None:
        empty = x.iloc[:0]
        valid = (empty, y.iloc[:0], sex.iloc[:0])
    vx, vy, vs = valid
    return BiasPandasDataset(x_train=x, y_train=y, protected_train=sex, x_valid=vx, y_valid=vy, protected_valid=vs,
                             x_test=vx, y_test=vy, protected_test=vs, col=col, target_name="y", name="bench")


def segment_masks(rows, segments, seed):
    labels = np.random.default_rng(seed).integers(0, segments, rows)
    return {s: labels == s for s in range(segments)}, labels


def leakage(rows, features, segments):
    x, y, sex = frame(rows, features, 1)
    built, data = best_of(1, lambda: dataset(x, y, sex))
    masks, _ = segment_masks(rows, segments, 2)

    def ours():
        store = Store()
        store.dataset = data
        store.segment_masks = masks
        Pipeline(steps=[TargetLeakageStep()], store=store).run()
        return store.target_leakage_data

    def reference():
        values = x.to_numpy()
        target = y.to_numpy()
        out = []
        for mask in masks.values():
            tx, ty = values[mask], target[mask]
            out.extend(np.corrcoef(tx[:, f], ty)[0][1] for f in range(features))
        return out

    mine, rows_out = best_of(3, ours)
    theirs, expected = best_of(3, reference)
    assert np.allclose([r[2] for r in rows_out], expected)
    print(f"leakage scoring {rows} x {features}, {segments} segments: ours {mine:.3f} s, numpy loop {theirs:.3f} s, "
          f"ratio {theirs / mine:.1f}x (dataset built apart in {built:.2f} s)")


def resampling(rows, segments):
    x, y, sex = frame(rows, 20, 3)
    data = dataset(x, y, sex)
    masks, labels = segment_masks(rows, segments, 4)

    def ours():
        store = Store()
        store.dataset = data
        store.bias_params = PARAMS
        RepairResamplePipeline(steps=[ResampleCustomSegmentsStep(segment_masks=masks)], store=store,
                               record_to_db=False).run()
        return store.repaired_datasets[-1]

    def reference():
        key = labels * 4 + sex.to_numpy() * 2 + y.to_numpy()
        sampler = RandomOverSampler(random_state=4)
        return sampler.fit_resample(x.to_numpy(), key)

    mine, repaired = best_of(3, ours)
    theirs, _ = best_of(3, reference)
    constructor, _ = best_of(3, lambda: make_repaired_dataset(
        data, repaired.features_training, repaired.target_training, repaired.protected_training,
        data.features_validation, data.target_validation, data.protected_validation, data.features_testing,
        data.protected_testing, data.target_testing, data.col, "again"))
    print(f"resampling {rows} x 20, {segments} segments: ours {mine:.3f} s (of which the dataset constructor "
          f"{constructor:.3f} s), RandomOverSampler {theirs:.3f} s, ratio {theirs / mine:.2f}x, "
          f"without the constructor {theirs / max(mine - constructor, 1e-9):.2f}x")


def tpr_gap(y, pred, sex):
    frame_ = MetricFrame(metrics=true_positive_rate, y_true=y, y_pred=pred, sensitive_features=sex)
    return frame_.difference()


def debias(rows):
    x, y, sex = frame(rows, 10, 5)
    vx, vy, vs = frame(rows // 4, 10, 6)
    data = dataset(x, y, sex, (vx, vy, vs))
    masks = {0: np.ones(rows, dtype=bool)}

    def ours():
        baseline = DataPipeline(dataset=data, bias_params=PARAMS, model=Model(model_architecture=LogisticRegression()),
                                metrics=[true_pos_rate], record_to_db=False)
        baseline.run()
        baseline.store.segment_masks = masks
        repair = RepairResamplePipeline(steps=[ResampleCustomSegmentsStep(segment_masks=masks)])
        run = DebiasPipeline(data_pipeline=baseline, metrics=[true_pos_rate], repair_pipeline=repair,
                             record_to_db=False)
        run.run()
        return run.model.predict(vx)

    def exponentiated():
        mitigator = ExponentiatedGradient(LogisticRegression(), TruePositiveRateParity())
        mitigator.fit(x, y, sensitive_features=sex)
        return mitigator.predict(vx, random_state=0)

    def threshold():
        optimizer = ThresholdOptimizer(estimator=LogisticRegression(), constraints="true_positive_rate_parity",
                                       predict_method="predict_proba")
        optimizer.fit(x, y, sensitive_features=sex)
        return optimizer.predict(vx, sensitive_features=vs, random_state=0)

    def reweighing():
        table = pd.DataFrame({"g": sex, "c": y})
        n = len(table)
        n_g = table.groupby("g")["c"].transform("size")
        n_c = table.groupby("c")["g"].transform("size")
        n_gc = table.groupby(["g", "c"])["g"].transform("size")
        weights = n_g * n_c / (n * n_gc)
        model = LogisticRegression().fit(x, y, sample_weight=weights)
        return model.predict(vx)

    plain = LogisticRegression().fit(x, y).predict(vx)
    print(f"debias run, logistic regression on {rows} rows (validation TPR gap before: {tpr_gap(vy, plain, vs):.3f})")
    mine, pred = best_of(1, ours)
    results = [("ours (resample, refit, metrics, changes)", mine, pred)]
    for name, work in (("ExponentiatedGradient(TruePositiveRateParity())", exponentiated),
                       ("ThresholdOptimizer", threshold), ("pandas reweighing + weighted refit", reweighing)):
        seconds, predicted = best_of(1, work)
        results.append((name, seconds, predicted))
    for name, seconds, predicted in results:
        print(f"  {name}: {seconds:.3f} s, ratio to ours {seconds / mine:.1f}x, TPR gap {tpr_gap(vy, predicted, vs):.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--features", type=int, default=100)
    parser.add_argument("--segments", type=int, default=10)
    parser.add_argument("--resample-rows", type=int, default=1_000_000)
    parser.add_argument("--debias-rows", type=int, default=100_000)
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)
    warnings.simplefilter("ignore")
    leakage(args.rows, args.features, args.segments)
    resampling(args.resample_rows, args.segments)
    debias(args.debias_rows)


if __name__ == "__main__":
    main()
