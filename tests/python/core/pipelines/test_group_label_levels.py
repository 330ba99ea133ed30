"""The segments of a labelling's levels against NumPy: one segment per sorted distinct value,
its mask `values == level` (so a NaN level holds no rows), for the user's labels and for the
levels of categorical features."""

import logging

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.steps import GetGroupLabelStep
from pellar_navlet.core.store import Store
from text_columns import is_text

PARAMS = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                    negative_outcome_label=0)


def store_of(frame, categorical):
    names = list(frame.columns)
    col = {"features_col": names, "cat_col": categorical, "cont_col": [n for n in names if n not in categorical]}
    empty = frame.iloc[:0]
    rows = len(frame)
    dataset = BiasPandasDataset(
        x_train=frame, y_train=pd.Series(np.arange(rows) % 2), protected_train=pd.Series(np.where(np.arange(rows) % 3, "M", "F")),
        x_valid=empty, y_valid=pd.Series([], dtype=int), protected_valid=pd.Series([], dtype=object),
        x_test=empty, y_test=pd.Series([], dtype=int), protected_test=pd.Series([], dtype=object),
        col=col, target_name="y", name="d")
    store = Store()
    store.dataset = dataset
    # No bias parameters: no level is compared with the others, and every level is written
    # (these frames of a few rows have no gap a level could show beyond chance).
    return store


def run(step, store):
    pipeline = Pipeline(steps=[step], store=store)
    pipeline.random_seed = 4
    pipeline.run()
    return [store.segment_masks[label] for label in store.all_segment_labels]


def expected_masks(values):
    values = np.asarray(values)
    return [values == level for level in np.unique(values)]


class TestLevelSegments:
    @pytest.mark.parametrize("labels", [
        [2.0, np.nan, 1.0, 2.0, np.nan, 1.0, 0.5],
        ["b", "a", "c", "a", "b", "b", "a"],
        [3, -1, 3, 7, 7, -1, 0],
        [True, False, False, True, True, False, True],
    ], ids=["floats with NaN", "texts", "integers", "booleans"])
    def test_user_labels(self, labels):
        store = store_of(pd.DataFrame({"x": np.arange(7.0)}), [])
        masks = run(GetGroupLabelStep(cluster_labels=labels, group_def=["unsupervised"]), store)
        expected = expected_masks(labels)
        assert len(masks) == len(expected)
        for mask, want in zip(masks, expected):
            assert mask.dtype == np.bool_ and mask.tolist() == want.tolist()

    def test_feature_levels_of_texts_categories_and_numbers(self):
        frame = pd.DataFrame({
            "colour": pd.Categorical(["red", "blue", "red", "green", "blue", "red"]),
            "word": ["yes", "no", "no", "yes", "maybe", "no"],
            "level": [1.0, np.nan, 2.0, 1.0, np.nan, 3.0],
            "score": np.linspace(0, 1, 6),
        })
        store = store_of(frame, ["colour", "word", "level"])
        masks = run(GetGroupLabelStep(group_def=["feature_level"]), store)
        data = frame.to_numpy()
        expected = [mask for name in ("colour", "word", "level") for mask in expected_masks(data[:, frame.columns.get_loc(name)])]
        assert [mask.tolist() for mask in masks] == [mask.tolist() for mask in expected]
        rules = list(store.segment_business_rules.values())
        assert rules[:3] == ["`colour` == blue", "`colour` == green", "`colour` == red"]
        assert sum(not mask.any() for mask in masks) == 2  # the two NaN levels of `level` hold no rows

    @pytest.mark.parametrize("column, segments", [
        ([f"called on day {i % 7}, row {i}" for i in range(40)], False),  # a free comment
        ([f"C-{i:04d}" for i in range(37)] + ["C-0001", "C-0002", "C-0003"], False),  # an id as text, a few again
        ([f"C-{i % 20:04d}" for i in range(40)], True),  # each value on two rows
        (["yes", "no"] * 19 + ["yse", "maybe"], True),  # a typo on a row of its own
    ], ids=["comment", "id with repeats", "pairs", "words"])
    def test_a_text_of_a_value_per_row_names_no_segments(self, column, segments, caplog):
        # Its levels would be segments of a row each: the word beside it still names its own.
        word = np.where(np.arange(40) % 3, "b", "a").astype(object)
        frame = pd.DataFrame({"text": pd.Series(column, dtype=object), "word": word, "score": np.arange(40.0)})
        with caplog.at_level(logging.WARNING):
            rules = [rule for rule, _ in feature_rules_and_masks(frame, ["text", "word"])]
        assert rules[-2:] == ["`word` == a", "`word` == b"]
        assert len(rules) == 2 + (len(set(column)) if segments else 0)
        assert ("Feature 'text' is not used to segment the rows" in caplog.text) is not segments

    @pytest.mark.parametrize("missing", [None, pd.NA], ids=["None", "pandas NA"])
    def test_missing_text_cells_form_no_level(self, missing):
        # Texts do not order against a missing cell: the levels are the present values, and no
        # level holds a missing cell.
        frame = pd.DataFrame({"word": ["yes", missing, "no", "yes", missing, "maybe"], "score": np.arange(6.0)})
        store = store_of(frame, ["word"])
        masks = run(GetGroupLabelStep(group_def=["feature_level"]), store)
        assert list(store.segment_business_rules.values()) == ["`word` == maybe", "`word` == no", "`word` == yes"]
        assert [mask.tolist() for mask in masks] == [
            [False, False, False, False, False, True],
            [False, False, True, False, False, False],
            [True, False, False, True, False, False],
        ]


