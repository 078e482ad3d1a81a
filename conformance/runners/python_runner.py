#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The conformance runner of the Python package: `python_runner.py --out ANSWERS.jsonl FILE...`.

A read vector is answered with what `tslv.read(bytes, schema)` yields (damage from the
`tslv.FormatError` it raises at the end), and `tslv.write` must give back the stream's bytes from those
dicts, as the package promises for every input; a write vector with the bytes `tslv.write` makes of its
records, or a refusal when it raises `tslv.FormatError`. A schema `tslv.Schema` refuses is answered with
a refusal."""

import argparse
import io
import json
import os
import sys

import tslv

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dump_form  # noqa: E402


def read_vector(schema, vector):
    data = bytes.fromhex(vector["hex"])
    lines, damage = [], None
    try:
        for record in tslv.read(data, schema):
            lines.append(record)
    except tslv.FormatError as error:
        damage = error.offset
    report = dump_form.report_of(lines, damage)
    out = io.BytesIO()
    try:
        tslv.write(lines, out)
    except tslv.FormatError as error:
        return {"id": vector["id"], "error": f"write of what read gave raised: {error}"}
    if out.getvalue() != data:
        return {"id": vector["id"], "error": f"write of what read gave makes {out.getvalue().hex().upper()}"}
    return {"id": vector["id"], "report": report}


def write_vector(vector):
    out = io.BytesIO()
    try:
        tslv.write([dump_form.write_record(r) for r in vector["write"]], out)
    except tslv.FormatError:
        return {"id": vector["id"], "refused": True}
    return {"id": vector["id"], "hex": out.getvalue().hex().upper()}


def answers(path):
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    refused_id = document.get("id") or os.path.splitext(os.path.basename(path))[0]
    try:
        schema = tslv.Schema(document["schema"])
    except (tslv.FormatError, ValueError) as error:
        ids = [refused_id] if "refused" in document else [v["id"] for v in document["vectors"]]
        return [{"id": i, "refused": True, "why": str(error)} for i in ids]
    if "refused" in document:
        return [{"id": refused_id, "error": "schema accepted"}]
    return [write_vector(v) if "write" in v else read_vector(schema, v) for v in document["vectors"]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    with open(args.out, "w", encoding="utf-8") as out:
        for path in args.files:
            for answer in answers(path):
                out.write(json.dumps(answer) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
