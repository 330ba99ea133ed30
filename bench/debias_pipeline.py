"""The user's bias repair with its defaults on an ordinary customer table.

A table with texts with missing cells, a date, a nullable integer with gaps, a Categorical, a
1,000-value zip code and the user's scikit-learn pipeline; planted (the unprivileged group's
positive labels withdrawn in one region) and clean. For each size and kind: the time of
`DebiasPipeline(...).run()` with `IdentifyBiasSources()` and `RepairResamplePipeline()`, its peak
memory (tracemalloc's peak of Python allocations, in a second run, and the process's peak
resident set so far) and a digest of its results (segments, KPIs, repaired rows, predictions) so
that two builds can be compared.

    .venv/bin/python bench/debias_pipeline.py [--rows 20000 100000] [--kinds planted clean] [--json out.json]
"""

import argparse
import hashlib
import json
import logging
import resource
import time
import tracemalloc
import warnings

import numpy as np
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.metrics.accuracy import accuracy
from pellar_navlet.core.metrics.bias import equal_opportunity
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources, RepairResamplePipeline

PARAMS = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)


def customers(rows, planted, seed=7):
    rng = np.random.default_rng(seed)
    zipcodes = np.array([f"{75000 + i:05d}" for i in range(1000)], dtype=object)
    frame = pd.DataFrame({
        "age": pd.array(rng.integers(18, 80, rows), dtype="Int64"),
        "income": rng.normal(3000, 600, rows).round(2),
        "signup": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 700, rows), unit="D"),
        "city": rng.choice(["Lyon", "Paris", "Nice", "Lille", "Brest"], rows).astype(object),
        "channel": rng.choice(["web", "shop", "phone"], rows).astype(object),
        "plan": pd.Categorical(rng.choice(["basic", "plus", "gold"], rows), categories=["basic", "plus", "gold"]),
        "zipcode": zipcodes[rng.integers(0, 1000, rows)],
        "sex": rng.choice(["F", "M"], rows).astype(object),
    })
    frame.loc[rng.random(rows) < 0.05, "age"] = pd.NA
    frame.loc[rng.random(rows) < 0.05, "city"] = None
    frame.loc[rng.random(rows) < 0.03, "channel"] = None
    score = (frame.income.to_numpy() - 3000) / 600 + np.where(frame.plan == "gold", 0.8, 0.0)
    frame["churned"] = (score + rng.normal(0, 0.7, rows) > 0.3).astype(int)
    if planted:
        region = (frame.city == "Lyon").to_numpy()
        withdrawn = region & (frame.sex == "F").to_numpy() & (frame.churned == 1).to_numpy() & (rng.random(rows) < 0.7)
        frame.loc[withdrawn, "churned"] = 0
    return frame


def users_model():
    texts = make_pipeline(SimpleImputer(strategy="constant", fill_value="missing"),
                          OneHotEncoder(handle_unknown="ignore"))
    numbers = make_pipeline(SimpleImputer(), StandardScaler())
    return make_pipeline(ColumnTransformer([("numbers", numbers, ["age", "income"]),
                                            ("texts", texts, ["city", "channel", "plan"])]),
                         LogisticRegression(max_iter=500))


def run(rows, planted, traced):
    """The debias run of a fresh table: its seconds, or (traced) its peak of Python allocations,
    which tracing slows down too much to time."""
    dataset = BiasDatasetBuilder.dataset(features=customers(rows, planted), label="churned", bias_params=PARAMS,
                                         register_creation=False)
    baseline = DataPipeline(dataset=dataset, bias_params=PARAMS, model=Model(model_architecture=users_model()),
                            metrics=[accuracy, equal_opportunity], record_to_db=False)
    baseline.run()
    if traced:
        tracemalloc.start()
    start = time.perf_counter()
    debias = DebiasPipeline(data_pipeline=baseline, identify_pipeline=IdentifyBiasSources(),
                            repair_pipeline=RepairResamplePipeline(), record_to_db=False)
    debias.run()
    seconds = time.perf_counter() - start
    peak = 0
    if traced:
        _, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
    return debias, seconds, peak


def digest(debias):
    """A short hash of what the run leaves: the segment labels and masks, the KPIs, the repaired
    training rows and the refitted model's validation predictions."""
    store = debias.store
    parts = []
    labels = list(debias.get_identify_segment_all_labels())
    parts.append(repr(sorted(map(str, labels))))
    masks = store.segment_masks
    for name in sorted(masks, key=str):
        parts.append(f"{name}:{hashlib.sha1(np.asarray(masks[name], dtype=bool).tobytes()).hexdigest()}")
    kpis = debias.get_kpis()
    parts.append(json.dumps({k: (round(v, 9) if isinstance(v, float) else v) for k, v in kpis.items()},
                            sort_keys=True, default=str))
    repaired = debias.get_repaired_dataset()
    parts.append(pd.util.hash_pandas_object(repaired.features_training.astype(str), index=False).sum().__repr__())
    parts.append(repr(np.asarray(repaired.target_training).tolist()))
    pred = np.asarray(debias.model.predict(repaired.features_validation))
    parts.append(hashlib.sha1(pred.astype(np.int64).tobytes()).hexdigest())
    return hashlib.sha1("\n".join(parts).encode()).hexdigest()[:16]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, nargs="+", default=[20_000, 100_000])
    parser.add_argument("--kinds", nargs="+", default=["planted", "clean"], choices=["planted", "clean"])
    parser.add_argument("--json")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    results = []
    for rows in args.rows:
        for kind in args.kinds:
            debias, seconds, _ = run(rows, kind == "planted", traced=False)
            rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
            _, _, peak = run(rows, kind == "planted", traced=True)
            result = {"rows": rows, "kind": kind, "seconds": round(seconds, 2), "python_peak_mb": round(peak / 2**20, 1),
                      "process_peak_rss_mb": round(rss, 1), "digest": digest(debias)}
            print(json.dumps(result), flush=True)
            results.append(result)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