def numpy_levels(values):
    values = np.asarray(values)
    return [(str(level), (values == level).tolist()) for level in np.unique(values, return_inverse=True)[0]]


def step_levels(values, store):
    masks = run(GetGroupLabelStep(cluster_labels=values, group_def=["unsupervised"]), store)
    rules = list(store.segment_business_rules.values())
    return [(rule.removeprefix("user_provided segment "), mask.tolist()) for rule, mask in zip(rules, masks)]


class TestLevelsAgainstNumpyOnRandomLabels:
    @pytest.mark.parametrize("seed", range(4))
    @pytest.mark.parametrize("kind", ["int32", "int64", "uint8", "uint64", "float32", "float64", "bool", "texts",
                                      "object texts"])
    def test_labels_written_and_masked_as_numpy_sorts_them(self, kind, seed):
        rng = np.random.default_rng(seed)
        rows = 40
        if kind in ("texts", "object texts"):
            values = rng.choice(["b", "a", "é", "B", "ab", ""], rows)
            values = values.astype(object) if kind == "object texts" else values
        elif kind == "bool":
            values = rng.integers(0, 2, rows).astype(bool)
        elif kind.startswith("float"):
            # Both zero signs make one level that is written as NumPy's sort keeps it.
            zeros = [0.0, -0.0] if seed % 2 else [-0.0]
            values = rng.choice([-1.5, *zeros, 2.25, 1e30, np.nan], rows).astype(kind)
        elif kind == "uint64":
            values = rng.choice(np.array([0, 5, 2**63 + 1, 2**64 - 1], dtype=np.uint64), rows)
        else:
            values = rng.integers(-3, 120 if kind == "uint8" else 4, rows)
            values = np.abs(values).astype(kind) if kind == "uint8" else values.astype(kind)
        store = store_of(pd.DataFrame({"x": np.arange(float(rows))}), [])
        expected = numpy_levels(values)
        if kind.startswith("float"):
            # A NaN level is written as NumPy writes it; its mask holds no row.
            assert [mask for _, mask in expected if not any(mask)] == [[False] * rows] * int(np.isnan(values).any())
        assert step_levels(values, store) == expected

    def test_integers_beyond_double_precision_stay_apart(self):
        big = 2**53 + 1
        values = np.array([big, big - 1, big, -3, big - 1], dtype=np.int64)
        store = store_of(pd.DataFrame({"x": np.arange(5.0)}), [])
        assert step_levels(values, store) == numpy_levels(values)
        assert len(store.segment_masks) == 3

    @pytest.mark.parametrize("values", [
        np.array([2.5, -1.0, 2.5, 10.0, 0.5], dtype=np.float16),
        np.array([1 + 2j, 0j, 1 + 2j, -1j, 3.0], dtype=complex),
        np.array(["2024-01-02", "2023-05-01", "2024-01-02", "2022-12-31", "2023-05-01"], dtype="datetime64[D]"),
        np.array([b"b", b"a", b"b", b"c", b"a"]),
        np.array(["b", 1, "a", "b", 1], dtype=object),
    ], ids=["half floats", "complex", "dates", "bytes", "mixed objects"])
    def test_other_kinds_sort_as_numpy_sorts_them(self, values):
        store = store_of(pd.DataFrame({"x": np.arange(5.0)}), [])
        if is_text(values):
            with pytest.raises(TypeError):
                np.unique(values)
            with pytest.raises(TypeError):
                step_levels(values, store)
            return
        assert step_levels(values, store) == numpy_levels(values)

    @pytest.mark.parametrize("seed", range(3))
    def test_missing_markers_among_texts_form_no_level(self, seed):
        rng = np.random.default_rng(seed)
        values = np.array([None, pd.NA, "b", "a", "é", "ab"], dtype=object)[rng.integers(0, 6, 30)]
        store = store_of(pd.DataFrame({"x": np.arange(30.0)}), [])
        present = np.array([value for value in values if isinstance(value, str)], dtype=object)
        expected = [(level, [value is level or value == level if isinstance(value, str) else False for value in values])
                    for level in np.unique(present)]
        assert step_levels(values, store) == expected

    def test_a_float_nan_among_texts_does_not_sort(self):
        store = store_of(pd.DataFrame({"x": np.arange(4.0)}), [])
        with pytest.raises(TypeError):
            step_levels(np.array(["b", np.nan, None, "a"], dtype=object), store)


