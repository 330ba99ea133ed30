"""Reading the rules of a root-cause scan's flagged segments."""

import re


def segment_rules(segments, issues):
    """The business rule of each issue's segment, in the issues' order."""
    by_name = dict(zip(segments["name"], segments["business_rule"]))
    return [by_name[s] for s in issues["segment"]]


def age_lower_bounds(rules):
    """The lower bounds the rules set on `age` ("30.0 < `age`" or "`age` > 30.0")."""
    return [float(a or b) for r in rules for a, b in re.findall(r"([\d.]+) < `age`|`age` > ([\d.]+)", r)]


def accuracy_segments_found(snapshot):
    """(rule, rows, accuracy) of each segment the accuracy root-cause scan reports under 0.6, its rules
    written alike on every backend (a two-valued `north` read as `== 1` where Spark writes `!= 0`)."""
    segments, issues, _ = snapshot.scan_accuracy_metrics_rca(metric_filter=["accuracy"],
                                                             thresholds={"accuracy": (0.6, 1.0)})
    rows = dict(zip(segments["name"], segments["number_of_samples"]))
    rules = [" ".join(re.sub(r"`north` != 0", "`north` == 1", rule).split())
             for rule in segment_rules(segments, issues)]
    return [(rule, int(rows[name]), round(float(value), 9))
            for rule, name, value in zip(rules, issues["segment"], issues["metric_value"])]
