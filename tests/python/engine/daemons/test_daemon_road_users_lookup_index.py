"""The editor road over the real channel on a price list that updates were stacked on, keyed by
its index on a line of its own (`lookup = prices.set_index("product")`) and matched to sales of
every product alike, by a join on the sales' column and by a merge of that column to the
lookup's index. The old prices kept beside the new, in a list cut short by as many products,
repeat as many sales as the match loses, so the table it makes has the rows of the sales: the key
the lookup repeats in its index is found on the price list it was made from, traced to the concat
that doubled it and fixed there. The clean twins (one price a product, every sale priced) fail no
recommended test."""

from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

SHAPES = ("a price list updated by a concat, keyed by its index on a line of its own and joined into sales of every "
          "product alike",
          "a price list updated by a concat, keyed by its index on a line of its own and merged to it into sales of "
          "every product alike")

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(SHAPES)
