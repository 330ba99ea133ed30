"""The z-score outlier count on long tails of amounts alone whose logarithms do not read as a normal
body: 500 Weibull amounts of shape 0.5 and 3,000 of shape 0.3, whose largest values lie closer
together on the log scale than the spacings below them, and 3,000 Pareto amounts of index 3, where
the gap below all the candidates beyond the threshold there, tested over that many, hid the plant.
Read on the Weibull law's cumulative hazard, or by the gap below the few values beyond the tail's
own reach, a value ten times the largest is found, and the clean twin flags nothing."""

import pandas as pd
import pytest
from few_amounts_beside_zeros import counts
from long_tails_alone import KINDS, LOG_LOGISTIC_SEEDS, amounts_alone, twins


@pytest.mark.parametrize("kind, rows, seeds", KINDS, ids=[f"{kind}-{rows}-rows" for kind, rows, _ in KINDS])
def test_a_value_ten_times_the_largest_of_a_long_tail_alone_is_found_and_its_clean_twin_flags_nothing(kind, rows,
                                                                                                     seeds):
    frame = twins(kind, rows, seeds)
    # One column a run, as a column is scanned alone.
    assert {name: counts(frame[[name]])[name] for name in frame} == {name: int(name.split()[-1]) for name in frame}


def test_log_logistic_amounts_flag_nothing_beside_log_normal_amounts_whose_plant_is_found():
    # Their logarithms, a logistic body, once read as a normal one at 500 rows, whose bound the
    # largest value passes by chance; log-normal amounts still are, and their plant passes it.
    frame = pd.DataFrame({f"log-logistic {seed}": amounts_alone("log-logistic 2", 500, seed)
                          for seed in LOG_LOGISTIC_SEEDS})
    frame = frame.join(twins("log-normal 0.8", 500, (0, 1)))
    assert {name: counts(frame[[name]])[name] for name in frame} == {
        **{f"log-logistic {seed}": 0 for seed in LOG_LOGISTIC_SEEDS},
        **{f"log-normal 0.8 {seed} {planted}": planted for seed in (0, 1) for planted in (0, 1)}}