class TestLevelsOfObjectsNumpySorts:
    """Labels of Python objects that only NumPy orders: numbers held as objects, with a missing
    cell that does not order against them, or a float NaN that equals no row."""

    @pytest.mark.parametrize("labels", [
        [3, None, 1, 3, None, 2, 1],
        [2.5, pd.NA, 1, 2.5, 1, pd.NA, 0],
    ], ids=["integers with None", "numbers with pandas NA"])
    def test_a_missing_cell_is_no_level(self, labels):
        store = store_of(pd.DataFrame({"x": np.arange(float(len(labels)))}), [])
        values = np.array(labels, dtype=object)
        present = [value for value in labels if value is not None and value is not pd.NA]
        levels = np.unique(np.array(present, dtype=object)) if present else []
        expected = [(str(level), [cell is not None and cell is not pd.NA and cell == level for cell in labels])
                    for level in levels]
        assert step_levels(values, store) == expected

    def test_a_nan_among_objects_holds_no_rows(self):
        labels = np.array([2, np.nan, 1, 2, np.nan, 1.5], dtype=object)
        store = store_of(pd.DataFrame({"x": np.arange(6.0)}), [])
        levels = step_levels(labels, store)
        assert levels == numpy_levels(labels)
        assert sum(not any(mask) for _, mask in levels) == 2


def feature_rules_and_masks(frame, categorical):
    store = store_of(frame, categorical)
    masks = run(GetGroupLabelStep(group_def=["feature_level"]), store)
    return list(zip(store.segment_business_rules.values(), (mask.tolist() for mask in masks)))


def numpy_feature_levels(frame, categorical):
    # Each feature's levels as NumPy sorts the cells of the frame's one array: written as the
    # array writes them, a missing marker (None, pandas' NA) in no level.
    data = frame.to_numpy()
    out = []
    for name in categorical:
        cells = data[:, frame.columns.get_loc(name)]
        marker = [cell is None or cell is pd.NA for cell in cells]
        present = np.array([cell for cell, out_ in zip(cells, marker) if not out_], dtype=cells.dtype)
        for level in np.unique(present):
            mask = [not out_ and bool(cell == level) for cell, out_ in zip(cells, marker)]
            out.append((f"`{name}` == {level}", mask))
    return out


