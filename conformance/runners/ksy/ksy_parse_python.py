#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python half of the ksy-python runner: parses streams with the module the 0.10 Kaitai Struct
compiler made of a .ksy, under python3-kaitaistruct, and prints what ksy_parse.js prints for the
JavaScript target (its header says the shape), from the current folder, where the module is.

    ksy_parse_python.py < JOB.json > RESULT.json     (JOB: {"ksy", "module", "streams"})
"""
import enum
import importlib
import io
import json
import struct
import sys

import yaml
from kaitaistruct import KaitaiStream, KaitaiStruct


def class_name(id_):
    return "".join(part[:1].upper() + part[1:] for part in id_.split("_") if part)


class Trees:
    def __init__(self, ksy):
        self.types = {class_name(name): (name, type_) for name, type_ in ksy.get("types", {}).items()}
        self.types[class_name(ksy["meta"]["id"])] = (ksy["meta"]["id"], ksy)

    def tree(self, v):
        if v is None:
            return None
        if isinstance(v, (bytes, bytearray)):
            return bytes(v).hex().upper()
        if isinstance(v, list):
            return [self.tree(x) for x in v]
        if isinstance(v, bool) or isinstance(v, str):
            return v
        if isinstance(v, enum.Enum):
            return v.value
        if isinstance(v, int):
            return v
        if isinstance(v, float):
            return {"_f8": struct.pack(">d", v).hex().upper()}
        if not isinstance(v, KaitaiStruct):
            raise TypeError(f"an object of no known kind: {type(v).__name__}")
        name, type_ = self.types[type(v).__name__]
        out = {"_type": name}
        for field in type_.get("seq", []):
            if field["id"] in vars(v):
                out[field["id"]] = self.tree(getattr(v, field["id"]))
        for id_, instance in (type_.get("instances") or {}).items():
            if "value" in instance:
                try:
                    out[id_] = self.tree(getattr(v, id_))
                except Exception as error:  # a text that is not UTF-8, decoded when asked for
                    out[id_] = {"_raised": f"{type(error).__name__}: {error}"}
        return out


def error_of(error):
    return f"{type(error).__name__}: {error}"


def parse(trees, main, data):
    try:
        return {"tree": trees.tree(main(KaitaiStream(io.BytesIO(data))))}
    except Exception as whole:
        stream = KaitaiStream(io.BytesIO(data))
        records = []
        while True:
            offset = stream.pos()
            try:
                records.append(trees.tree(main.Record(stream, None, None)))
            except Exception as error:
                header = None
                try:
                    at = KaitaiStream(io.BytesIO(data))
                    at.seek(offset)
                    header = trees.tree(main.Header(at, None, None))
                except Exception:
                    pass  # too few bytes for a header
                return {"records": records, "failed": {"offset": offset, "error": error_of(error), "header": header}}
            if stream.is_eof():
                return {"records": records, "failed": {"offset": stream.pos(), "error": error_of(whole), "header": None}}


def main():
    job = json.load(sys.stdin)
    with open(job["ksy"], encoding="utf-8") as f:
        ksy = yaml.load(f, Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader))
    sys.path.insert(0, ".")
    module = importlib.import_module(job["module"])
    parser = getattr(module, class_name(ksy["meta"]["id"]))
    trees = Trees(ksy)
    json.dump({"streams": [parse(trees, parser, bytes.fromhex(text)) for text in job["streams"]]}, sys.stdout)


if __name__ == "__main__":
    main()
