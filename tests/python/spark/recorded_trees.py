"""Reference trees grown once, with each side measured alone by the Spark handlers (hundreds of jobs a tree),
and kept in data/alone_trees.json beside what they were grown from: the tests hold the batched trees to the
kept ones. `python make_alone_trees.py` (this folder) grows them again and rewrites the file; a case whose
frames or options no longer match its kept tree fails and says to run it.

A kept tree is stored with the Spark jobs its growth took, so that a reference grown through the batch (a
class meant to score each side alone that does not) is seen: the writer asserts, as the test does, that
those jobs are several times the batched tree's."""

import hashlib
import json
import os

import numpy as np
import pandas as pd
import pytest

from text_columns import with_object_texts

# Set by make_alone_trees.py: the references are grown again, and written, rather than read.
RECORDING = "PELLAR_RECORD_ALONE_TREES"
PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "alone_trees.json")


def _plain(value):
    """`value` as JSON keeps it (tuples as lists, NumPy scalars as Python ones)."""
    if isinstance(value, np.generic):
        return value.item()
    raise TypeError(f"cannot keep a {type(value).__name__} in a recorded tree")


def as_kept(value):
    """`value` as it reads back from the file: what a batched tree is compared in."""
    return json.loads(json.dumps(value, default=_plain))


def inputs_of(frames, **options):
    """A digest of the frames (their columns, types and every cell) and the tree's options, alike on every
    pandas version: texts as object columns, date-times as nanoseconds."""
    digest = hashlib.sha256()
    for frame in frames:
        frame = with_object_texts(frame.copy())
        for name, kind in frame.dtypes.items():
            if pd.api.types.is_datetime64_any_dtype(kind):
                frame[name] = frame[name].dt.as_unit("ns")
        digest.update(repr([(str(name), str(kind)) for name, kind in frame.dtypes.items()]).encode())
        digest.update(pd.util.hash_pandas_object(frame, index=True).to_numpy().tobytes())
    digest.update(json.dumps(options, sort_keys=True, default=str).encode())
    return digest.hexdigest()


def _kept():
    if not os.path.exists(PATH):
        return {}
    with open(PATH, encoding="utf-8") as handle:
        return json.load(handle)


def reference(name, inputs, grow_alone):
    """(tree, jobs) of the reference `name`: read from the file, or, while recording, `grow_alone()`'s
    (result, Spark jobs), written to it."""
    if os.environ.get(RECORDING):
        tree, jobs = grow_alone()
        kept = _kept()
        kept[name] = {"inputs": inputs, "jobs": jobs, "tree": as_kept(tree)}
        with open(PATH, "w", encoding="utf-8") as handle:
            json.dump(dict(sorted(kept.items())), handle, indent=1, default=_plain)
            handle.write("\n")
        return as_kept(tree), jobs
    entry = _kept().get(name)
    if entry is None or entry["inputs"] != inputs:
        pytest.fail(f"the reference tree {name!r} was grown from other frames or options "
                    f"(or never): run python make_alone_trees.py in tests/python/spark")
    return entry["tree"], entry["jobs"]
