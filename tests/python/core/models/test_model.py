"""The model wrappers, driven with real scikit-learn estimators and pandas tables."""

import copy
import gc
import re
import weakref

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_classification
from sklearn.ensemble import RandomForestClassifier
from sklearn.feature_extraction.text import TfidfVectorizer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from pellar_navlet.core import models
from pellar_navlet.core.models import model as model_module

LABEL = re.compile(r"^(\w+)_[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")


@pytest.fixture(scope="module")
def data():
    X, y = make_classification(n_samples=120, n_features=5, random_state=0)
    return X, y


class Majority:
    """An estimator without a score operation: predicts the most frequent label."""

    def fit(self, X, y):
        values, counts = np.unique(y, return_counts=True)
        self.label_ = values[np.argmax(counts)]
        return self

    def predict(self, X):
        return np.full(len(X), self.label_)


class Fixed:
    def __init__(self, predictions):
        self.predictions = predictions

    def predict(self, X):
        return self.predictions


class TestLabelsAndNames:
    @pytest.mark.parametrize(
        "make, name",
        [
            (lambda: models.BaseModel(), "BaseModel"),
            (lambda: models.Model(Majority()), "UserModel"),
            (lambda: models.DefaultRandomForestClassifier(), "RandomForest"),
            (lambda: models.DefaultLogisticRegression(), "LogisticRegression"),
            (lambda: models.PrecalculatedModel(pd.DataFrame({"a": [1], "p": [0]}), "p"), "Precalculated"),
        ],
    )
    def test_a_missing_label_is_the_class_name_and_a_version_1_uuid(self, make, name):
        first, second = make(), make()
        assert type(first).NAME == name
        assert LABEL.match(first.model_label).group(1) == name
        assert first.model_label != second.model_label

    def test_a_given_label_is_kept_even_when_empty(self):
        assert models.Model(Majority(), model_label="").model_label == ""
        assert models.DefaultLogisticRegression("mine").model_label == "mine"

    def test_a_python_subclass_names_its_labels_after_its_own_name(self):
        class Tuned(models.Model):
            NAME = "Tuned"

        assert Tuned(Majority()).model_label.startswith("Tuned_")

    def test_the_package_exports_the_five_wrappers_in_order(self):
        assert models.__all__ == [
            "BaseModel",
            "DefaultLogisticRegression",
            "DefaultRandomForestClassifier",
            "Model",
            "PrecalculatedModel",
        ]
        for name in models.__all__:
            assert issubclass(getattr(models, name), models.BaseModel)


class TestStates:
    def test_model_without_estimators_is_refused(self):
        with pytest.raises(ValueError, match="^model_architecture or model_fitted must be provided$"):
            models.Model()

    def test_base_model_takes_named_arguments_only_and_without_architecture_fit_changes_nothing(self, data):
        with pytest.raises(TypeError):
            models.BaseModel(Majority())
        wrapper = models.BaseModel()
        assert wrapper.fit(*data) is wrapper
        assert (wrapper.model_architecture, wrapper.model_fitted, wrapper.isfitted) == (None, None, False)

    def test_a_fitted_model_alone_predicts_and_is_never_trained(self, data):
        fitted = Majority().fit(*data)
        wrapper = models.Model(model_fitted=fitted)
        assert (wrapper.isfitted, wrapper.has_model_fit_run) == (True, False)
        assert wrapper.fit(*data) is wrapper
        assert wrapper.model_fitted is fitted and not wrapper.has_model_fit_run
        np.testing.assert_array_equal(wrapper.predict(data[0][:3]), fitted.predict(data[0][:3]))

    def test_an_architecture_alone_is_unfitted_until_fit(self, data):
        wrapper = models.Model(LogisticRegression())
        with pytest.raises(ValueError, match="^Model not fitted$"):
            wrapper.predict(data[0])
        with pytest.raises(ValueError, match=r"^Fit model before calculating the score\.$"):
            wrapper.score(*data)
        wrapper.fit(*data)
        assert (wrapper.isfitted, wrapper.has_model_fit_run) == (True, True)

    def test_fit_trains_a_clone_and_leaves_the_users_pipeline_untouched(self, data):
        pipeline = make_pipeline(StandardScaler(), LogisticRegression())
        wrapper = models.Model(pipeline, pipeline)
        first = wrapper.fit(*data).model_fitted
        assert first is not pipeline
        assert not hasattr(pipeline[-1], "coef_")
        second = wrapper.fit(data[0][:60], data[1][:60]).model_fitted
        assert second is not first and hasattr(first[-1], "coef_")
        assert wrapper.score(*data) == pytest.approx(second.score(*data))

    def test_an_object_without_get_params_is_deep_copied(self, data):
        majority = Majority()
        wrapper = models.Model(majority).fit(*data)
        assert wrapper.model_fitted is not majority and not hasattr(majority, "label_")

    def test_a_failing_fit_stores_nothing(self, data):
        class Broken:
            def fit(self, X, y):
                raise RuntimeError("cannot train")

        wrapper = models.Model(Broken())
        with pytest.raises(RuntimeError, match="cannot train"):
            wrapper.fit(*data)
        assert (wrapper.model_fitted, wrapper.has_model_fit_run) == (None, False)


    @pytest.mark.parametrize("fitted_on", ["array", "frame"])
    def test_a_frame_reaches_the_estimator_as_it_was_fitted_without_a_warning(self, data, fitted_on, recwarn):
        # The builders turn an array into a frame of x0, x1 ...: an estimator fitted on the array
        # predicts from its values; one fitted on a frame still gets the frame, names and all.
        X, y = data
        frame = pd.DataFrame(X, columns=[f"x{i}" for i in range(X.shape[1])])
        estimator = LogisticRegression().fit(X if fitted_on == "array" else frame, y)
        model = models.Model(model_architecture=estimator, model_fitted=estimator)
        np.testing.assert_array_equal(model.predict(frame), estimator.predict(X if fitted_on == "array" else frame))
        assert [str(w.message) for w in recwarn if "feature names" in str(w.message)] == []
        if fitted_on == "frame":  # the names are still the estimator's to check
            with pytest.raises(ValueError, match="feature names"):
                model.predict(frame.iloc[:, ::-1])


    @pytest.mark.parametrize("nested", [False, True])
    def test_a_text_pipeline_fitted_on_documents_reads_a_frames_one_column_of_texts(self, nested):
        # A dataset holds the documents as a frame of one column; the vectorizer was fitted on
        # the column itself and would read a frame as the list of its column names.
        rng = np.random.default_rng(5)
        words = np.array(["great", "love", "broken", "awful", "parcel", "late"])
        texts = pd.Series([" ".join(rng.choice(words, 5)) for _ in range(120)], name="text")
        labels = texts.str.count("broken|awful|late") > 2
        vectorize = make_pipeline(TfidfVectorizer()) if nested else TfidfVectorizer()
        estimator = make_pipeline(vectorize, LogisticRegression()).fit(texts, labels)
        model = models.Model(model_fitted=estimator)
        np.testing.assert_array_equal(model.predict(texts.to_frame()), estimator.predict(texts))
        assert model.score(texts.to_frame(), labels) == estimator.score(texts, labels)
        # A frame of several columns is the estimator's to refuse or read.
        two = texts.to_frame().assign(other=texts)
        assert len(model.predict(two)) == len(estimator.predict(two)) == 2


