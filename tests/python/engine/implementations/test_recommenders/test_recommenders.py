"""The recommenders over scan states of real pandas frames and a scikit-learn model."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import AbstractDataState, DataframeState, ModelState
from pellar_navlet.engine.entities.test_config import Category
from pellar_navlet.engine.implementations.test_recommenders import (
    CategoricalDataTestRecommender,
    DistributionChangesTestRecommender,
    GenericDatasetTestRecommender,
    ModelTestRecommender,
    UnivariateTestRecommender,
)
from text_columns import is_text



def binding(state):
    return {"names": list(state.names), "line_no": state.line_no, "state_id": str(state.state_id)}


def test_univariate_tests_are_bound_to_a_state_with_a_numeric_column(lineage, pools):
    pool = pools.pool(pools.entry("z", "univariate", metadata={"parameters": {"comparison_dataset": {"x": 1}}}),
                      pools.entry("z", "univariate"), pools.entry("two", "univariate", datasets=2),
                      pools.entry("none", "univariate", parameters={}))
    clean = lineage["clean"]
    tests = UnivariateTestRecommender(pool).recommend(clean)
    assert sorted(t.alias for t in tests) == ["none", "z", "z"]  # identical entries merge
    for t in tests:
        assert t.parameters["dataset"] == clean.object_id
        assert t.metadata["parameters"]["dataset"] == binding(clean)
    assert any("comparison_dataset" in t.metadata["parameters"] for t in tests)
    assert pool.lookup_dict[Category.UNIVARIATE][1].parameters == {"dataset": None}  # pool left unchanged
    text = DataframeState(line_no=1, value=pd.DataFrame({"a": ["x", "y"]}), names={"t"})
    assert UnivariateTestRecommender(pool).recommend(text) == []
    assert UnivariateTestRecommender(pool).recommend(None) == []



@pytest.mark.parametrize("column", [
    pd.Series([True, False]), pd.Series([1, 2]), pd.Series([1.5, None]), pd.Series([1, None], dtype="Int64"),
    pd.Series(["a", "b"]), pd.Series(["a", "b"], dtype="category"), pd.to_datetime(pd.Series(["2024-01-01"] * 2)),
    pd.Series([1 + 2j, 3j]), pd.Series([None, None], dtype=object),
])
def test_univariate_tests_need_a_column_pandas_counts_as_numeric(pools, column):
    pool = pools.pool(pools.entry("z", "univariate"))
    frame = pd.DataFrame({"label": ["x", "y"], "value": column.to_numpy() if is_text(column) else column})
    state = DataframeState(line_no=1, value=frame, names={"t"})
    numeric = any(pd.api.types.is_numeric_dtype(dtype) for dtype in frame.dtypes)
    assert [t.alias for t in UnivariateTestRecommender(pool).recommend(state)] == (["z"] if numeric else [])

def test_general_tests_honour_feature_and_identifier_conditions(lineage, pools):
    pool = pools.pool(
        pools.entry("plain", "general"),
        pools.entry("wide", "general", condition=pools.condition(features=5)),
        pools.entry("ids", "general", parameters={"dataset": None, "features": ["old"]}, condition=pools.condition(ids=3)),
        pools.entry("model", "general", models=1), pools.entry("pair", "general", datasets=2),
        pools.entry("unbound", "general", parameters={"threshold": 1}))
    recommender = GenericDatasetTestRecommender(pool)
    raw, clean = lineage["raw"], lineage["clean"]
    by_alias = {t.alias: t for t in recommender.recommend(raw)}
    assert sorted(by_alias) == ["ids", "plain", "unbound", "wide"]
    assert by_alias["ids"].parameters["features"] == ["customer_id"]
    assert by_alias["unbound"].parameters == {"threshold": 1} and by_alias["unbound"].metadata == {}
    assert sorted(t.alias for t in recommender.recommend(clean)) == ["plain", "unbound"]  # 4 features, no ids
    assert recommender.recommend(lineage["clf"]) == []


@pytest.mark.parametrize("column, values, bound", [
    # A few hundred values over thousands of rows look distinct in a sample of 100 rows.
    ("signup", pd.Timestamp("2020-01-01") + pd.to_timedelta(np.random.default_rng(1).integers(0, 900, 4000), "D"),
     False),
    ("visits", np.random.default_rng(2).integers(0, 900, 4000), False),
    ("code", np.random.default_rng(3).integers(0, 900, 4000).astype(str), False),
    # Ids that repeat a few times over the whole table still identify its records.
    ("customer", np.r_[np.arange(3960), np.arange(40)], True),
    # So does a column its user names an id, repeated here and there,
    ("order_id", np.r_[np.arange(2500), np.arange(1500)], True),
    # but not one whose values repeat throughout: the key of another table (a customer id of
    # a table of payments).
    ("customer_id", np.random.default_rng(4).integers(0, 900, 4000), False),
])
def test_identifier_tests_bind_only_columns_that_identify_the_whole_table(pools, column, values, bound):
    frame = pd.DataFrame({column: values, "amount": np.random.default_rng(5).normal(100.0, 20.0, 4000)})
    state = DataframeState(line_no=1, value=frame, names={"table"})
    assert column in state.id_features  # what the state's sample of rows suggests
    pool = pools.pool(pools.entry("ids", "general", parameters={"dataset": None, "features": []},
                                  condition=pools.condition(ids=1)))
    tests = GenericDatasetTestRecommender(pool).recommend(state)
    assert [t.parameters["features"] for t in tests] == ([[column]] if bound else [])


def test_categorical_tests_pair_a_state_with_each_parent_sharing_a_category(lineage, pools):
    pool = pools.pool(pools.entry("cats", "categorical_data", metadata={"other": 1}),
                      pools.entry("cats", "categorical_data"))
    clean, raw = lineage["clean"], lineage["raw"]
    tests = CategoricalDataTestRecommender(pool).recommend(clean)
    assert len(tests) == 2  # duplicates kept
    for t in tests:
        assert (t.parameters["dataset"], t.parameters["comparison_dataset"]) == (clean.object_id, raw.object_id)
        assert t.metadata == {"parameters": {"dataset": binding(clean), "comparison_dataset": binding(raw)}}
    assert CategoricalDataTestRecommender(pool).recommend(raw) == []  # no parents
    assert CategoricalDataTestRecommender(pool).recommend(lineage["X_train"]) == []  # no shared categories


def frame_state(columns, parents=(), name="s"):
    frame = pd.DataFrame({c: np.arange(5.0) for c in columns})
    return DataframeState(line_no=1, value=frame, names={name}, parent=set(parents))


def test_distribution_tests_follow_the_ancestors_covering_the_numeric_features(pools):
    q = frame_state(["a"], name="q")
    p = frame_state(["a", "b"], [q], name="p")
    s = frame_state(["a", "b", "c"], [p], name="s")
    pool = pools.pool(pools.entry("drift", "distribution_differences"), pools.entry("loose", "distribution_differences", parameters={}))
    tests = DistributionChangesTestRecommender(pool).recommend(s)
    bound = [(t.parameters["comparison_dataset"], sorted(t.parameters["features"])) for t in tests if t.parameters]
    assert bound == [(q.object_id, ["a"]), (p.object_id, ["a", "b"])]
    assert [t.alias for t in tests] == ["drift", "loose", "drift", "loose"]
    assert tests[0].metadata == {"parameters": {"dataset": binding(s), "comparison_dataset": binding(q)}}
    assert DistributionChangesTestRecommender(pool).recommend(frame_state(["z"], [q])) == []



def test_a_distribution_tests_features_follow_the_states_column_order(pools):
    # Whatever the order of the texts' hashes in this process: the same scan gives the same test.
    columns = ["zeta", "kappa", "alpha", "omega", "beta", "mu", "delta", "sigma", "eta", "pi", "chi", "nu"]
    parent = frame_state(columns[::-1], name="p")
    state = frame_state(columns, [parent], name="s")
    pool = pools.pool(pools.entry("drift", "distribution_differences"))
    (test,) = DistributionChangesTestRecommender(pool).recommend(state)
    assert list(test.parameters["features"]) == columns

def days_and_amounts(rows=3000, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"day": pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 730, rows), unit="D"),
                         "amount": rng.gamma(2.0, 10.0, rows)})


# How a table is made from the dated one, and the columns its drift test compares.
DATED_CHILDREN = {
    "the rows before a day (a time-based split)": (lambda t: t[t["day"] < pd.Timestamp("2024-07-01")], ["amount"]),
    "the rows after a day": (lambda t: t[t["day"] >= pd.Timestamp("2024-07-01")], ["amount"]),
    "a random quarter": (lambda t: t.sample(frac=0.25, random_state=0), ["day", "amount"]),
    "every day a year later": (lambda t: t.assign(day=t["day"] + pd.Timedelta(days=365)), ["day", "amount"]),
    "the rows of small amounts": (lambda t: t[t["amount"] < 15.0], ["day", "amount"]),
}


@pytest.mark.parametrize("made", list(DATED_CHILDREN))
def test_a_date_column_the_rows_were_cut_by_is_not_compared(pools, made):
    # A table of the rows of some dates differs from the table it was cut from in those dates
    # by construction; a sample of every date, or dates moved, are compared.
    make, compared = DATED_CHILDREN[made]
    table = days_and_amounts()
    parent = DataframeState(line_no=1, value=table, names={"p"}, parent=set())
    state = DataframeState(line_no=2, value=make(table), names={"s"}, parent={parent})
    pool = pools.pool(pools.entry("drift", "distribution_differences"))
    (test,) = DistributionChangesTestRecommender(pool).recommend(state)
    assert list(test.parameters["features"]) == compared
    # A table that holds only the dates it was cut by gets no drift test.
    only_days = DataframeState(line_no=2, value=make(table)[["day"]], names={"d"}, parent={parent})
    assert len(DistributionChangesTestRecommender(pool).recommend(only_days)) == (compared != ["amount"])


def test_model_tests_bind_the_model_with_its_training_and_validation_data(lineage, pools):
    pool = pools.pool(pools.entry("a", "model", datasets=1, models=1), pools.entry("b", "model", datasets=2, models=1),
                      pools.entry("c", "model", datasets=1, models=0), pools.entry("d", "model", datasets=0, models=1))
    model = lineage["clf"]
    a, b = ModelTestRecommender(pool).recommend(model)
    ids = {k: lineage[k].object_id for k in ("X_train", "y_train", "X_test", "y_test")}
    assert a.parameters == {"dataset": ids["X_test"], "model": model.object_id, "dataset_label": ids["y_test"]}
    assert b.parameters == {"dataset": ids["X_train"], "model": model.object_id, "dataset_label": ids["y_train"],
                            "comparison_dataset": ids["X_test"], "comparison_dataset_label": ids["y_test"]}
    assert set(b.metadata["parameters"]) == {"model", "dataset", "dataset_label", "comparison_dataset",
                                             "comparison_dataset_label"}
    assert ModelTestRecommender(pool).recommend(lineage["clean"]) == []
    unlabelled = ModelState(line_no=10, value=model.value, names={"clf"}, training_dataset=lineage["X_train"],
                            validation_dataset=[lineage["X_test"]], validation_labels=[lineage["y_test"]])
    assert [t.alias for t in ModelTestRecommender(pool).recommend(unlabelled)] == ["a"]


def test_a_model_that_scored_no_labelled_rows_has_its_training_rows_tested_for_a_leaked_label(lineage, pools):
    # The script stopped after the fit: the tests that compare predictions have no labelled rows
    # scored, the leakage test reads the training rows and their labels; a scored model keeps
    # its own.
    pool = pools.pool(pools.entry("scan_accuracy_metrics", "model", models=1),
                      pools.entry("scan_target_leakage", "model", models=1),
                      pools.entry("scan_target_drift_metrics", "model", datasets=2, models=1))
    scored = lineage["clf"]
    fitted = ModelState(line_no=10, value=scored.value, names={"clf"}, training_dataset=lineage["X_train"],
                        training_labels=lineage["y_train"])
    (leakage,) = ModelTestRecommender(pool).recommend(fitted)
    assert leakage.name == "scan_target_leakage"
    assert leakage.parameters == {"dataset": lineage["X_train"].object_id, "model": fitted.object_id,
                                  "dataset_label": lineage["y_train"].object_id}
    assert leakage.metadata["parameters"]["dataset"] == binding(lineage["X_train"])
    assert [(t.name, t.parameters["dataset"]) for t in ModelTestRecommender(pool).recommend(scored)] == [
        ("scan_accuracy_metrics", lineage["X_test"].object_id), ("scan_target_leakage", lineage["X_test"].object_id),
        ("scan_target_drift_metrics", lineage["X_train"].object_id)]
    # New rows rated without labels are no rows to test a label on.
    rating = ModelState(line_no=10, value=scored.value, names={"clf"}, training_dataset=lineage["X_train"],
                        training_labels=lineage["y_train"], validation_dataset=[lineage["X_test"]])
    assert [(t.name, t.parameters["dataset"]) for t in ModelTestRecommender(pool).recommend(rating)] == [
        ("scan_target_leakage", lineage["X_train"].object_id)]
    unlabelled = ModelState(line_no=10, value=scored.value, names={"clf"}, training_dataset=lineage["X_train"])
    assert ModelTestRecommender(pool).recommend(unlabelled) == []


class UnreadableState(DataframeState):
    """A data state whose conversion to a table fails, as odd arrays do."""

    @property
    def dataframe(self):
        raise ValueError("odd array")


@pytest.mark.parametrize("recommender", [UnivariateTestRecommender, GenericDatasetTestRecommender,
                                         CategoricalDataTestRecommender, DistributionChangesTestRecommender])
def test_a_state_whose_data_cannot_be_read_is_logged_and_skipped(lineage, recommender, caplog, pools):
    pool = pools.pool(pools.entry("z", "univariate"), pools.entry("g", "general", condition=pools.condition(ids=1)),
                      pools.entry("c", "categorical_data"), pools.entry("d", "distribution_differences"))
    state = UnreadableState(line_no=2, value=pd.DataFrame({"a": [1]}), names={"odd"}, parent={lineage["raw"]})
    with caplog.at_level(logging.WARNING):
        assert recommender(pool).recommend(state) == []
    assert "odd array" in caplog.text


def test_the_data_of_a_state_is_read_once_per_call(lineage, pools):
    reads = []

    class CountingState(DataframeState):
        @property
        def dataframe(self):
            reads.append(1)
            return DataframeState.dataframe.fget(self)

    pool = pools.pool(*[pools.entry(f"z{i}", "univariate") for i in range(5)],
                      *[pools.entry(f"g{i}", "general", condition=pools.condition(ids=1)) for i in range(5)])
    state = CountingState(line_no=2, value=lineage["raw"].value, names={"raw"})
    for recommender in (UnivariateTestRecommender, GenericDatasetTestRecommender):
        reads.clear()
        assert len(recommender(pool).recommend(state)) == 5
        assert len(reads) == 1


def test_a_lazy_state_is_sampled_at_its_source(pools):
    pl = pytest.importorskip("polars")
    from pellar_navlet.engine.entities.scanner import datastate_objects
    lazy_kind = next(getattr(datastate_objects, n) for n in datastate_objects.__all__ if "Lazy" in n)
    collected = []

    class CountingLazy:
        def __init__(self, frame):
            self.frame = frame

        def head(self, n):
            return CountingLazy(self.frame.head(n))

        def collect(self):
            frame = self.frame.collect()
            collected.append(frame.height)
            return frame

        def __getattr__(self, name):
            return getattr(self.frame, name)

    lazy = pl.DataFrame({"a": range(50_000)}).lazy()
    state = lazy_kind(line_no=1, value=lazy, names={"lf"})
    state.value = CountingLazy(lazy)
    tests = UnivariateTestRecommender(pools.pool(pools.entry("z", "univariate"))).recommend(state)
    assert [t.alias for t in tests] == ["z"]
    assert collected == [10_000]
    assert isinstance(state, AbstractDataState)


class ForeignPool:
    """A pool whose every category holds a value that is not a test entry."""

    lookup_dict = {category: ["not an entry"] for category in Category}


@pytest.mark.parametrize("recommender_type", [UnivariateTestRecommender, GenericDatasetTestRecommender,
                                              CategoricalDataTestRecommender, DistributionChangesTestRecommender])
def test_a_pool_entry_of_another_type_is_refused(lineage, recommender_type):
    with pytest.raises(TypeError, match="A test pool entry must be an EntityTest, not str"):
        recommender_type(ForeignPool()).recommend(lineage["clean"])


class TuplePool:
    """A pool that holds each category's entries in a tuple."""

    def __init__(self, *entries):
        self.lookup_dict = {c: tuple(e for e in entries if e.category == c) for c in Category}


def test_a_pool_may_hold_its_entries_in_any_iterable(lineage, pools):
    entry = pools.entry("univariate", "univariate")
    listed = UnivariateTestRecommender(pools.pool(entry)).recommend(lineage["clean"])
    held_in_tuples = UnivariateTestRecommender(TuplePool(entry)).recommend(lineage["clean"])
    assert [t.to_json() for t in held_in_tuples] == [t.to_json() for t in listed] and len(listed) == 1
