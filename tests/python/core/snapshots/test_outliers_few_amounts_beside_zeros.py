"""The z-score outlier count on columns of 500 rows of which 97% are zeros: the fifteen or so
amounts are too few to read a body of their own beside the zeros, and are judged among themselves
on their log scale. Clean columns flag nothing (the zeros made every amount lie beyond the
column's bound), and a value a hundred times the largest amount, on one row or five, is found."""

import pytest
from few_amounts_beside_zeros import CASES, COUNT_SEEDS, count_twins, counts, twins


@pytest.mark.parametrize("case", CASES, ids=[f"{kind}-{seed}" for kind, seed in CASES])
def test_few_amounts_beside_zeros_flag_nothing_clean_and_find_a_value_a_hundred_times_the_largest(case):
    frame = twins([case])
    assert all((frame[name] != 0).sum() < 30 for name in frame)
    # One column a run, as a column is scanned alone.
    assert {name: counts(frame[[name]])[name] for name in frame} == {name: int(name.split()[-1]) for name in frame}


@pytest.mark.parametrize("seed", COUNT_SEEDS)
def test_few_counts_beside_zeros_are_judged_by_their_own_law(seed):
    # The counts' law, read without their largest value, reaches past a clean largest count and not
    # as far as ten times it; read over the zeros and all, it ended at 7 to 9.
    frame = count_twins([seed])
    assert {name: counts(frame[[name]])[name] for name in frame} == {name: int(name.split()[-1]) for name in frame}