class TestSubclassing:
    def test_a_python_subclass_of_base_model_answers_from_its_own_predict(self):
        class Lookup(models.BaseModel):
            NAME = "Lookup"

            def __init__(self, answers):
                self.answers = answers
                super().__init__(model_fitted=self, model_architecture=self)

            def fit(self, X, y):
                return self

            def predict(self, X):
                return np.array([self.answers[row[0]] for row in X])

        wrapper = Lookup({1: "a", 2: "b"})
        assert wrapper.model_label.startswith("Lookup_") and wrapper.isfitted
        assert wrapper.model_fitted is wrapper
        assert wrapper.score([[1], [2], [2]], ["a", "b", "a"]) == pytest.approx(2 / 3)

    def test_a_shallow_copy_of_a_python_subclass_keeps_its_class_and_attributes(self):
        # A refit (the debias pipeline's) fits a copy of the wrapper of any class.
        class Tagged(models.Model):
            def __init__(self, tag, **kwargs):
                self.tag = tag
                super().__init__(**kwargs)

        architecture = LogisticRegression()
        original = Tagged(["first"], model_architecture=architecture, model_label="tagged")
        copied = copy.copy(original)
        assert type(copied) is Tagged and copied is not original
        assert copied.tag is original.tag and copied.model_architecture is architecture
        assert copied.model_label == "tagged" and not copied.has_model_fit_run
        X, y = make_classification(n_samples=60, n_features=4, random_state=0)
        copied.fit(X, y)
        assert copied.isfitted and original.model_fitted is None
        precalculated = models.PrecalculatedModel(pd.DataFrame({"a": [1, 2], "p": [0, 1]}), "p")
        assert copy.copy(precalculated).prediction_label == "p"


class TestScore:
    def test_a_model_without_score_gives_the_share_of_correct_predictions(self):
        wrapper = models.Model(model_fitted=Fixed(np.array([1, 0, 1, 1])))
        assert wrapper.score(np.zeros((4, 1)), pd.Series([1, 0, 0, 1], index=[9, 8, 7, 6])) == 0.75

    def test_text_labels_are_compared_as_numpy_compares_them(self):
        wrapper = models.Model(model_fitted=Fixed(np.array(["yes", "no", "no"])))
        assert wrapper.score([[0], [0], [0]], ["yes", "yes", "no"]) == pytest.approx(2 / 3)

    def test_a_model_with_score_is_asked_for_it(self, data):
        fitted = RandomForestClassifier(n_estimators=5, random_state=0).fit(*data)
        assert models.Model(model_fitted=fitted).score(*data) == fitted.score(*data)

    def test_score_uses_the_subclass_predict(self):
        class Always(models.Model):
            def predict(self, X):
                return np.ones(len(X))

        wrapper = Always(model_fitted=Fixed(None))
        assert wrapper.score(np.zeros((4, 1)), [1, 1, 0, 0]) == 0.5


