"""A bias dataset that keeps its protected column among its features hands that column to the model
on Spark as on pandas, also where the model names inputs the dataset does not hand it (a date
column it was fitted beside, which neither backend's dataset counts among its features): the
model's pipeline picks the columns it reads by name, the protected one among them."""

import numpy as np
import pandas as pd
import pytest

pytestmark = pytest.mark.spark


def customers(rows, seed, unfair):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "signup": pd.Timestamp("2022-01-01") + pd.to_timedelta(rng.integers(0, 300, rows), unit="D"),
        "spend": rng.normal(50.0, 10.0, rows).round(2),
        "group": rng.integers(0, 2, rows),
    })
    frame["churned"] = (frame.spend > 50.0).astype(int)
    # Planted: the model is taught that group 1 never churns.
    taught = frame.churned * (1 - frame.group) if unfair else frame.churned
    return frame, taught


@pytest.mark.parametrize("unfair", [True, False], ids=["planted", "clean"])
def test_a_kept_protected_column_reaches_a_model_that_names_a_date_it_is_not_handed(spark, library_file, unfair):
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)
    from sklearn.compose import ColumnTransformer
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline

    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
    from pellar_navlet.core.models.model import Model
    from pellar_navlet.core.projects import open as open_project
    from pellar_navlet.spark.datasets import BiasSparkDatasetBuilder

    frame, taught = customers(800, 3, unfair)
    pipeline = make_pipeline(ColumnTransformer([("read", "passthrough", ["spend", "group"])]),
                             LogisticRegression(max_iter=500))
    # Fitted on the whole frame: the model names the date among its inputs.
    pipeline.fit(frame.drop(columns="churned"), taught)
    params = BiasParams(protected="group", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                        negative_outcome_label=0)
    project = open_project("kept protected inputs")
    found = {}
    for kind, builder, rows in (("pandas", BiasDatasetBuilder, frame),
                                ("spark", BiasSparkDatasetBuilder, spark.createDataFrame(frame))):
        data = builder.dataset(features=rows, label="churned", bias_params=params, cat_col=["group"],
                               remove_protected_from_features=False, train_valid_test_splits=(0.5, 0.5, 0.0))
        assert "group" in data.feature_names and "signup" not in data.feature_names
        snapshot = project.snapshots.create(name=kind, dataset=data, model=Model(model_fitted=pipeline),
                                            bias_params=params)
        _, issues, aggregates = snapshot.scan_bias_metrics(thresholds={"demographic_parity": (0.0, 0.1)},
                                                           metric_filter=["demographic_parity"])
        found[kind] = (sorted(issues.name), int(aggregates.total_issues_tested.sum()))
    assert found["spark"] == found["pandas"] == (
        (["demographic_parity_above_threshold"] if unfair else []), 1)
