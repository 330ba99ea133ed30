"""Writes data/sentence_embeddings.npz, the sentence embeddings the embeddings drift tests sample
their corpora from: every sentence of two topics (bank complaints and recipes, six templates of
each filled with ten words) embedded by the sentence model all-MiniLM-L6-v2 (its ONNX export,
Xenova/all-MiniLM-L6-v2 on the Hugging Face hub), mean-pooled over the tokens and scaled to unit
length, 384 components each, stored as float32 beside the sentences and their topics.

Needs onnxruntime, tokenizers and huggingface_hub (none of them a test requirement: the tests
read the file this writes). Run from this folder: python make_sentence_embeddings.py
"""

import os

import numpy as np

from sentence_embeddings import MODEL, sentences

HERE = os.path.dirname(os.path.abspath(__file__))


def embed(texts):
    import onnxruntime
    from huggingface_hub import hf_hub_download
    from tokenizers import Tokenizer

    tokenizer = Tokenizer.from_file(hf_hub_download(MODEL, "tokenizer.json"))
    tokenizer.enable_padding()
    tokenizer.enable_truncation(128)
    session = onnxruntime.InferenceSession(hf_hub_download(MODEL, "onnx/model.onnx"),
                                           providers=["CPUExecutionProvider"])
    inputs = {spec.name for spec in session.get_inputs()}
    out = []
    for start in range(0, len(texts), 64):
        encoded = tokenizer.encode_batch(texts[start:start + 64])
        ids = np.array([e.ids for e in encoded], dtype=np.int64)
        mask = np.array([e.attention_mask for e in encoded], dtype=np.int64)
        feeds = {"input_ids": ids, "attention_mask": mask}
        if "token_type_ids" in inputs:
            feeds["token_type_ids"] = np.zeros_like(ids)
        hidden = session.run(None, feeds)[0].astype(np.float64)
        pooled = (hidden * mask[..., None]).sum(axis=1) / mask.sum(axis=1, keepdims=True)
        out.append(pooled / np.linalg.norm(pooled, axis=1, keepdims=True))
    return np.vstack(out).astype(np.float32)


if __name__ == "__main__":
    texts, topics = sentences()
    np.savez_compressed(os.path.join(HERE, "data", "sentence_embeddings.npz"), sentences=np.array(texts),
                        topics=np.array(topics), vectors=embed(texts), model=np.array(MODEL))