FRAMES = {
    "integers beside floats": (lambda rng, n: pd.DataFrame({
        "a": rng.integers(-2, 3, n), "b": rng.choice([0.5, 1.5, np.nan], n)}), ["a", "b"]),
    "integers only": (lambda rng, n: pd.DataFrame({
        "a": rng.integers(-2, 3, n), "b": rng.integers(0, 2, n).astype(np.int32)}), ["a", "b"]),
    "unsigned only": (lambda rng, n: pd.DataFrame({
        "a": rng.integers(0, 4, n).astype(np.uint8), "b": rng.integers(0, 3, n).astype(np.uint16)}), ["b", "a"]),
    "truth values only": (lambda rng, n: pd.DataFrame({
        "a": rng.integers(0, 2, n).astype(bool), "b": rng.integers(0, 2, n).astype(bool)}), ["a"]),
    "single floats": (lambda rng, n: pd.DataFrame({
        "a": rng.choice([0.25, -1.0, np.nan], n).astype(np.float32), "b": np.zeros(n, dtype=np.float32)}), ["a"]),
    "texts beside numbers": (lambda rng, n: pd.DataFrame({
        "t": rng.choice(["b", "a", "é"], n), "i": rng.integers(0, 3, n), "f": rng.choice([1.0, 2.5], n),
        "g": rng.integers(0, 2, n).astype(bool)}), ["t", "i", "f", "g"]),
    "a float NaN beside texts": (lambda rng, n: pd.DataFrame({
        "t": rng.choice(["b", "a"], n), "f": rng.choice([1.0, np.nan, 2.0], n)}), ["f", "t"]),
    "pandas texts with NA": (lambda rng, n: pd.DataFrame({
        "s": pd.array(rng.choice(["y", "x", None], n), dtype="string"), "i": rng.integers(0, 3, n)}), ["s", "i"]),
    "text objects with None": (lambda rng, n: pd.DataFrame({
        "o": pd.Series(rng.choice(["q", "p", None], n), dtype=object), "f": rng.choice([0.5, 1.5], n)}), ["o"]),
    "single floats beside doubles": (lambda rng, n: pd.DataFrame({
        "a": rng.choice([0.1, -2.5], n).astype(np.float32), "b": rng.choice([0.3, 1.0], n)}), ["a", "b"]),
    "dates beside texts": (lambda rng, n: pd.DataFrame({
        "d": pd.to_datetime(rng.choice(["2024-01-02", "2023-05-01"], n)), "t": rng.choice(["b", "a"], n),
        "i": rng.integers(0, 2, n)}), ["d", "t", "i"]),
    "categories beside floats": (lambda rng, n: pd.DataFrame({
        "c": pd.Categorical(rng.choice(["lo", "hi", "mid"], n)), "f": rng.random(n)}), ["c"]),
}


class TestFeatureLevelsFromTheFrameTable:
    """A categorical feature's levels are read from the frame's table where its column stands
    for the cells of the frame's one array, and sorted by NumPy otherwise: the same segments,
    rules and masks as NumPy's sort of those cells, for frames of every common kind."""

    @pytest.mark.parametrize("seed", range(3))
    @pytest.mark.parametrize("case", list(FRAMES))
    def test_levels_are_numpys_of_the_frame_array(self, case, seed):
        make, categorical = FRAMES[case]
        frame = make(np.random.default_rng(seed), 24)
        assert feature_rules_and_masks(frame, categorical) == numpy_feature_levels(frame, categorical)

    def test_nullable_integers_with_a_missing_cell_are_numpys_objects(self):
        frame = pd.DataFrame({"n": pd.array([2, None, 1, 2, 1, None], dtype="Int64"), "t": list("abcabc")})
        assert feature_rules_and_masks(frame, ["n", "t"]) == numpy_feature_levels(frame, ["n", "t"])
        assert [rule for rule, _ in feature_rules_and_masks(frame, ["n"])] == ["`n` == 1", "`n` == 2"]


