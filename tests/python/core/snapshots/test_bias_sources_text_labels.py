"""The bias-source scan of a table whose label is written as texts answers what it answers for
the same label written 0/1: the groups' correlations of a feature with the label read the label's
values alike, whichever comes first among each group's rows."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.projects import open as open_project


def applicants(seed, rows=2000):
    """Income decides the men's approval more than the women's."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(0, 1, rows), "tenure": rng.normal(0, 1, rows),
                          "sex": rng.choice(["F", "M"], rows).astype(object)})
    weight = np.where(frame.sex == "M", 1.0, 0.2)
    frame["approved"] = (weight * frame.income + rng.normal(0, 0.7, rows) > 0).astype(int)
    return frame


def reference(dataset, positive):
    """|r(men) - r(women)|: scipy's point-biserial of income against approval, coded 1 where approved."""
    features = dataset.features_training
    approved = (np.asarray(dataset.target_training) == positive).astype(int)
    sex = np.asarray(dataset.protected_training, dtype=object).ravel()
    r = {group: stats.pointbiserialr(approved[sex == group], features.income.to_numpy()[sex == group]).statistic
         for group in ("M", "F")}
    return abs(r["M"] - r["F"])


@pytest.mark.parametrize("seed", [0, 1, 2, 3])
def test_a_label_of_texts_has_the_correlation_findings_of_the_same_label_of_numbers(library_file, seed):
    frame = applicants(seed)
    found = {}
    for written, (positive, negative) in {"numbers": (1, 0), "texts": ("yes", "no")}.items():
        table = frame.assign(approved=frame.approved.map({1: positive, 0: negative}))
        params = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=positive,
                            negative_outcome_label=negative)
        dataset = BiasDatasetBuilder.dataset(features=table, label="approved", bias_params=params)
        snapshot = open_project("applicants").snapshots.create(name=written, dataset=dataset, bias_params=params,
                                                               model=None)
        segments, issues, _ = snapshot.scan_bias_sources(auto=True)
        rules = dict(zip(segments.name, segments.business_rule))
        income = issues[(issues.name == "correlation_issue") & (issues.feature == "income")]
        found[written] = sorted((rules[segment], value) for segment, value in zip(income.segment, income.measure_value))
        # The whole table's difference is the planted one, measured as scipy measures it.
        assert [value for rule, value in found[written] if rule == "all"] == [pytest.approx(reference(dataset, positive))]
    assert [rule for rule, _ in found["texts"]] == [rule for rule, _ in found["numbers"]]
    assert [value for _, value in found["texts"]] == pytest.approx([value for _, value in found["numbers"]], abs=1e-12)


def segments_of(frame, positive, negative):
    table = frame.assign(approved=frame.approved.map({1: positive, 0: negative}))
    params = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=positive,
                        negative_outcome_label=negative)
    dataset = BiasDatasetBuilder.dataset(features=table, label="approved", bias_params=params)
    snapshot = open_project("applicants").snapshots.create(name=str(positive), dataset=dataset, bias_params=params,
                                                           model=None)
    segments, _, _ = snapshot.scan_bias_sources(auto=True)
    return dataset, segments


@pytest.mark.parametrize("seed", [0, 1])
def test_a_label_of_texts_grows_the_segments_of_the_same_label_of_numbers(library_file, seed):
    """The correlation trees score a segment by its groups' point-biserial coefficients: a label
    of texts read alike in both groups grows the segments (rules, rows) the 0/1 label grows."""
    frame = applicants(seed)
    # Among the women with a high tenure, "no" comes first; among the men, "yes".
    order = np.argsort(-(frame.tenure.to_numpy() * (frame.sex == "F") + frame.approved * (frame.sex == "M")),
                       kind="stable")
    frame = frame.iloc[order].reset_index(drop=True)
    numbers_dataset, numbers = segments_of(frame, 1, 0)
    texts_dataset, texts = segments_of(frame, "yes", "no")
    columns = ["business_rule", "number_of_samples"]
    assert texts[columns].sort_values(columns).values.tolist() == numbers[columns].sort_values(columns).values.tolist()
    assert len(texts) > 1
    # The rows of each segment the two scans grow: scipy's coefficients of their groups differ alike.
    for rule in texts.business_rule:
        rows = texts_dataset.features_training if rule == "all" else texts_dataset.features_training.query(rule)
        assert len(rows) == len(numbers_dataset.features_training if rule == "all"
                                else numbers_dataset.features_training.query(rule))
    assert reference(texts_dataset, "yes") == pytest.approx(reference(numbers_dataset, 1), abs=1e-12)
