"""The bounded least-recently-used cache."""

from collections.abc import MutableMapping

import pytest

from pellar_navlet.core.datasets.utils import Cache


def test_writing_past_the_bound_forgets_the_least_recently_used_key():
    cache = Cache()
    assert cache.maxlen == 32 and isinstance(cache, MutableMapping)
    for key in range(33):
        cache[key] = key
    assert list(cache) == list(range(1, 33))


def test_reads_and_membership_tests_refresh_but_misses_change_nothing():
    cache = Cache(3)
    for key in "abc":
        cache[key] = key
    assert cache["a"] == "a"
    assert list(cache) == ["b", "c", "a"]
    assert "b" in cache
    assert "zz" not in cache
    assert cache.get("zz") is None
    assert list(cache) == ["c", "a", "b"]
    cache["d"] = 4
    assert list(cache) == ["a", "b", "d"]


def test_rewriting_a_present_key_evicts_nothing_and_a_delete_frees_a_place():
    cache = Cache(2, [("a", 1), ("b", 2)])
    cache["a"] = 3
    assert list(cache.items()) == [("b", 2), ("a", 3)]
    del cache["b"]
    cache["c"] = 4
    assert list(cache) == ["a", "c"]


def test_construction_keeps_the_last_pairs_and_refuses_pairs_of_another_size():
    cache = Cache(32, [(i % 35, i) for i in range(40)])
    assert len(cache) == 32
    assert cache[4] == 39
    assert len(Cache(items=[])) == 0
    with pytest.raises(ValueError):
        Cache(2, [(1, 2, 3)])


def test_bounds_of_zero_one_and_below_zero():
    with pytest.raises(KeyError):
        Cache(0)["a"] = 1
    single = Cache(1)
    single["a"], single["b"] = 1, 2
    assert list(single) == ["b"]
    unbounded = Cache(-1)
    for key in range(100):
        unbounded[key] = key
    assert len(unbounded) == 100


def test_misses_and_unhashable_keys_fail_without_changes():
    cache = Cache(1, [("a", 1)])
    with pytest.raises(KeyError):
        cache["b"]
    with pytest.raises(TypeError):
        cache[["list"]] = 1
    assert list(cache) == ["a"]
    with pytest.raises(AttributeError):
        cache.maxlen = 3


def test_derived_operations_go_through_the_primitives():
    cache = Cache(3, [("a", 1), ("b", 2)])
    assert cache.setdefault("c", 3) == 3
    assert cache.pop("a") == 1
    assert cache.popitem() == ("b", 2)
    cache.update({"x": 1, "y": 2})
    cache.clear()
    assert len(cache) == 0


@pytest.mark.parametrize("pairs, updating, making", [
    ("x", "element #0 has length 1; 2 is required", "not enough values to unpack"),  # a text's items are texts
    ([("a", 1), ("b",)], "element #1 has length 1; 2 is required", "not enough values to unpack"),
    ([("a", 1, 2)], "element #0 has length 3; 2 is required", "too many values to unpack"),
])
def test_items_that_are_not_pairs_are_refused_as_a_dictionary_refuses_them(pairs, updating, making):
    # The update is refused as a dict's is, keeping what it stored before the bad item; the
    # cache stays usable. Making a cache from them is refused as unpacking them is.
    expected = {"k": 0}
    with pytest.raises(ValueError, match=updating):
        expected.update(pairs)
    cache = Cache(3, [("k", 0)])
    with pytest.raises(ValueError, match=updating):
        cache.update(pairs)
    assert dict(cache.items()) == expected
    with pytest.raises(ValueError, match=making):
        Cache(3, pairs)


def test_changing_the_order_during_iteration_fails():
    cache = Cache(3, [("a", 1), ("b", 2)])
    with pytest.raises(RuntimeError):
        for key in cache:
            cache["a"]


def test_selection_memos_keep_selections_apart_by_cache_and_refill():
    from pellar_navlet.core.datasets.utils import SelectionMemo

    memo = SelectionMemo(2)
    first, second = memo.new_token(), memo.new_token()
    assert first != second
    memo.put(first, 0, "a > 1", "rows of the first cache")
    assert memo.get(second, 0, "a > 1") is None
    assert memo.get(first, 1, "a > 1") is None  # refilled since
    assert memo.get(first, 0, "a > 1") == "rows of the first cache"
    memo.put(second, 0, "a > 1", "x")
    memo.get(first, 0, "a > 1")
    memo.put(second, 0, "b", "y")
    assert len(memo) == 2 and memo.capacity == 2
    assert memo.get(second, 0, "a > 1") is None
    assert memo.get(first, 0, "a > 1") == "rows of the first cache"
