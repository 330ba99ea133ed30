import pytest

from pellar_navlet.engine.interfaces.db import StorageTestLogs


def test_only_a_class_with_both_operations_can_be_instantiated():
    with pytest.raises(TypeError):
        StorageTestLogs()

    class OnlyStore(StorageTestLogs):
        def store(self, test_results):
            pass

    with pytest.raises(TypeError):
        OnlyStore()

    class Memory(StorageTestLogs):
        def __init__(self):
            self.rows = []

        def store(self, test_results):
            self.rows.extend(test_results if isinstance(test_results, list) else [test_results])

        def get(self, *args, **kwargs):
            return list(self.rows)

    memory = Memory()
    memory.store("a")
    memory.store(["a"])
    assert memory.get(1, 2) == ["a", "a"]
    assert StorageTestLogs.store(memory, "b") is None
    assert StorageTestLogs.get(memory, x=1) is None
