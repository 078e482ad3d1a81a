#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The model as a conformance runner: one answer line per vector (conformance/README.md, "Answers").

    run_model.py --out ANSWERS.jsonl VECTOR_FILE...

A read vector is answered with the model's report, a write vector with the writer's hex or a refusal,
every vector of a file whose schema the model refuses with a refusal (a file that has only
`refused` is answered under its `id`, or its file name without `.json`).
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tslv_model as model  # noqa: E402


def file_id(path, document):
    return document.get("id") or os.path.splitext(os.path.basename(path))[0]


def answer_vector(schema, vector):
    vid = vector["id"]
    if schema is None:
        return {"id": vid, "refused": True}
    if "write" in vector:
        try:
            return {"id": vid, "hex": model.write_records(vector["write"]).hex().upper()}
        except model.WriteRefused:
            return {"id": vid, "refused": True}
    return {"id": vid, "report": model.read_stream(schema, bytes.fromhex(vector["hex"]))}


def answer_file(path):
    """The answers to one vector file, in its order."""
    with open(path, encoding="utf-8") as f:
        document = model.parse_json(f.read())
    try:
        schema = model.load_schema(document["schema"])
    except model.SchemaError:
        schema = None
    if "vectors" not in document:
        return [{"id": file_id(path, document), "refused": True} if schema is None
                else {"id": file_id(path, document), "error": "the model loads this schema"}]
    answers = []
    for vector in document["vectors"]:
        try:
            answers.append(answer_vector(schema, vector))
        except Exception as e:  # one vector the model cannot answer must not hide the others
            answers.append({"id": vector.get("id"), "error": f"{type(e).__name__}: {e}"})
    return answers


def main(argv):
    sys.setrecursionlimit(20000)  # a record nested some thousand deep is read by recursion
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="the answers, one JSON line per vector")
    parser.add_argument("files", nargs="+", metavar="VECTOR_FILE")
    args = parser.parse_args(argv)
    with open(args.out, "w", encoding="utf-8") as out:
        for path in args.files:
            for answer in answer_file(path):
                out.write(json.dumps(answer, separators=(",", ":")) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
