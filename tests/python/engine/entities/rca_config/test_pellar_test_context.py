import pytest

from pellar_navlet.engine.entities import ValidationError
from pellar_navlet.engine.entities.rca_config import PellarDataset, PellarModel, PellarTestContext
from pellar_navlet.engine.entities.rca_config.rca_config import get_datastate
from pellar_navlet.engine.entities.test_config import EntityTest


def definition(parameters, requires_features=False):
    return EntityTest.model_validate({
        "name": "drift", "category": "distribution_differences", "parameters": parameters,
        "number_of_datasets_required": 2, "number_of_models_required": 0, "description": "", "feature_type": [],
        "version": "2.0.0", "active": True, "requires_dataset_features": requires_features,
    })


class TestReferences:
    @pytest.mark.parametrize(
        "column_filter, columns",
        [(None, ["b", "a", "c"]), (["c", "a", "x"], ["a", "c"]), (["a", "a"], ["a"]), ([], [])],
    )
    def test_columns_follow_the_filter_sorted(self, fakes, column_filter, columns):
        state = fakes.DataState(5, ["X", "data"], features=["b", "a", "c"])
        ref = PellarDataset.from_scanned_state(state, column_filter=column_filter)
        assert ref.columns == columns
        assert ref.name == "X,data" and ref.object_id == 5 and ref.state is state and ref.uri is None
        assert ref.base is False and ref.config == {}

    def test_record_text_leaves_the_state_out(self, fakes):
        ref = PellarDataset.from_scanned_state(fakes.DataState(140, ["y_train"], features=["label"]))
        assert str(ref) == "name='y_train' object_id=140 uri=None base=False config={} columns=['label']"

    def test_identity_of_references(self, fakes):
        state = fakes.DataState(5, features=["a", "b"])
        base = PellarDataset.from_scanned_state(state, is_base=True)
        plain = PellarDataset.from_scanned_state(state)
        narrow = PellarDataset.from_scanned_state(state, column_filter=["a"])
        assert base.base is True and base != plain
        assert plain != narrow and hash(plain) == hash(narrow)
        assert plain.name == ""

    def test_model_names(self, fakes):
        assert PellarModel.from_scanned_state(fakes.ModelState(1)).name == "AnonymousModel"
        model = PellarModel.from_scanned_state(fakes.ModelState(2, ["clf"]))
        assert (model.name, model.object_id, model.trained, hash(model)) == ("clf", 2, False, hash(2))

    def test_required_fields(self, fakes):
        with pytest.raises(ValidationError) as caught:
            PellarDataset(name="x", state=fakes.DataState(1))
        assert caught.value.errors == [{"loc": ("base",), "msg": "Field required"}]
        with pytest.raises(ValidationError):
            PellarModel(name="m", state=fakes.ModelState(1))


class TestContexts:
    def test_a_context_of_a_dataset_alone_has_its_own_collections(self, fakes):
        ref = PellarDataset.from_scanned_state(fakes.DataState(1, ["X"]))
        a, b = PellarTestContext(dataset=ref), PellarTestContext(dataset=ref)
        assert a.model is None and a.entrypoint is None and a.child_context is None
        a.parent_contexts.add(b)
        a.base_features.append("f")
        assert b.parent_contexts == set() and b.base_features == []

    def test_equality_and_hash(self, fakes):
        ref = PellarDataset.from_scanned_state(fakes.DataState(1, ["X"]))
        a = PellarTestContext(dataset=ref)
        assert a == PellarTestContext(dataset=ref, base_features=["x"], child_context=PellarTestContext(dataset=ref))
        other = PellarTestContext(dataset=ref, entrypoint="B")
        assert a != other and hash(a) == hash(other)
        parent = PellarTestContext(dataset=PellarDataset.from_scanned_state(fakes.DataState(2, ["P"])))
        linked = PellarTestContext(dataset=ref, parent_contexts={parent})
        assert a != linked and hash(a) == hash(linked)
        assert a != "context"

    def test_a_context_among_its_own_parents_is_refused(self, fakes):
        ref = PellarDataset.from_scanned_state(fakes.DataState(1, ["X"]))
        a, b = PellarTestContext(dataset=ref), PellarTestContext(dataset=ref)
        a.parent_contexts.add(a)
        b.parent_contexts.add(b)
        with pytest.raises(ValueError, match="own parent contexts"):
            a == b

    def test_text_form(self, fakes):
        x_train = PellarDataset.from_scanned_state(fakes.DataState(1, ["X_train"], features=["a"]))
        x_test = PellarDataset.from_scanned_state(fakes.DataState(2, ["X_test"], features=["a"]))
        labels = PellarDataset.from_scanned_state(fakes.DataState(140, ["y_train"], features=["label"]))
        assert str(PellarTestContext(dataset=x_train, comparison_dataset=x_test)) == (
            "Base Dataset = X_train, Base Label Dataset = None, Comparison Dataset = X_test, "
            "Comparison Label Dataset = None, Model = None")
        model = PellarModel.from_scanned_state(fakes.ModelState(9, ["clf"]))
        assert str(PellarTestContext(dataset=x_train, dataset_labels=labels, model=model)) == (
            "Base Dataset = X_train, Base Label Dataset = name='y_train' object_id=140 uri=None base=False "
            "config={} columns=['label'], Comparison Dataset = None, Comparison Label Dataset = None, Model = clf")


