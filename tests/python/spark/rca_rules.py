"""Reading the rules of a root-cause scan's flagged segments; the accuracy scan's case of noisy labels
read through them."""

import re

from noisy_loans import noisy_loans_on_both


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


def accuracy_reported_beyond_chance_only(spark, project, size, planted):
    """Noisy loans of `size` rows (labels 30% noise everywhere; with `planted`, a region the model was taught
    wrong, northerners over 75): small segments of a model right 70% of the time fall under 0.6 by chance
    alone and are not reported, the taught region is. The pandas tree of the same rows reports the same
    segments, rows and accuracies."""
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    on_pandas, on_spark, model = noisy_loans_on_both(spark, size, 2, planted)
    reported = {kind: accuracy_segments_found(project.snapshots.create(name=f"accuracy {kind}", dataset=data,
                                                                       model=model))
                for kind, data in (("pandas", on_pandas), ("spark", on_spark))}
    assert reported["spark"] == reported["pandas"]
    if planted:
        lower_bounds = age_lower_bounds([rule for rule, _, _ in reported["spark"]])
        assert reported["spark"] and len(lower_bounds) == len(reported["spark"]) and min(lower_bounds) >= 74
        assert all(accuracy < 0.6 for _, _, accuracy in reported["spark"])
    else:
        assert reported["spark"] == []
