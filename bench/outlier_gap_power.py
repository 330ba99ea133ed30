"""How well any reading of one tail can find a value ten times the largest of n amounts, at a
given level: the most that a rule for the amounts beside a column's zeros can reach.

A value ten times the largest lies ln 10 beyond it on the log scale, whatever the amounts' law.
The largest log gap, in units of the amounts' log spread, is read three ways: the spread from the
logarithms' octiles (what both backends bring back), from their standard deviation with the
largest left out, and the law's own spread (known, for log-normal amounts only). Each reading's
bound is the clean columns' own quantile at the level (`--draws` clean samples of the same law
and size): the bound of the octiles' reading at 1% and the power printed is what a test that knew the law exactly would reach, an upper
bound for a rule that must read the law from the amounts.

    taskset -c 2 .venv/bin/python bench/outlier_gap_power.py --counts 90 300 1500 --draws 2000

--heavy reads heavy tails alone (power laws, Student's t, Weibull of shape below 1) at 500, 3,000
and 5x10^4 values: the share of plants a test that knew the law finds at 1% (on the law's
cumulative hazard every tail's top spacing is exponential of unit spread, so one value ten times
the largest is found where its hazard gap passes ln 100, five rows of it where five times theirs
passes ln 500), and the share the gap on the log scale finds, its spread the mean of the 30 rank-
weighted spacings below the largest and its bound the clean columns' own 1% quantile.

    taskset -c 2 .venv/bin/python bench/outlier_gap_power.py --heavy --counts 500 3000 50000 --draws 1000
"""

import argparse

import numpy as np
from scipy import stats

KINDS = {
    "log-normal, sigma 1.5": (lambda rng, n: rng.lognormal(3.0, 1.5, n), 1.5),
    "log-normal, sigma 1": (lambda rng, n: rng.lognormal(3.0, 1.0, n), 1.0),
    "Weibull, shape 0.7": (lambda rng, n: 10.0 * rng.weibull(0.7, n), None),
    "exponential": (lambda rng, n: rng.exponential(50.0, n), None),
    "gamma, shape 1/2": (lambda rng, n: rng.gamma(0.5, 5.0, n), None),
}
NORMAL_OCTILE_WIDTH = 2.3006987607520158  # twice the normal quantile at 7/8
LEVELS = (0.01, 0.05)


def gaps(values, sigma):
    logs = np.sort(np.log(values))
    octiles = np.quantile(logs, [0.125, 0.875])
    gap = logs[-1] - logs[-2]
    read = [gap / ((octiles[1] - octiles[0]) / NORMAL_OCTILE_WIDTH), gap / logs[:-1].std(ddof=1)]
    return read + ([gap / sigma] if sigma else [np.nan])


# The heavy tails alone and their cumulative hazards (-ln of the survival).
HEAVY = {
    "Pareto, index 1": (lambda rng, n: 10.0 * (1.0 + rng.pareto(1.0, n)), lambda x: np.log(x / 10.0)),
    "Pareto, index 3": (lambda rng, n: 10.0 * (1.0 + rng.pareto(3.0, n)), lambda x: 3.0 * np.log(x / 10.0)),
    "log-logistic, shape 2": (lambda rng, n: 10.0 * np.exp(rng.logistic(0.0, 0.5, n)),
                              lambda x: np.log1p((x / 10.0) ** 2)),
    "log-logistic, shape 4": (lambda rng, n: 10.0 * np.exp(rng.logistic(0.0, 0.25, n)),
                              lambda x: np.log1p((x / 10.0) ** 4)),
    "Student's t, 3 degrees": (lambda rng, n: 10.0 * rng.standard_t(3.0, n), lambda x: -stats.t.logsf(x / 10.0, 3.0)),
    "Student's t, 5 degrees": (lambda rng, n: 10.0 * rng.standard_t(5.0, n), lambda x: -stats.t.logsf(x / 10.0, 5.0)),
    "Weibull, shape 0.5": (lambda rng, n: 10.0 * rng.weibull(0.5, n), lambda x: (x / 10.0) ** 0.5),
    "Weibull, shape 0.3": (lambda rng, n: 10.0 * rng.weibull(0.3, n), lambda x: (x / 10.0) ** 0.3),
}


def log_gap(values, spacings=30):
    logs = np.sort(np.log(values[values > 0]))[::-1]
    below = np.arange(2, spacings + 2) * (logs[1:spacings + 1] - logs[2:spacings + 2])
    return (logs[0] - logs[1]) / below.mean()


def heavy(counts, draws):
    print("| tail | " + " | ".join(f"{count:,} values: law known, one / five; log gap, one" for count in counts) + " |")
    print("|---|" + "---|" * len(counts))
    for k, (kind, (draw, hazard)) in enumerate(HEAVY.items()):
        cells = []
        for count in counts:
            rng = np.random.default_rng([count, k])
            bound = np.quantile([log_gap(draw(rng, count)) for _ in range(draws)], 0.99)
            one = five = by_gap = 0
            for _ in range(draws):
                values = draw(rng, count)
                largest = values.max()
                gap = hazard(10.0 * largest) - hazard(largest)
                one += gap > np.log(100.0)
                five += 5.0 * gap > np.log(500.0)
                values[0] = 10.0 * largest
                by_gap += log_gap(values) > bound
            cells.append(f"{one / draws:.2f} / {five / draws:.2f}; {by_gap / draws:.2f}")
        print(f"| {kind} | " + " | ".join(cells) + " |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--counts", type=int, nargs="+", default=[90, 300, 1500])
    parser.add_argument("--draws", type=int, default=2000)
    parser.add_argument("--heavy", action="store_true")
    args = parser.parse_args()
    if args.heavy:
        heavy(args.counts, args.draws)
        return
    print("| amounts | count | clean bound at 1% (octiles) | "
          + " | ".join(f"found at {level:.0%} (octiles / deviation / law)" for level in LEVELS) + " |")
    print("|---|---|---|" + "---|" * len(LEVELS))
    for count in args.counts:
        for k, (kind, (draw, sigma)) in enumerate(KINDS.items()):
            rng = np.random.default_rng([count, k])
            clean = np.array([gaps(draw(rng, count), sigma) for _ in range(args.draws)])
            planted = []
            for _ in range(args.draws):
                values = draw(rng, count)
                values[0] = 10.0 * values.max()
                planted.append(gaps(values, sigma))
            planted = np.array(planted)
            cells = [f"{np.quantile(clean[:, 0], 1.0 - LEVELS[0]):.2f}"]
            for level in LEVELS:
                bound = np.quantile(clean, 1.0 - level, axis=0)
                found = [f"{np.mean(planted[:, i] > bound[i]):.2f}" if sigma or i < 2 else "-" for i in range(3)]
                cells.append(" / ".join(found))
            print(f"| {kind} | {count} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