class TestClusterFeatures:
    """k-means reads the features as numbers: a text of more than two values has no distance
    between its values (the codes of its sorted values would be an alphabetical order), so it is
    left out with a warning that names it; a text of two values is an indicator."""

    def frame(self, rows=300, seed=0):
        rng = np.random.default_rng(seed)
        income = np.concatenate([rng.normal(20, 2, rows // 2), rng.normal(60, 2, rows - rows // 2)])
        words = np.array(["ash", "beech", "cedar", "elm", "fir", "oak", "pine", "yew"])
        return pd.DataFrame({
            "income": income, "debt": rng.normal(5, 1, rows),
            # A free comment whose first letter runs against the income: its codes would pull
            # the clusters along the alphabet.
            "comment": [f"{words[int(i * 8 // rows)]} {i}" for i in range(rows)],
            "yes": np.where(rng.random(rows) < 0.5, "y", "n"),
        })

    def test_the_clusters_are_scikit_learns_of_the_numbers_and_indicators(self, caplog):
        from sklearn.cluster import KMeans

        frame = self.frame()
        store = store_of(frame, [])
        with caplog.at_level(logging.WARNING):
            masks = run(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]), store)
        numbers = np.column_stack([frame.income, frame.debt, (frame.yes == "y").astype(float)])
        labels = KMeans(n_clusters=3, random_state=4).fit(numbers).labels_
        assert [mask.tolist() for mask in masks] == [mask.tolist() for mask in expected_masks(labels)]
        assert ("k-means clustering of the segments: 'yes' is encoded as codes of its sorted values; 'comment' (its "
                "values are texts, which have no order: encode them as numbers to let it take part) is left out."
                ) in caplog.text

    def test_k_means_of_a_small_table_fits_on_one_thread_and_puts_the_threads_back(self, monkeypatch):
        # Every iteration waits for all of its OpenMP threads: on a shared machine a thread per
        # core made each wait for the busiest core.
        from sklearn.cluster import KMeans
        from threadpoolctl import threadpool_info

        def openmp_threads():
            return sorted({pool["num_threads"] for pool in threadpool_info() if pool["user_api"] == "openmp"})

        before = openmp_threads()
        if not before or max(before) < 2:
            pytest.skip("needs OpenMP with two threads")
        seen = []
        fit = KMeans.fit

        def observed(model, *args, **kwargs):
            seen.append(openmp_threads())
            return fit(model, *args, **kwargs)

        monkeypatch.setattr(KMeans, "fit", observed)
        run(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]), store_of(self.frame(), []))
        assert seen == [[1]]
        assert openmp_threads() == before

    def test_k_means_without_a_feature_to_read_is_refused_unless_one_cluster_is_every_row(self):
        # The leakage scan's one segment needs no feature: it is every row.
        store = store_of(self.frame()[["comment"]], [])
        assert [mask.all() for mask in run(GetGroupLabelStep(nr_groups=1, group_def=["unsupervised"]), store)] == [True]
        store = store_of(self.frame()[["comment"]], [])
        with pytest.raises(ValueError, match="^k-means has no feature to cluster the rows by: every feature is left "
                                             "out"):
            run(GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]), store)


def zip_store(planted, rows=20_000, seed=0):
    """A zip code of 1,000 values of about 20 rows each beside a sex drawn apart from it; planted:
    zip z0007 holds 400 rows more whose unprivileged rows are all refused."""
    rng = np.random.default_rng(seed)
    zips = np.array([f"z{i:04d}" for i in range(1000)], dtype=object)[rng.integers(0, 1000, rows)]
    sex = rng.choice(["M", "F"], rows)
    target = (rng.random(rows) < 0.5).astype(int)
    if planted:
        zips = np.concatenate([zips, np.full(400, "z0007", dtype=object)])
        sex = np.concatenate([sex, np.array(["M", "F"] * 200)])
        target = np.concatenate([target, np.array([1, 0] * 200)])
    frame = pd.DataFrame({"zip": pd.Series(zips, dtype=object), "x": rng.normal(0, 1, len(zips))})
    store = store_of(frame, ["zip"])
    dataset = store.dataset
    store.dataset = BiasPandasDataset(
        x_train=frame, y_train=pd.Series(target), protected_train=pd.Series(sex),
        x_valid=frame.iloc[:0], y_valid=pd.Series([], dtype=int), protected_valid=pd.Series([], dtype=object),
        x_test=frame.iloc[:0], y_test=pd.Series([], dtype=int), protected_test=pd.Series([], dtype=object),
        col=dataset.col, target_name="y", name="d")
    store.bias_params = PARAMS
    return store, zips


