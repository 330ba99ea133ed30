"""The pipeline store: attribute-style entries, parent chains, the pipeline alias and pickling."""

import gc
import pickle
import weakref

import pytest

from pellar_navlet.core.store import NO_PICKLE_ITEMS, Store


class Pipeline:
    def __init__(self, name):
        self.name = name


def test_a_new_store_misses_every_entry():
    store = Store()
    with pytest.raises(AttributeError, match="^model$"):
        store.model
    assert store.get("model") is None
    assert store.get("model", 3) == 3


def test_a_child_reads_through_its_parent_and_writes_apart():
    parent = Store()
    parent.metrics = {"a": 1}
    child = Store(parent)
    assert child.metrics is parent.metrics
    child.metrics = {"b": 2}
    assert child.metrics == {"b": 2}
    assert parent.metrics == {"a": 1}


def test_set_default_writes_only_where_no_ancestor_holds_the_name():
    parent = Store()
    parent.tags = ["p"]
    child = Store(parent)
    child.set_default("tags", [])
    child.tags.append("c")
    assert parent.tags == ["p", "c"]
    assert "tags" not in child._db
    child.set_default("thresholds", [1])
    child.set_default("thresholds", [2])
    assert child.thresholds == [1]


def test_the_store_answers_to_the_lower_cased_name_of_its_pipeline():
    store = Store()
    store.set_pipeline(Pipeline("DataPipeline0042"))
    assert store.datapipeline0042 is store
    assert store.get("datapipeline0042") is store
    with pytest.raises(AttributeError):
        store.DataPipeline0042
    store.datapipeline0042 = 5
    assert store.datapipeline0042 is store
    child = Store(store)
    assert child.datapipeline0042 is store
    store.set_pipeline(Pipeline("Other"))
    assert store._pipeline_name == "other"


def test_entries_named_like_members_are_stored_but_members_are_read():
    store = Store()
    store.get = 1
    assert callable(store.get)
    assert store._db["get"] == 1
    del store.get
    assert "get" not in store._db


def test_removing_an_entry_only_a_parent_holds_fails_and_keeps_it():
    parent = Store()
    parent.dataset = "d"
    child = Store(parent)
    with pytest.raises(AttributeError, match="^dataset$"):
        del child.dataset
    assert parent.dataset == "d"


def test_pickling_leaves_out_models_datasets_and_repaired_datasets_at_every_level():
    assert NO_PICKLE_ITEMS == {"model", "dataset", "repaired_datasets"}
    parent = Store()
    parent.model, parent.dataset, parent.metrics = "m", "d", [1]
    child = Store(parent)
    child.repaired_datasets, child.thresholds = ["r"], [0.5]
    child.set_pipeline(Pipeline("Child"))
    restored = pickle.loads(pickle.dumps(child, protocol=4))
    assert restored._db == {"thresholds": [0.5]}
    assert restored.child is restored
    assert restored.metrics == [1]
    for name in ("model", "dataset", "repaired_datasets"):
        assert restored.get(name) is None
        assert restored._parent_store.get(name) is None
    assert list(child.__getstate__()) == ["_db", "_pipeline_name", "_parent_store"]


def test_cycles_through_a_store_are_collected():
    class Marker:
        pass

    store = Store()
    store.me = store
    store.marker = Marker()
    reference = weakref.ref(store.marker)
    del store
    gc.collect()
    assert reference() is None