class TestFromTest:
    def test_without_features_every_reference_keeps_all_columns(self, pipeline_scan):
        context = PellarTestContext.from_test(
            definition({"dataset": 101, "comparison_dataset": 103, "dataset_label": 102, "model": 105}),
            pipeline_scan)
        assert context.base_features == []
        assert context.dataset.columns == ["age", "income"] and context.dataset_labels.columns == ["label"]
        assert context.comparison_dataset.name == "X_test" and context.model.name == "clf"
        assert context.comparison_dataset_labels is None

    def test_listed_features_go_to_base_and_comparison_only(self, pipeline_scan):
        context = PellarTestContext.from_test(
            definition({"dataset": 101, "comparison_dataset": 103, "dataset_label": 102,
                             "features": ["income", "age"]}, True), pipeline_scan)
        assert context.base_features == ["income", "age"]
        assert context.dataset.columns == ["income", "age"] == context.comparison_dataset.columns
        assert context.dataset_labels.columns == ["label"]

    def test_without_a_features_parameter_the_base_features_are_used(self, pipeline_scan):
        context = PellarTestContext.from_test(definition({"dataset": 100}, True), pipeline_scan)
        assert context.base_features == ["age", "income", "label"] == context.dataset.columns
        assert context.comparison_dataset is None

    @pytest.mark.parametrize("parameters", [{"dataset": 999}, {"model": 105}, {"dataset": 105}])
    def test_a_missing_base_dataset_is_a_validation_error(self, pipeline_scan, parameters):
        with pytest.raises(ValidationError) as caught:
            PellarTestContext.from_test(definition(parameters), pipeline_scan)
        assert caught.value.errors[0]["loc"] == ("dataset",)

    def test_a_model_id_of_zero_or_unknown_means_no_model(self, pipeline_scan):
        for model_id in (0, 12345):
            context = PellarTestContext.from_test(definition({"dataset": 101, "model": model_id}), pipeline_scan)
            assert context.model is None

    def test_get_datastate_without_an_id_asks_nothing(self):
        class Untouchable:
            def get_dataframe_state_by_object_id(self, object_id):
                raise AssertionError("asked")

        assert get_datastate(None, Untouchable()) is None


class TestModelContexts:
    def test_training_data_against_each_validation_pair(self, fakes):
        x, y = fakes.DataState(1, ["X"]), fakes.DataState(2, ["y"])
        validation = [fakes.DataState(i, [f"V{i}"]) for i in (3, 4, 5)]
        labels = [fakes.DataState(i, [f"L{i}"]) for i in (6, 7)]
        contexts = PellarModel.get_test_contexts(fakes.ModelState(9, ["m"], 1, x, y, validation, labels))
        assert [(c.comparison_dataset.name, c.comparison_dataset_labels.name) for c in contexts] == [
            ("V3", "L6"), ("V4", "L7")]
        assert contexts[0].model is contexts[1].model

    def test_without_validation_one_context_and_empty_training_counts_as_missing(self, fakes):
        x, y = fakes.DataState(1, ["X"]), fakes.DataState(2, ["y"])
        (context,) = PellarModel.get_test_contexts(fakes.ModelState(9, ["m"], 1, x, y))
        assert context.comparison_dataset is None and context.dataset_labels.name == "y"
        empty = fakes.DataState(1, ["X"], rows=0)
        assert PellarModel.get_test_contexts(fakes.ModelState(9, ["m"], 1, empty, y)) == []


def test_cycles_through_contexts_are_collected(fakes):
    import gc
    import weakref

    state = fakes.DataState(1, ["X"])
    alive = weakref.ref(state)
    child = PellarTestContext(dataset=PellarDataset.from_scanned_state(state))
    parent = PellarTestContext(dataset=PellarDataset.from_scanned_state(state), child_context=child)
    child.parent_contexts.add(parent)
    del state, child, parent
    gc.collect()
    assert alive() is None


def test_object_ids_may_use_the_whole_address_range(fakes):
    ref = PellarDataset(name="x", object_id=2**64 - 8, state=fakes.DataState(1), base=False)
    assert ref.object_id == 2**64 - 8
    with pytest.raises(ValidationError):
        PellarDataset(name="x", object_id=True, state=fakes.DataState(1), base=False)