class TestLevelsBeyondChance:
    def test_a_zip_code_of_a_thousand_values_without_a_gap_makes_no_segment(self):
        store, _ = zip_store(planted=False)
        pipeline = Pipeline(steps=[GetGroupLabelStep(group_def=["feature_level"])], store=store)
        pipeline.random_seed = 4
        pipeline.run()
        # Every value's 20 rows are the table's mix: none stands alone, and their pool is every
        # row of the feature, no segment of it.
        # The grouping's entries are left empty for the steps after it.
        assert store.all_segment_labels == [] and store.segment_masks == {} and store.segment_business_rules == {}

    def test_a_planted_value_stands_alone_and_the_others_are_pooled_into_one(self):
        store, zips = zip_store(planted=True)
        masks = run(GetGroupLabelStep(group_def=["feature_level"]), store)
        rules = [store.segment_business_rules[label] for label in store.all_segment_labels]
        assert len(masks) == 2
        np.testing.assert_array_equal(masks[0], zips == "z0007")
        np.testing.assert_array_equal(masks[1], zips != "z0007")
        assert rules[0].startswith("`zip` == ") and "z0007" in rules[0]
        assert rules[1] == rules[0].replace(" == ", " != ")
        # scipy's chi-square of the value's four outcome-by-group volumes against the other rows'.
        sex = np.asarray(store.dataset.protected_training)
        target = np.asarray(store.dataset.target_training)
        cells = lambda rows: [np.sum(rows & (sex == s) & (target == t)) for s in "MF" for t in (1, 0)]
        planted = zips == "z0007"
        assert scipy.stats.chi2_contingency([cells(planted), cells(~planted)])[1] < 0.05 / 1000

    def test_a_few_rows_with_a_gap_beyond_chance_keep_their_levels(self):
        # 40 rows: city a's privileged rows all approved and unprivileged all refused, city b the
        # reverse; each city differs from the other beyond chance (scipy below).
        frame = pd.DataFrame({"city": ["a"] * 20 + ["b"] * 20})
        store = store_of(frame, ["city"])
        sex = np.array(["M", "F"] * 20)
        target = np.array([1, 0] * 10 + [0, 1] * 10)
        store.dataset = BiasPandasDataset(
            x_train=frame, y_train=pd.Series(target), protected_train=pd.Series(sex),
            x_valid=frame.iloc[:0], y_valid=pd.Series([], dtype=int), protected_valid=pd.Series([], dtype=object),
            x_test=frame.iloc[:0], y_test=pd.Series([], dtype=int), protected_test=pd.Series([], dtype=object),
            col=store.dataset.col, target_name="y", name="d")
        store.bias_params = PARAMS
        masks = run(GetGroupLabelStep(group_def=["feature_level"]), store)
        assert [m.tolist() for m in masks] == [(frame.city == "a").tolist(), (frame.city == "b").tolist()]
        assert scipy.stats.chi2_contingency([[10, 0, 0, 10], [0, 10, 10, 0]])[1] < 0.05 / 2

    def test_bias_parameters_of_none_compare_nothing_and_keep_every_level(self):
        frame = pd.DataFrame({"city": ["b", "a", "c", "a", "b", "b", "a"]})
        store = store_of(frame, ["city"])
        store.bias_params = None
        masks = run(GetGroupLabelStep(group_def=["feature_level"]), store)
        assert [m.tolist() for m in masks] == [m.tolist() for m in expected_masks(frame.city)]
