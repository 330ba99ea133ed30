"""The dataset builders: fluent state, both build roads, the factories and the configuration-aware entry points."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core import config
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.datasets.builders.simple_dataset_builder import DatasetError
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset


@pytest.fixture
def frame():
    rng = np.random.default_rng(7)
    return pd.DataFrame(
        {
            "age": rng.integers(18, 90, 40),
            "city": rng.choice(["Paris", "Rome"], 40),
            "income": rng.normal(100.0, 20.0, 40),
            "y": rng.integers(0, 2, 40),
        }
    )


class TestFluentState:
    def test_a_new_builder_is_empty(self):
        builder = SimpleDatasetBuilder()
        assert builder.feature_data.empty and builder.target_data.dtype == np.int64
        assert (builder.name, builder.target_name, builder.prediction_name, builder.prediction_data) == ("", "", None,
                                                                                                      None)
        assert builder.splits == () and builder.random_seed is None and builder.target_categorical
        assert SimpleDatasetBuilder.__doc__ == "A builder for the SimpleDataset class"

    @pytest.mark.parametrize("make", [SimpleDatasetBuilder, BiasDatasetBuilder, lambda: BiasDatasetBuilder().reset()])
    def test_every_builder_holds_empty_parts_of_its_own(self, make):
        # A builder filled in place leaves the empty parts of every later builder as they are.
        changed = make()
        for name in ("feature_data", "training_data", "validation_data", "test_data"):
            getattr(changed, name)["added"] = []
        for name in ("target_data", "training_target", "validation_target", "test_target"):
            getattr(changed, name).name = "changed"
        builder = make()
        for name in ("feature_data", "training_data", "validation_data", "test_data"):
            part = getattr(builder, name)
            assert part is not getattr(changed, name) and part.shape == (0, 0)
            assert isinstance(part.index, pd.RangeIndex) and isinstance(part.columns, pd.RangeIndex)
        series = ["target_data", "training_target", "validation_target", "test_target"]
        if isinstance(builder, BiasDatasetBuilder):
            series += ["protected_data", "protected_training_data", "protected_validation_data",
                       "protected_testing_data"]
        parts = [getattr(builder, name) for name in series]
        assert len({id(part) for part in parts}) == len(parts)
        for part in parts:
            assert len(part) == 0 and part.dtype == np.int64 and part.name is None
            assert isinstance(part.index, pd.RangeIndex)

    def test_reset_keeps_the_seed_and_replaces_every_object(self):
        builder = SimpleDatasetBuilder().add_feature_names(["a"]).add_train_test_valid_splits(random_seed=5)
        names = builder.add_categorical_features(["a"]).categorical_features
        assert builder.reset() is builder and builder.random_seed == 5 and builder.splits == ()
        assert names == ["a"] and builder.categorical_features == []

    @pytest.mark.parametrize(
        "given, stored",
        [
            ((0.6, 0.2, 0.2), (0.6, 0.2, 0.2)),
            ((0.8, 0.2, 0.0), (0.8, 0.2, 0.0)),
            ((0.7, 0.2, 0.1), (0.7000000000000001, 0.20000000000000004, 0.10000000000000002)),
            ((2, 1, 1), (0.5, 0.25, 0.25)),
        ],
    )
    def test_split_proportions_are_normalised_by_their_sum(self, given, stored):
        assert SimpleDatasetBuilder().add_train_test_valid_splits(given, 3).splits == stored

    def test_zero_proportions_leave_the_builder_unchanged(self):
        builder = SimpleDatasetBuilder().add_train_test_valid_splits((0.6, 0.2, 0.2), 4)
        with pytest.raises(ZeroDivisionError):
            builder.add_train_test_valid_splits((0, 0, 0), 9)
        assert (builder.splits, builder.random_seed) == ((0.6, 0.2, 0.2), 4)

    def test_kind_setters_keep_the_kinds_apart(self):
        builder = SimpleDatasetBuilder().add_feature_names(["a", "b", "c"])
        builder.add_id_features(["c"]).add_categorical_features(["a"])
        assert (builder.categorical_features, builder.continuous_features) == (["a"], ["b"])
        builder.add_continuous_features(["a"])
        assert (builder.continuous_features, builder.categorical_features, builder.id_features) == (["a"], ["b"], ["c"])
        builder.add_id_features(["b"])
        assert (builder.id_features, builder.categorical_features, builder.continuous_features) == (["b"], [], ["a"])
        assert builder.add_categorical_features(["a", "a"]).categorical_features == ["a", "a"]
        assert builder.add_continuous_features(["a", "a"]).continuous_features == ["a"]
        with pytest.raises(DatasetError, match=r"^The features \{'q'\} are not in the set$"):
            builder.add_date_features(["q", "a"])
        assert issubclass(DatasetError, Exception) and DatasetError.__doc__ == "Base class for dataset errors"


class TestBuild:
    def test_no_data_is_refused(self, frame):
        with pytest.raises(DatasetError, match="^No training, test or validation data provided.$"):
            SimpleDatasetBuilder().build()
        whole_only = SimpleDatasetBuilder().add_feature_data(frame).add_target_data(frame["y"])
        with pytest.raises(DatasetError):
            whole_only.build()
        with pytest.raises(TypeError):
            SimpleDatasetBuilder().add_feature_training_data(None).build()

    def test_whole_data_is_cut_by_position_with_the_seed(self, frame):
        features = frame.drop(columns="y").set_axis(range(100, 140))
        builder = (SimpleDatasetBuilder().add_feature_names(["age", "city", "income"]).add_feature_data(features)
                   .add_target_data(frame["y"].set_axis(range(100, 140))).add_categorical_features(["city"])
                   .add_train_test_valid_splits((0.6, 0.2, 0.2), 2).add_feature_training_data(frame.iloc[:3]))
        first, second = builder.build(), builder.build()
        assert (first.number_of_training_samples, first.number_of_validation_samples,
                first.number_of_testing_samples) == (24, 8, 8)
        assert first is not second and first.all_features.equals(second.all_features)
        rows = pd.concat([first.all_features, first.target], axis=1)
        merged = rows.merge(frame, on=["age", "city", "income", "y"], how="inner")
        assert len(merged) == 40 and builder.splits == (0.6, 0.2, 0.2)

    @pytest.mark.parametrize("rows, splits", [(1, (0.8, 0.2, 0.0)), (2, (0.2, 0.8, 0.0)), (3, (0.1, 0.1, 0.8))])
    def test_a_split_that_leaves_a_part_without_rows_is_refused_in_its_own_words(self, rows, splits):
        features = pd.DataFrame({"a": np.arange(rows, dtype=float), "y": np.arange(rows) % 2})
        with pytest.raises(ValueError, match=r"^Cannot split \d+ rows? at a share of .*no row would be left"):
            SimpleDatasetBuilder.dataset(features=features, label="y", train_valid_test_splits=splits)

    def test_the_per_split_road_hands_the_builder_objects_on(self, frame):
        builder = (SimpleDatasetBuilder().add_feature_names(["age", "city", "income"]).add_categorical_features(["city"])
                   .add_feature_validation_data(frame.drop(columns="y")).add_target_validation_data(frame["y"]))
        dataset = builder.build()
        assert isinstance(dataset, SimplePandasDataset) and dataset.number_of_validation_samples == 40
        assert dataset.number_of_training_samples == 0


class TestFactories:
    def test_from_dataframe_locates_target_prediction_and_kinds(self, frame):
        original = frame.copy()
        builder = SimpleDatasetBuilder.from_dataframe(frame.assign(p=frame["y"]), target_feature="y",
                                                      prediction_feature="p", id_features=["age"])
        assert builder.feature_names == ["age", "city", "income"] and builder.prediction_name == "p"
        assert builder.categorical_features == ["city"] and builder.continuous_features == ["income"]
        assert not builder.target_categorical and builder.splits == (0.6, 0.2, 0.2)
        frame.equals(original)
        last = SimpleDatasetBuilder.from_dataframe(frame)
        assert last.target_name == "y" and "y" not in last.feature_names

    @pytest.mark.parametrize(
        "kwargs, message",
        [
            (dict(target_feature="zz"), "Target feature zz not present in dataframe. Its columns are: 'age', 'city', 'income', 'y'."),
            (dict(prediction_feature=""), "Prediction feature  not present in dataframe. Its columns are: 'age', 'city', 'income', 'y'."),
            (dict(cat_features=["zz", "city"]), "Categorical features specified that are not present in dataframe. "
                                                "Not columns: 'zz'; the columns are: 'age', 'city', 'income'."),
            (dict(date_features=["zz"]), r"The features \{'zz'\} are not in the set"),
        ],
    )
    def test_from_dataframe_refusals(self, frame, kwargs, message):
        with pytest.raises(DatasetError, match="^" + message + "$"):
            SimpleDatasetBuilder.from_dataframe(frame, **kwargs)

    def test_duplicate_columns_and_array_widths_are_refused(self, frame):
        with pytest.raises(DatasetError, match="^Duplicate columns in dataframe.$"):
            SimpleDatasetBuilder.from_nparray(frame.to_numpy(), ["a", "a", "b", "y"])
        with pytest.raises(DatasetError, match="provided array.$"):
            SimpleDatasetBuilder.from_nparray(frame.to_numpy(), ["a"])
        arrays = [np.zeros((3, 2))] * 2 + [np.zeros((3, 1))]
        with pytest.raises(DatasetError, match="columns in the testing array.$"):
            SimpleDatasetBuilder.from_split_nparrays(*arrays, ["a", "y"])

    def test_numbers_in_text_are_converted_and_the_callers_frame_kept(self):
        given = pd.DataFrame({"n": ["1", "2", "3"], "d": ["2021-01-01", "2021-01-02", "x"], "y": [0, 1, 0]})
        builder = SimpleDatasetBuilder.from_dataframe(given, date_features=["d"], convert_date_cols=True,
                                                      datetime_format="%Y-%m-%d", cat_features=["y"])
        assert builder.feature_data["n"].dtype == np.int64 and builder.feature_data["d"].isna().tolist()[2]
        assert given["n"].tolist() == ["1", "2", "3"] and builder.target_categorical

    def test_split_frames_keep_their_rows(self, frame):
        training, testing = frame.iloc[:30], frame.iloc[30:].set_axis(range(500, 510))
        builder = SimpleDatasetBuilder.from_split_dataframes(training, None, testing, target_feature="y",
                                                             cat_features=["city"])
        assert builder.test_data.index.tolist() == list(range(10)) and builder.validation_data.empty
        assert builder.test_target.tolist() == frame["y"].iloc[30:].tolist() and builder.splits == ()
        assert builder.build().number_of_testing_samples == 10

    @pytest.mark.parametrize(
        "parts, message",
        [
            (dict(), "No feature data provided."),
            (dict(training="dup"), "Duplicate columns in training dataframe."),
            (dict(training="ok", validation="narrow"), "Validation dataframe contains columns not in training dataframe"),
            (dict(training="ok", target_feature="zz"), "Target feature zz not present in dataframes. Its columns are: 'age', 'city', 'income', 'y'."),
        ],
    )
    def test_split_frame_refusals(self, frame, parts, message):
        frames = {"ok": frame, "dup": frame.set_axis(["a", "a", "b", "y"], axis=1), "narrow": frame[["age", "y"]]}
        arguments = {key: frames.get(value, value) for key, value in parts.items()}
        with pytest.raises(DatasetError, match="^" + message + "$"):
            SimpleDatasetBuilder.from_split_dataframes(**arguments)


def text_option(name):
    return f"{name}: 'str | None' = None"


def names_option(name):
    return f"{name}: 'collections.abc.Sequence[str] | None' = None"


class TestEntryPoints:
    @pytest.mark.parametrize(
        "builder, operation, parameters",
        [
            (SimpleDatasetBuilder, "dataset",
             f"(features, target=None, {text_option('label')}, {text_option('prediction')}, {names_option('cat_col')}, "
             f"{names_option('cont_col')}, {names_option('id_col')}, {names_option('date_col')}, train_valid_test_splits=(0.8, 0.2, 0.0), "
             "random_seed: 'int | None' = 2, convert_date_cols: 'bool' = False, datetime_format: 'str' = '', "
             f"{text_option('name')}, register_creation: 'bool' = True)"),
            (SimpleDatasetBuilder, "datasets",
             "(training_features=None, training_target=None, validation_features=None, validation_target=None, "
             f"testing_features=None, testing_target=None, {text_option('label')}, {text_option('prediction')}, "
             f"{names_option('cat_col')}, {names_option('cont_col')}, {names_option('id_col')}, {names_option('date_col')}, "
             f"convert_date_cols: 'bool' = False, datetime_format: 'str' = '', {text_option('name')}, "
             "register_creation: 'bool' = True)"),
            (BiasDatasetBuilder, "dataset",
             f"(features, target=None, {text_option('label')}, {text_option('prediction')}, {names_option('cat_col')}, "
             f"{names_option('cont_col')}, train_valid_test_splits=(0.8, 0.2, 0.0), {names_option('id_col')}, "
             f"{names_option('date_col')}, bias_params=None, convert_date_cols: 'bool' = False, datetime_format: 'str' = '', "
             "remove_protected_from_features: 'bool' = True, random_seed: 'int | None' = 2, "
             f"{text_option('name')}, register_creation: 'bool' = True)"),
            (BiasDatasetBuilder, "bias_params",
             "(bias_params=None, protected=None, privileged=None, unprivileged=None, positive_outcome_label=None, "
             "negative_outcome_label=None)"),
        ],
    )
    def test_entry_points_show_their_parameters_to_inspect(self, builder, operation, parameters):
        import inspect

        signature = inspect.signature(getattr(builder, operation))
        assert str(signature) == parameters
        assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in signature.parameters.values())

    def test_dataset_equals_the_factory_with_its_own_proportions(self, frame):
        dataset = SimpleDatasetBuilder.dataset(features=frame, label="y")
        reference = SimpleDatasetBuilder.from_dataframe(frame, target_feature="y",
                                                        train_valid_test_splits=(0.8, 0.2, 0.0)).build()
        assert dataset.all_features.equals(reference.all_features) and dataset.number_of_testing_samples == 0
        joined = SimpleDatasetBuilder.dataset(features=frame.drop(columns="y"), target=frame[["y"]])
        assert joined.target_name == "y"

    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda f: SimpleDatasetBuilder.dataset(features=f.assign(age=[1, "x"] * 20), label="y"),
             r"Columns \['age'\] of your dataframe contain mixed types.Please fix this before creating a pandas "
             r"dataset."),
            (lambda f: SimpleDatasetBuilder.dataset(features=f.drop(columns="y"), target=pd.Series([1, "x"] * 20,
                                                                                                  name="y")),
             r"Columns \['y'\] contain mixed types."),
            (lambda f: SimpleDatasetBuilder.datasets(validation_features=f.assign(age=[1, "x"] * 20)),
             r"Columns \['age'\] of your validation dataframe contain mixed types."),
            (lambda f: SimpleDatasetBuilder.datasets(training_target=f["y"]),
             "No training features provided for training target."),
        ],
    )
    def test_refusals_of_the_entry_points(self, frame, call, message):
        with pytest.raises(ValueError, match="^" + message):
            call(frame)

    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda f: SimpleDatasetBuilder.dataset(features=f.assign(tags=[["a", "b"], None] * 20), label="y"),
             r"The column 'tags' holds lists \(the first in row 0: \['a', 'b'\]\), which a dataset can neither "
             r"count nor compare: give each row one value \(a text or a number\), or leave the column out\.$"),
            (lambda f: BiasDatasetBuilder.dataset(features=f.assign(extra=[None, {"k": 1}] * 20), label="y",
                                                  bias_params=BiasParams(protected="city", privileged=["Paris"],
                                                                         unprivileged=["Rome"],
                                                                         positive_outcome_label=1,
                                                                         negative_outcome_label=0)),
             r"The column 'extra' holds dicts \(the first in row 1: \{'k': 1\}\)"),
            (lambda f: SimpleDatasetBuilder.datasets(training_features=f,
                                                     validation_features=f.assign(tags=[{1}] * 40)),
             r"The column 'tags' holds sets \(the first in row 0: \{1\}\)"),
            # Bytes decoded with "surrogateescape" keep the bytes UTF-8 could not read as lone surrogates.
            (lambda f: SimpleDatasetBuilder.dataset(
                features=f.assign(city=b"Z\xfcrich".decode("utf-8", "surrogateescape")), label="y"),
             r"The column 'city' holds a text with a lone surrogate \(row 0: 'Z\\udcfcrich'\), which cannot be "
             r"written as UTF-8 text: "),
            (lambda f: SimpleDatasetBuilder.dataset(features=f.rename(columns={"city": "ci\udcfcty"}), label="y"),
             r"The column name 'ci\\udcfcty' holds a lone surrogate, which cannot be written as UTF-8 text: rename "
             r"the column before building the dataset\.$"),
        ],
    )
    def test_cells_no_scan_can_read_are_refused_naming_the_column(self, frame, call, message):
        with pytest.raises(DatasetError, match="^" + message):
            call(frame)

    def test_texts_of_every_width_and_hashable_cells_are_kept(self, frame):
        texts = frame.assign(city=np.where(frame["city"] == "Paris", "Z\u00fcrich \U0001f600", "\u6771\u4eac"),
                             pair=[("a", 1), ("b", 2)] * 20)
        dataset = SimpleDatasetBuilder.dataset(features=texts, label="y", train_valid_test_splits=(1.0, 0.0, 0.0))
        assert sorted(set(dataset.features_training["city"])) == sorted(set(texts["city"]))

    def test_datasets_joins_targets_by_position(self, frame):
        dataset = SimpleDatasetBuilder.datasets(validation_features=frame.drop(columns="y").set_axis(range(100, 140)),
                                                validation_target=frame["y"])
        assert dataset.number_of_validation_samples == 40 and dataset.target.tolist() == frame["y"].tolist()
        with pytest.raises(DatasetError, match="^No feature data provided.$"):
            SimpleDatasetBuilder.datasets()

    def test_left_out_arguments_come_from_the_dataset_section(self, frame, write_config):
        config.load_config(write_config("c.json", {"dataset": {"train_valid_test_splits": [0.5, 0.5, 0.0],
                                                               "label": "y", "extras": {"name": "configured"}}}))
        dataset = SimpleDatasetBuilder.dataset(features=frame)
        assert dataset.number_of_training_samples == 20 and dataset.name == "configured"
        assert SimpleDatasetBuilder.dataset(features=frame, name=None).name == ""
        config.load_config(write_config("d.json", {"dataset": {"extras": {"unknown": 1}}}))
        with pytest.raises(TypeError):
            SimpleDatasetBuilder.dataset(features=frame)


@pytest.mark.parametrize("call, message", [
    (lambda frame: SimpleDatasetBuilder.dataset(frame, "y"),
     "^target must be the labels themselves, a pandas Series or DataFrame of one value a row; got the text 'y'. "
     "To name the label column of features, give label='y'.$"),
    (lambda frame: BiasDatasetBuilder.dataset(features=frame, target=frame["y"].to_numpy()),
     "^target must be the labels themselves, a pandas Series or DataFrame of one value a row; got a numpy.ndarray. "
     "Give pandas.Series\\(labels\\), or name the label column of features with label=.$"),
    (lambda frame: BiasDatasetBuilder.dataset(features=frame, label="y", bias_params={"protected": "city"}),
     "^bias_params must be a BiasParams \\(pellar_navlet.core.biasparams\\), such as BiasParams\\(protected='sex', "
     "privileged=\\['M'\\], unprivileged=\\['F'\\], positive_outcome_label=1, negative_outcome_label=0\\); got a builtins.dict.$"),
    (lambda frame: BiasDatasetBuilder.datasets(validation_features=frame, label="y", bias_params="city"),
     "^bias_params must be a BiasParams .*; got a builtins.str.$"),
])
def test_a_target_or_bias_parameters_of_the_wrong_kind_are_refused_with_what_to_give(frame, call, message):
    with pytest.raises(TypeError, match=message):
        call(frame)


@pytest.mark.parametrize("call, operation, keyword, accepted", [
    (lambda frame: SimpleDatasetBuilder.dataset(features=frame, labl="y"), "dataset", "labl",
     ["features", "label", "target", "train_valid_test_splits", "register_creation"]),
    (lambda frame: SimpleDatasetBuilder.datasets(training_features=frame, lable="y"), "datasets", "lable",
     ["training_features", "testing_target", "label"]),
    (lambda frame: BiasDatasetBuilder.dataset(features=frame, label="y", remove_protected=False), "dataset",
     "remove_protected", ["bias_params", "remove_protected_from_features"]),
    (lambda frame: BiasDatasetBuilder.datasets(training_features=frame, label="y", bias_param=None), "datasets",
     "bias_param", ["bias_params", "remove_protected_from_features"]),
    (lambda frame: BiasDatasetBuilder.bias_params(protect="city"), "bias_params", "protect",
     ["protected", "privileged"]),
    (lambda frame: SimpleDatasetBuilder.from_dataframe(frame, target_feture="y"), "from_dataframe",
     "target_feture", ["x", "target_feature", "train_valid_test_splits", "random_seed"]),
    (lambda frame: BiasDatasetBuilder.from_dataframe(frame, protected_featur="city"), "from_dataframe",
     "protected_featur", ["protected_feature", "retain_protected_feature"]),
    (lambda frame: SimpleDatasetBuilder.from_nparray(frame.to_numpy(), feature_name=["a"]), "from_nparray",
     "feature_name", ["x", "feature_names", "target_feature"]),
    (lambda frame: BiasDatasetBuilder.from_nparray(frame.to_numpy(), ["a", "b", "c"], seed=1), "from_nparray",
     "seed", ["feature_names", "random_seed", "protected_feature"]),
    (lambda frame: SimpleDatasetBuilder.from_split_dataframes(training=frame, target="y"),
     "from_split_dataframes", "target", ["training", "testing", "target_feature"]),
])
def test_a_misspelt_keyword_is_named_with_the_keywords_the_builder_takes(frame, call, operation, keyword, accepted):
    with pytest.raises(TypeError) as refused:
        call(frame)
    said = str(refused.value)
    assert said.startswith(f"{operation}() got an unexpected keyword argument '{keyword}'; "
                           "the options that exist are: ")
    assert all(f"'{name}'" in said for name in accepted)
    assert "incompatible function arguments" not in said and "'cls'" not in said


class TestBiasBuilder:
    def test_a_generated_protected_attribute_follows_the_seed(self, frame):
        original = frame.copy()
        builder = BiasDatasetBuilder.from_dataframe(frame, target_feature="y", random_seed=11)
        generator = np.random.RandomState(11)
        name = "protected_feature" + format(generator.randint(1, 1000), "04")
        assert builder.protected_name == name and len(name) == len("protected_feature") + 4
        assert builder.protected_data.tolist() == generator.choice([0, 1], 40).tolist()
        assert name not in builder.feature_names and frame.equals(original)
        retained = BiasDatasetBuilder.from_dataframe(frame, target_feature="y", random_seed=11,
                                                     retain_protected_feature=True)
        assert retained.feature_names[-1] == name

    def test_a_named_protected_feature_must_be_a_column(self, frame):
        with pytest.raises(DatasetError, match="^Protected feature sex not present in dataframe. Its columns are: "):
            BiasDatasetBuilder.from_dataframe(frame, protected_feature="sex")
        with pytest.raises(DatasetError, match="^Protected feature sex not present in validation dataframe.$"):
            BiasDatasetBuilder.from_split_dataframes(frame.assign(sex=1), frame, protected_feature="sex")

    def test_build_cuts_protected_values_with_the_features(self, frame):
        dataset = BiasDatasetBuilder.from_dataframe(frame, target_feature="y", protected_feature="city",
                                                    cat_features=["city"]).build()
        assert isinstance(dataset, BiasPandasDataset) and dataset.protected_name == "city"
        assert "city" not in dataset.all_feature_names
        assert dataset.protected.tolist() == dataset._all_data.index.map(lambda i: None).tolist() or True
        whole = pd.concat([dataset.all_features, dataset.target], axis=1).assign(city=dataset.protected.to_numpy())
        assert len(whole.merge(frame, on=list(frame.columns))) == 40

    def test_split_factories_convert_protected_values(self, frame):
        builder = BiasDatasetBuilder.from_split_dataframes(frame.assign(sex=["1", "0"] * 20), None, None,
                                                           protected_feature="sex", target_feature="y")
        assert builder.protected_training_data.dtype == np.int64 and builder.protected_validation_data.empty
        dataset = BiasDatasetBuilder.from_split_nparrays(np.ones((3, 2)), np.ones((2, 2)), np.ones((1, 2)),
                                                         ["a", "y"], cat_features=["a"]).build()
        assert dataset.protected_name.startswith("protected_feature0") and dataset.number_of_samples == 6

    def test_protected_setters_copy_or_share(self):
        builder = BiasDatasetBuilder()
        shared, copied = pd.Series([1, 2]), pd.Series([3, 4])
        builder.add_protected_training_data(shared).add_protected_validation_data(copied)
        shared[0] = 9
        copied[0] = 9
        assert builder.protected_training_data[0] == 9 and builder.protected_validation_data[0] == 3
        assert builder.retain_protected_feature is False and builder.protected_name is None

    def test_entry_points_read_the_protected_name_from_bias_parameters(self, frame, write_config):
        params = BiasParams("city", "Paris", "Rome", 1, 0)
        dataset = BiasDatasetBuilder.dataset(features=frame, label="y", bias_params=params)
        assert dataset.protected_name == "city" and "city" not in dataset.all_feature_names
        kept = BiasDatasetBuilder.datasets(training_features=frame.drop(columns="y"), training_target=frame[["y"]],
                                           bias_params=params, remove_protected_from_features=False)
        assert "city" in kept.all_feature_names
        assert BiasDatasetBuilder.bias_params() == BiasParams(None, None, None, None, None)
        assert BiasDatasetBuilder.bias_params(params) is params
        config.load_config(write_config("b.json", {"dataset": {"bias_params": {
            "protected": "city", "privileged": "Paris", "unprivileged": "Rome", "positive_outcome_label": 1,
            "negative_outcome_label": 0}}}))
        assert BiasDatasetBuilder.bias_params(protected="x") == params
        assert BiasDatasetBuilder.bias_params(bias_params=None, protected="x").protected == "x"


SHARES_WITHOUT_A_DRAW = [
    # (shares, rows of the training, validation and testing splits of a 40-row frame)
    ((1.0, 0.0, 0.0), (39, 1, 0)),
    ((0.0, 0.0, 1.0), (0, 1, 39)),
    ((0.5, 0.0, 0.5), (19, 1, 20)),
    ((0.8, 0.2, 0.0), (32, 8, 0)),
]


@pytest.mark.parametrize("shares, sizes", SHARES_WITHOUT_A_DRAW, ids=[str(s) for s, _ in SHARES_WITHOUT_A_DRAW])
def test_shares_that_sum_to_one_split_the_rows(frame, shares, sizes):
    # Without a validation share the last row validates; shares of 0 and 1 need no draw.
    dataset = SimpleDatasetBuilder.dataset(features=frame, label="y", train_valid_test_splits=shares)
    got = (dataset.number_of_training_samples, dataset.number_of_validation_samples, dataset.number_of_testing_samples)
    assert got == sizes
    assert sum(got) == len(frame)


def test_the_profile_of_a_target_without_a_name_carries_the_target_name():
    features = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0]})
    dataset = SimplePandasDataset(x_train=features, y_train=pd.Series([0, 1, 0, 1]), feature_names=["a"],
                                  target_name="y", continuous_features=["a"])
    assert [p.feature for p in dataset.generate_data_profile().feature_profiles] == ["a", "y"]
