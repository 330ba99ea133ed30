"""A dataset tree scored by the dataset's own statistics, to compare what a tree asks of a Spark
dataset and of a pandas one: a node scores the mean of `score` among its rows."""

from pellar_navlet.core.algorithms.abstract_dataset_decision_tree import PellarBaseDecisionTree
from pellar_navlet.spark.datasets.base_spark_dataset import BaseSparkDatasetMixin


def literal(value):
    """A split value as the condition language writes it: numbers bare, anything else (a text, a
    date-time) quoted."""
    if isinstance(value, (bool, int, float)):
        return repr(value)
    return "'" + str(value).replace("\\", "\\\\").replace("'", "\\'") + "'"


class MeanTree(PellarBaseDecisionTree):
    """Scores a node by the dataset's mean of `score` among its rows; the candidates it scores are
    recorded in `candidates` (node condition, feature, value as text) when the tree has that list."""

    def calculate_score(self, anode):
        return self.mean_of(anode.x_mask)

    def mean_of(self, condition):
        value = self.x.mean("score", self.dataset_segment, condition)
        return None if value != value else round(float(value), 9)

    def score_split(self, anode, split_value, split_feature, split_symbol):
        if split_value is None:
            return (0, 0), None, (None, None), None
        if isinstance(getattr(self, "candidates", None), list):
            self.candidates.append((anode.x_mask, split_feature, str(split_value)))
        quoted = "`" + split_feature.replace("`", "``") + "`"
        left_text = f"{quoted} {split_symbol} {literal(split_value)}"
        right_text = f"not ({left_text})"
        if anode.x_mask:
            left_text, right_text = f"{anode.x_mask} and {left_text}", f"{anode.x_mask} and {right_text}"
        (left, right), means = self.sides_of(anode.x_dataset, left_text, right_text)
        if left < 1 or right < 1:
            return (left, right), None, (None, None), None
        lhs, rhs = means() if means is not None else (self.mean_of(left_text), self.mean_of(right_text))
        return (left, right), None, (lhs, rhs), max(lhs, rhs)

    def sides_of(self, dataset, left_text, right_text):
        """The rows of both sides, and their means when they came with them (else None). A Spark
        dataset answers all four in one job over the rows its own conditions select; any other
        dataset through its counts."""
        if not isinstance(dataset, BaseSparkDatasetMixin):
            counts = (dataset.filter_count(left_text, self.dataset_segment),
                      dataset.filter_count(right_text, self.dataset_segment))
            return counts, None
        from pyspark.sql import functions as F

        def side(text, tag):
            rows = dataset.get_segment_data("score", self.dataset_segment, text)
            return rows.select(F.lit(tag).alias("side"), F.col("score"))

        on_left = F.col("side") == 0
        # One partition: the aggregate needs no exchange, so it is one job with adaptive execution too.
        row = side(left_text, 0).unionByName(side(right_text, 1)).coalesce(1).agg(
            F.count(F.when(on_left, 1)), F.count(F.when(~on_left, 1)),
            F.avg(F.when(on_left, F.col("score"))), F.avg(F.when(~on_left, F.col("score")))).first()

        def rounded(value):
            return None if value is None or value != value else round(float(value), 9)

        return (row[0], row[1]), lambda: (rounded(row[2]), rounded(row[3]))
