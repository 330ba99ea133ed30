"""The target-leakage scores of ordinary columns (texts with missing cells, dates with NaT,
nullable integers with missing cells, categories, floats) against pandas and numpy: a column
that is not stored as numbers is scored on its pandas.factorize(sort=True) codes."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.pipelines import TargetLeakageStep
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.store import Store

from test_leakage_pipelines import dataset_of


def ordinary_frame(rows, seed):
    rng = np.random.default_rng(seed)
    texts = rng.choice(["b", "Z", "a", "é", "ab"], rows).astype(object)
    texts[[2, 7]] = None
    dates = pd.Series(pd.to_datetime("2024-01-01") + pd.to_timedelta(rng.integers(0, 9, rows), unit="D"))
    dates[4] = pd.NaT
    ints = pd.array(rng.integers(-3, 40, rows) ** 2, dtype="Int64")
    ints[9] = pd.NA
    categories = pd.Categorical(rng.choice(["lo", "mid", "hi"], rows), categories=["mid", "lo", "hi", "never"])
    numbers_as_objects = np.array([float(v) if v % 4 else int(v) for v in rng.integers(0, 6, rows)], dtype=object)
    return pd.DataFrame({"text": texts, "date": dates, "count": ints, "level": categories,
                         "value": rng.normal(size=rows), "mixed_numbers": numbers_as_objects})


def reference_score(column, y, mask):
    if column.dtype.kind == "f":
        x = column.to_numpy()
    else:
        codes, _ = pd.factorize(column.to_numpy(), sort=True)
        x = np.where(codes < 0, np.nan, codes.astype(float))
    # A pair with a missing side is left out of the association.
    kept = mask & ~np.isnan(x) & ~np.isnan(y)
    if kept.sum() < 2:
        return np.nan
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.corrcoef(x[kept], y[kept])[0][1]


class TestOrdinaryColumnScores:
    @pytest.mark.parametrize("seed", [1, 2, 3])
    def test_scores_match_factorized_codes_and_corrcoef(self, seed):
        rows = 60
        frame = ordinary_frame(rows, seed)
        rng = np.random.default_rng(seed + 100)
        y = rng.normal(size=rows) + frame["value"].to_numpy()
        dataset = dataset_of(frame, y, rng.choice(["M", "F"], rows), target_categorical=False)
        complete = ~frame.isna().any(axis=1).to_numpy()
        masks = {"all": np.ones(rows, bool), "complete": complete, "first half": np.arange(rows) < rows // 2}
        store = Store()
        store.dataset = dataset
        store.segment_masks = masks
        Pipeline(steps=[TargetLeakageStep(issue_threshold=0.2, group_threshold=5)], store=store).run()
        scored = {(row[0], row[1]): row[2] for row in store.target_leakage_data}
        assert len(scored) == len(masks) * len(frame.columns)
        for label, mask in masks.items():
            for name in frame.columns:
                want = reference_score(frame[name], y, mask)
                got = scored[(label, name)]
                if np.isnan(want):
                    assert np.isnan(got), (label, name)
                else:
                    assert got == pytest.approx(want, rel=1e-12, abs=1e-14), (label, name)


class TestGapsInAUsersMetric:
    @pytest.mark.parametrize("seed", [1, 2])
    def test_a_users_metric_gets_the_complete_pairs_and_agrees_with_the_native_coefficient(self, seed):
        rows = 80
        rng = np.random.default_rng(seed)
        value = pd.Series(rng.normal(size=rows))
        frame = pd.DataFrame({"value": value, "copy": value * 3, "count": pd.array(rng.integers(0, 9, rows),
                                                                                  dtype="Int64")})
        frame.loc[[1, 5, 9], "copy"] = np.nan
        frame.loc[[2, 5, 30], "count"] = pd.NA
        y = value.to_numpy() + rng.normal(0, 0.01, rows)
        y[[7, 9]] = np.nan
        received = []

        def users_corrcoef(x, y):
            received.append(bool(pd.isna(x).any() or pd.isna(y).any()))
            return np.corrcoef(np.asarray(x, dtype=float), np.asarray(y, dtype=float))

        scores = []
        for metric in (None, users_corrcoef):
            store = Store()
            store.dataset = dataset_of(frame, y, rng.choice(["M", "F"], rows), target_categorical=False)
            store.segment_masks = {"all": np.ones(rows, bool), "tail": np.arange(rows) >= 20}
            step = TargetLeakageStep(issue_threshold=0.9, group_threshold=5) if metric is None else \
                TargetLeakageStep(issue_metric=metric, issue_threshold=0.9, group_threshold=5)
            Pipeline(steps=[step], store=store).run()
            scores.append({(row[0], row[1]): row[2] for row in store.target_leakage_data})
            assert {row[1] for row in store.target_leakage_issues} == {"value", "copy"}
        assert received and not any(received)
        assert scores[0].keys() == scores[1].keys()
        for key, native in scores[0].items():
            assert native == pytest.approx(scores[1][key], rel=1e-12, abs=1e-14), key