class TestDefaultEstimators:
    def test_the_random_forest_has_the_fixed_settings_and_ignores_extra_arguments(self):
        wrapper = models.DefaultRandomForestClassifier("forest", n_estimators=7)
        forest = wrapper.model_architecture
        expected = dict(n_estimators=100, min_samples_leaf=3, max_features=0.5, max_depth=30, n_jobs=-1,
                        oob_score=False, random_state=4, criterion="gini", bootstrap=True, min_samples_split=2)
        assert isinstance(forest, RandomForestClassifier)
        assert {k: forest.get_params()[k] for k in expected} == expected
        assert wrapper.model_label == "forest" and wrapper.model_fitted is None

    def test_the_logistic_regression_accepts_only_a_label(self, data):
        wrapper = models.DefaultLogisticRegression()
        assert {k: wrapper.model_architecture.get_params()[k] for k in ("max_iter", "random_state", "C")} == {
            "max_iter": 1000,
            "random_state": 4,
            "C": 1.0,
        }
        with pytest.raises(TypeError):
            models.DefaultLogisticRegression(max_iter=5)
        assert wrapper.fit(*data).score(*data) > 0.8


@pytest.fixture
def stored():
    return pd.DataFrame({"a": [1, 2, 3, 1], "b": ["x", "y", "z", "x"], "pred": [0, 1, 1, 1], "extra": [5, 6, 7, 8]},
                        index=[10, 11, 12, 13])


class TestPrecalculatedModel:
    def test_it_is_its_own_fitted_model_and_fit_changes_nothing(self, stored):
        wrapper = models.PrecalculatedModel(stored, "pred")
        assert wrapper.model_fitted is wrapper and wrapper.model_architecture is wrapper
        assert wrapper.fit(None, None) is wrapper
        assert (wrapper.isfitted, wrapper.has_model_fit_run) == (True, False)
        assert list(wrapper.features.index) == [0, 1, 2, 3] and list(stored.index) == [10, 11, 12, 13]

    def test_the_last_duplicate_wins_and_predictions_follow_the_request_order(self, stored):
        wrapper = models.PrecalculatedModel(stored.drop(columns="extra"), "pred")
        request = pd.DataFrame({"a": [3, 1, 2], "b": ["z", "x", "y"]}, index=[7, 5, 6])
        predictions = wrapper.predict(request)
        pd.testing.assert_series_equal(predictions, pd.Series([1, 1, 1], name="pred"))

    def test_an_array_request_is_matched_by_position_against_the_feature_columns(self, stored):
        wrapper = models.PrecalculatedModel(stored.drop(columns="extra"), "pred")
        assert list(wrapper.predict(np.array([[2, "y"], [1, "x"]], dtype=object))) == [1, 1]

    def test_a_partial_table_joins_on_its_own_columns(self, stored):
        wrapper = models.PrecalculatedModel(stored, "pred")
        assert list(wrapper.predict(pd.DataFrame({"b": ["y", "z"]}))) == [1, 1]

    def test_missing_values_match_missing_values(self):
        wrapper = models.PrecalculatedModel(pd.DataFrame({"a": [1.0, np.nan], "pred": [0, 1]}), "pred")
        assert list(wrapper.predict(pd.DataFrame({"a": [np.nan, 1.0]}))) == [1, 0]

    def test_an_unknown_row_fails_the_whole_call(self, stored):
        wrapper = models.PrecalculatedModel(stored, "pred")
        with pytest.raises(ValueError, match=r"^Attempt to predict for non-precalculated value\(s\)\.$"):
            wrapper.predict(pd.DataFrame({"a": [1, 9], "b": ["x", "x"], "extra": [8, 8]}))

    def test_score_is_the_accuracy_of_the_stored_predictions(self, stored):
        wrapper = models.PrecalculatedModel(stored.drop(columns="extra"), "pred")
        assert wrapper.score(pd.DataFrame({"a": [2, 3], "b": ["y", "z"]}), [1, 0]) == 0.5

    def test_the_self_reference_is_not_a_cycle(self, stored):
        wrapper = models.PrecalculatedModel(stored, "pred")
        ref = weakref.ref(wrapper)
        del wrapper
        assert ref() is None


class TestProtocols:
    def test_protocols_are_structural_and_checked_at_run_time(self):
        assert isinstance(Majority(), model_module.ClassifierProtocol)
        assert not isinstance(Majority(), model_module.ScorerProtocol)
        assert isinstance(LogisticRegression(), model_module.ScorerProtocol)

    def test_an_operation_set_to_none_does_not_count(self):
        class NoScore(LogisticRegression):
            score = None

        assert not isinstance(NoScore(), model_module.ScorerProtocol)

    def test_cycles_through_a_wrapper_are_collected(self):
        wrapper = models.Model(Majority())
        wrapper.model_architecture.owner = wrapper
        ref = weakref.ref(wrapper)
        del wrapper
        gc.collect()
        assert ref() is None
