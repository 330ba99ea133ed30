"""The z-score outlier count on long tails of amounts alone whose logarithms do not read as a normal
body: 500 Weibull amounts of shape 0.5 and 3,000 of shape 0.3, whose largest values lie closer
together on the log scale than the spacings below them, and 3,000 Pareto amounts of index 3, where
the gap below all the candidates beyond the threshold there, tested over that many, hid the plant.
Read on the Weibull law's cumulative hazard, or by the gap below the few values beyond the tail's
own reach, a value ten times the largest is found, and the clean twin flags nothing."""

import pytest
from few_amounts_beside_zeros import counts
from long_tails_alone import KINDS, twins


@pytest.mark.parametrize("kind, rows, seeds", KINDS, ids=[f"{kind}-{rows}-rows" for kind, rows, _ in KINDS])
def test_a_value_ten_times_the_largest_of_a_long_tail_alone_is_found_and_its_clean_twin_flags_nothing(kind, rows,
                                                                                                     seeds):
    frame = twins(kind, rows, seeds)
    # One column a run, as a column is scanned alone.
    assert {name: counts(frame[[name]])[name] for name in frame} == {name: int(name.split()[-1]) for name in frame}
