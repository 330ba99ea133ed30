"""A clean pair of tables with a customer number per row, as a new user scans them: last year's
customers and this year's new ones, drawn alike. The builder takes the customer number as an id
column, so the drift scan finds nothing and the bias-source scan neither tests nor segments on
it; named as a feature, the same column is reported as drifted, which is what the id rule spares
the user."""

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier

from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

from planted_credit import PARAMS

ROWS = 20_000


def customers(seed, first_id):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"customer_id": first_id + rng.permutation(ROWS), "income": rng.normal(50, 15, ROWS).round(2),
                          "age": rng.integers(18, 80, ROWS), "region": rng.choice([0, 1, 2, 3], ROWS),
                          "sex": rng.choice([0, 1], ROWS)})
    frame["approved"] = ((frame.income + rng.normal(0, 8, ROWS)) > 50).astype(int)
    return frame


@pytest.fixture(scope="module")
def tables():
    return customers(0, 100_000), customers(1, 100_000 + ROWS)


def features_of(issues):
    return set(issues["feature"]) if "feature" in issues else set()


@pytest.mark.parametrize("named", [False, True], ids=["customer_id left to the builder", "customer_id named"])
def test_the_drift_scan_of_a_clean_pair_leaves_the_customer_number_out(library_file, tables, named):
    options = {"cont_col": ["customer_id", "income", "age"]} if named else {}
    base, current = (SimpleDatasetBuilder.dataset(features=t, label="approved", name=n, **options)
                     for t, n in zip(tables, ("2023", "2024")))
    snapshot = open_project("customers").snapshots.create(name=f"drift {named}", dataset=base,
                                                          comparison_dataset=current, model=None)
    _, issues, aggregates = snapshot.scan_drift_metrics()
    if named:
        assert features_of(issues) == {"customer_id"}
    else:
        assert "customer_id" not in base.feature_names and tuple(base.id_feature_names) == ("customer_id",)
        assert issues.empty, issues.to_string()
        assert set(aggregates.issues_found) == {0}


@pytest.mark.parametrize("auto", [False, True])
def test_the_bias_source_scan_of_a_clean_table_never_reads_the_customer_number(library_file, tables, auto):
    dataset = BiasDatasetBuilder.dataset(features=tables[0], label="approved", bias_params=PARAMS)
    assert "customer_id" not in dataset.feature_names
    classifier = RandomForestClassifier(n_estimators=20, min_samples_leaf=20, random_state=0, n_jobs=2)
    classifier.fit(dataset.features_training, dataset.target_training)
    snapshot = open_project("customers").snapshots.create(
        name=f"bias {auto}", dataset=dataset, bias_params=PARAMS,
        model=Model(model_architecture=classifier, model_fitted=classifier))
    segments, issues, _ = snapshot.scan_bias_sources(auto=auto)
    assert "customer_id" not in features_of(issues)
    rules = " ".join(str(rule) for rule in segments.get("business_rule", []))
    assert "customer_id" not in rules
    # No proxy is found: the one column that could stand for anyone is not a feature.
    assert "proxy_issue" not in set(issues.get("name", [])), issues[["name", "feature", "segment"]].to_string()
