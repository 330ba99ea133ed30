"""The z-score outlier count on Weibull amounts of shape below 1 alone, 500 of shape 0.5 and 3,000
of shape 0.3: on the log scale their largest values lie closer together than the spacings below
them, and the gap there hid a value ten times the largest. Read on their own law's cumulative
hazard the tail is exponential again: the plant is found, and the clean twin flags nothing."""

import pytest
from few_amounts_beside_zeros import counts
from long_weibull_tails import KINDS, twins


@pytest.mark.parametrize("shape, rows", KINDS, ids=[f"shape-{shape}-{rows}-rows" for shape, rows in KINDS])
def test_a_value_ten_times_the_largest_of_a_long_weibull_tail_is_found_and_its_clean_twin_flags_nothing(shape, rows):
    frame = twins(shape, rows, range(4))
    # One column a run, as a column is scanned alone.
    assert {name: counts(frame[[name]])[name] for name in frame} == {name: int(name.split()[-1]) for name in frame}
