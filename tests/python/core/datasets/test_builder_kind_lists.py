"""The builders' kind setters against a transcription of their list rules on random label sequences."""

import random

import numpy as np
import pytest

from pellar_navlet.core.datasets import SimpleDatasetBuilder
from pellar_navlet.core.datasets.builders.simple_dataset_builder import DatasetError

KINDS = ["categorical", "continuous", "id", "date"]


def reference(features, lists, kind, names):
    """The kind lists after assigning `names` to `kind`, in plain Python."""
    known, missing = set(features), []
    for name in names:
        if name not in known:
            known.add(name)
            missing.append(name)
    if missing:
        return None
    lists = {k: list(v) for k, v in lists.items()}
    names = list(dict.fromkeys(names)) if kind == "continuous" else list(names)
    lists[kind] = names
    for other in KINDS:
        if other != kind:
            for name in names:
                if name in lists[other]:
                    lists[other].remove(name)
    if kind in ("categorical", "continuous"):
        listed, outside = set(names) | set(lists["id"]) | set(lists["date"]), []
        for feature in features:
            if feature not in listed:
                listed.add(feature)
                outside.append(feature)
        lists["continuous" if kind == "categorical" else "categorical"] = outside
    return lists


def kind_lists(builder):
    return {kind: getattr(builder, f"{kind}_features") for kind in KINDS}


class TestKindLists:
    @pytest.mark.parametrize("seed", range(8))
    def test_random_assignments_follow_the_list_rules_and_keep_the_lists(self, seed):
        rng = random.Random(seed)
        labels = ["a", "b", "c", 1, 2, np.int64(3), "d"]
        features = rng.sample(labels, 6)
        builder = SimpleDatasetBuilder().add_feature_names(features)
        kept = {kind: id(lst) for kind, lst in kind_lists(builder).items()}
        for _ in range(12):
            kind = rng.choice(KINDS)
            names = [rng.choice(labels) for _ in range(rng.randint(0, 4))]
            expected = reference(builder.feature_names, kind_lists(builder), kind, names)
            setter = getattr(builder, f"add_{kind}_features")
            if expected is None:
                with pytest.raises(DatasetError, match="are not in the set$"):
                    setter(names)
                continue
            setter(names)
            assert kind_lists(builder) == expected
            assert {kind: id(lst) for kind, lst in kind_lists(builder).items()} == kept

    def test_the_names_given_are_the_objects_stored(self):
        builder = SimpleDatasetBuilder().add_feature_names([1, 2, "x"])
        given = np.int64(2)
        builder.add_id_features([given])
        assert builder.id_features[0] is given
        assert builder.add_categorical_features(np.array(["x"])).continuous_features == [1]
