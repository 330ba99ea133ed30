"""The z-score outlier count on columns of 3,000 rows of which 90% or 97% are zeros, the zeros the
column's whole body: the amounts beside them are read on their own log scale too, and the gap on
their values holds only where their tail is not a log-normal one or the value lies beyond the bound
there. Clean log-normal amounts flag nothing (their largest lay far beyond the next on its values),
and a value ten times the largest amount is found, of log-normal, exponential, Weibull and gamma
amounts."""

import pytest
from amounts_beside_many_zeros import CASES, twins
from few_amounts_beside_zeros import counts


@pytest.mark.parametrize("case", CASES, ids=[f"{kind}-{zeros}-{seed}" for kind, zeros, seed in CASES])
def test_amounts_beside_many_zeros_flag_nothing_clean_and_find_a_value_ten_times_the_largest(case):
    frame = twins([case])
    assert all((frame[name] != 0).sum() >= 60 for name in frame)
    # One column a run, as a column is scanned alone.
    assert {name: counts(frame[[name]])[name] for name in frame} == {name: int(name.split()[-1]) for name in frame}
