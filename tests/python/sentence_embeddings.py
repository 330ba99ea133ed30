"""Corpora of real sentence embeddings for the embeddings drift tests: items drawn at random from
the sentences of two topics, bank complaints and recipes, whose embeddings by all-MiniLM-L6-v2
(unit length, 384 components) are kept in data/sentence_embeddings.npz, written by
make_sentence_embeddings.py. A corpus is fixed by its size, its share of recipes and its seed."""

import functools
import os

import numpy as np
import pandas as pd

MODEL = "Xenova/all-MiniLM-L6-v2"
BANK = ["My card was charged twice for {x}", "The transfer to {x} has not arrived", "Why was my account {x} frozen",
        "I was billed a fee for {x}", "The ATM kept my card at {x}", "Please refund the charge from {x}"]
FOOD = ["This {x} soup needs more salt", "I baked the {x} bread and it was dense", "Great recipe for {x} pasta",
        "The {x} cake came out dry", "Add garlic to the {x} sauce", "My kids loved the {x} salad"]
WORDS = ["monday", "the shop", "amazon", "london", "lentil", "tomato", "chocolate", "spinach", "my landlord", "paypal"]


def sentences():
    """Every sentence of the two topics, and each one's topic."""
    texts, topics = [], []
    for topic, templates in (("bank", BANK), ("food", FOOD)):
        for template in templates:
            for word in WORDS:
                texts.append(template.format(x=word))
                topics.append(topic)
    return texts, topics


@functools.cache
def _stored():
    with np.load(os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "sentence_embeddings.npz")) as data:
        assert data["sentences"].tolist() == sentences()[0], "the stored sentences are not this module's"
        topics = data["topics"]
        return data["vectors"].astype(np.float64), np.flatnonzero(topics == "bank"), np.flatnonzero(topics == "food")


def corpus(rows, food_share, rng):
    """The embeddings of `rows` items, each a recipe with probability `food_share`, its sentence
    drawn uniformly from its topic's."""
    vectors, bank, food = _stored()
    is_food = rng.random(rows) < food_share
    picked = np.where(is_food, food[rng.integers(len(food), size=rows)], bank[rng.integers(len(bank), size=rows)])
    return vectors[picked]


def frame(vectors):
    """A pandas frame of one column per component and an item identifier column "item_id"."""
    out = pd.DataFrame(vectors, columns=[f"c{i}" for i in range(vectors.shape[1])])
    out["item_id"] = np.arange(len(out))
    return out


def clean_halves(seed, rows=1000, food_share=0.3):
    """Two random halves of one corpus: no drift."""
    pool = corpus(2 * rows, food_share, np.random.default_rng(seed))
    return pool[:rows], pool[rows:]


def topic_mix_moved(seed, rows=1000, before=0.3, after=0.7):
    """A corpus and another whose share of recipes moved: drift of the mean embedding."""
    rng = np.random.default_rng(seed)
    return corpus(rows, before, rng), corpus(rows, after, rng)
