"""The z-score outlier count on columns of 3,000 rows of which 90% or 97% are zeros, some 300 or 90
amounts beside them: the amounts are judged by their own law (log-normal or Weibull, read from
their logarithms' octiles). A clean log-normal tail's largest amount, which lay three or four times
the next and was flagged, is no outlier under that law; a value ten times the largest amount is."""

import pytest
from amounts_beside_many_zeros import twins
from few_amounts_beside_zeros import counts


# (kind, share of zeros, seed): the clean log-normal columns each flagged their largest amount; the
# others are controls whose clean twin was never flagged.
CASES = [("log-normal, sigma 1.5", 0.9, 28), ("log-normal, sigma 1.5", 0.9, 34), ("log-normal, sigma 1.5", 0.97, 7),
         ("log-normal, sigma 1.5", 0.97, 15), ("log-normal, sigma 1.5", 0.97, 21), ("log-normal, sigma 1", 0.97, 15),
         ("exponential", 0.97, 0), ("Weibull, shape 0.7", 0.9, 0), ("gamma, shape 1/2", 0.97, 0)]


@pytest.mark.parametrize("case", CASES, ids=[f"{kind}-{int(zeros * 100)}%-{seed}" for kind, zeros, seed in CASES])
def test_amounts_beside_many_zeros_flag_nothing_clean_and_find_a_value_ten_times_the_largest(case):
    frame = twins([case])
    assert all((frame[name] != 0).sum() >= 60 for name in frame)
    # One column a run, as a column is scanned alone.
    assert {name: counts(frame[[name]])[name] for name in frame} == {name: int(name.split()[-1]) for name in frame}
