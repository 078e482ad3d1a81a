#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cases of the Kaitai Struct description `tslv gen ksy` writes, one row a schema, streams and what
the description must read of them, checked with Kaitai's own compiler and JavaScript runtime under
node's default stack (tests/ksy/ksy_tree.js), and for each schema also compiled to Python and
byte-compiled, and loaded by PyYAML (libyaml's loader where there is one), which holds YAML's limits
that js-yaml does not (an implicit key of at most 1,024 characters). Exits 77 (skipped) when node or
npm is missing.

    ksy_cases.py TOOL SOURCE_DIR WORK_DIR
"""
import json
import pathlib
import py_compile
import shutil
import subprocess
import sys

import yaml

tool, source, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])

if not shutil.which("node") or not shutil.which("npm"):
    print("skipped: node or npm is not installed (scripts/setup-debian.sh installs nodejs and npm)")
    sys.exit(77)


def entry(type_, values, name=None, schema=None):
    out = {"type": type_, "values": values}
    if name is not None:
        out["name"] = name
    if schema is not None:
        out["schema"] = schema
    return out


def v(name, kind, **more):
    return {"name": name, "kind": kind, **more}


def shortened(id_):
    """An id of more than 64 characters as gen ksy cuts it: 55 of them and a hash (FNV-1a) of all."""
    if len(id_) <= 64:
        return id_
    hash_ = 2166136261
    for c in id_.encode():
        hash_ = ((hash_ ^ c) * 16777619) & 0xFFFFFFFF
    return id_[:55].rstrip("_") + f"_{hash_:08x}"


# A row: (name, schema, [(stream hex, {path: expected})][, the schema file's stem]). A path is dotted
# through the parsed tree (list indexes as numbers); "error" is the class of the error the parse must
# throw, "enum.E.N" the name the compiled enum E gives N, and ABSENT a field the tree must not hold.
ABSENT = object()
CASES = [
    # Seconds are signed: FFFFFFFF is -1, not 4294967295.
    ("time-signed", {"records": [entry(1, [v("t", "time"), v("dt", "dateTime")])]},
     [("40010CFFFFFFFF00258AD1FFFFFFFE", {"records.0.contents.t": -1, "records.0.contents.dt.seconds": -2,
                                           "records.0.contents.dt.day": 2460369})]),
    # A negative count or size fails the parse; one of 0 or more reads on. An optional group that is
    # absent is never counted, and a count from an enclosing level is checked where it is used.
    ("negative-counts", {"records": [
        entry(1, [v("k", "short"), v("g", "group", count="k", values=[v("x", "byte")])]),
        entry(2, [v("k", "signedChar"), v("data", "block", size="k")]),
        entry(3, [v("k", "long"), v("g", "group", count="k", optional=True, values=[v("x", "byte")])]),
        entry(4, [v("n", "signedChar"), v("outer", "group", count=1, values=[
            v("y", "byte"), v("inner", "group", count="n", values=[v("c", "byte")])])])]},
     [("400102FFFF0009", {"error": "ValidationExprError"}),
      ("4001040002070800090009", {"records.0.contents.g.1.x": 8, "records.2.contents": ""}),
      ("400202FFAA", {"error": "ValidationExprError"}),
      ("40020403AABBCC", {"records.0.contents.data": "AABBCC"}),
      ("400304FFFFFFFF", {"records.0.contents.k": -1, "records.0.contents.g": ABSENT}),
      ("400402FF07", {"error": "ValidationExprError"}),
      ("400403010709", {"records.0.contents.outer.0.inner.0.c": 9})]),
    # Names that a target language takes as its own: keywords (Python's class, C++'s and_eq),
    # methods every object has (Java's wait and notifyAll, Ruby's initialize, the runtime's close),
    # in any spelling the compiler makes of them (lowerCamelCase, Nim's underscores ignored).
    ("keywords", {"records": [entry(1, [v(n, "byte") for n in
                                         ("class", "def", "for", "and_eq", "wait", "notifyAll", "initialize", "close",
                                          "self", "is_not", "new", "end")], name="class"),
                              entry(2, [v("in", "group", count=1, values=[v("is", "byte")])], name="for")]},
     [("40010C0102030405060708090A0B0C", {"records.0.contents.v_class": 1, "records.0.contents.v_end": 12,
                                          "records.0.contents.v_notify_all": 6}),
      ("40020107", {"records.0.contents.v_in.0.v_is": 7})]),
    # The record types are an enum named by their entries; the contents switch on the type, and on
    # the schema number (entries of that number first, then the type's entry for any schema).
    ("record-type-enum", {"records": [
        entry(1, [v("a", "byte")], name="document"), entry(291, [v("x", "byte")], name="frame", schema=7),
        entry(291, [v("y", "byte")], name="list", schema=8), entry(291, [v("s", "unsignedShort")], name="general"),
        entry(292, [v("z", "byte")], name="only", schema=3), entry(5, [v("b", "byte")]),
        entry(6, [v("c", "byte")], name="class")]},
     [("40010105", {"enum.record_type.1": "DOCUMENT", "enum.record_type.291": "FRAME_OR_LIST_OR_GENERAL",
                    "enum.record_type.5": "TYPE5", "enum.record_type.6": "V_CLASS",
                    "records.0.header.record_type": 1, "records.0.contents._type": "e_document"}),
      ("61230007010961230008010741230200056124000301086124000501AB404D01AB40050102",
       {"records.0.contents.contents._type": "e_frame", "records.0.contents.contents.x": 9,
        "records.1.contents.contents.y": 7, "records.2.contents.contents.s": 5,
        "records.3.contents.contents.z": 8, "records.4.contents.contents": "AB", "records.5.contents": "AB",
        "records.6.contents.b": 2})]),
    # No entries: no enum and no switch, every record's contents are bytes.
    ("no-entries", {"records": []}, [("4007014100070000", {"records.0.contents": "41", "records.1.contents": "",
                                                          "records.2.header.record_type": 0})]),
    # Many entries compile under node's default stack: 5,000 types, and 3,000 schema numbers of one.
    # A switch of more than 1,000 cases is split in parts (types_LO_to_HI, ..._schemas_LO_to_HI), as
    # CPython's compiler refuses an if/elif chain of a few thousand branches.
    ("many-entries", {"records": [entry(t, [v("b", "byte")], name=f"n{t}") for t in range(5000)] +
                                 [entry(5000, [v("c", "byte")], schema=s) for s in range(3000)] +
                                 [entry(5000, [v("d", "short")])]},
     [("4F9F0109" "6400138809C4010C" "640013880FA0020022",
       {"records.0.contents._type": "types_3000_to_3999", "records.0.contents.contents._type": "e_n3999",
        "records.0.contents.contents.b": 9, "records.1.contents._type": "types_5000_to_5000",
        "records.1.contents.contents._type": "type_5000",
        "records.1.contents.contents.contents._type": "type_5000_schemas_2000_to_2999",
        "records.1.contents.contents.contents.contents.c": 12,
        "records.2.contents.contents.contents.contents.d": 34})]),
    # Long names are cut (a YAML key holds at most 1,024 characters) and stay apart; names that the
    # compiler's CamelCase would make one (doc items, and items in doc) stay apart too.
    ("long-names", {"records": [
        entry(1, [v("x" * 5000, "byte"), v("x" * 5000 + "y", "byte"),
                  v("g" * 3000, "group", count=1, values=[v("h" * 3000, "group", count=1, values=[v("i" * 3000, "byte")])])],
              name="n" * 5000),
        entry(2, [v("b", "byte")], name="n" * 5000 + "2"),
        entry(3, [v("c", "byte")], name="doc items"),
        entry(4, [v("items", "group", count=1, values=[v("a", "byte")]), v("ab", "byte"), v("a_b", "byte")], name="doc")]},
     [("400103010203" "40020104" "40030105" "4004030607" "08",
       {"records.0.contents._type": shortened("e_" + "n" * 5000),
        f"records.0.contents.{shortened('x' * 5000)}": 1, f"records.0.contents.{shortened('x' * 5000 + 'y')}": 2,
        f"records.0.contents.{shortened('g' * 3000)}.0.{shortened('h' * 3000)}.0.{shortened('i' * 3000)}": 3,
        "records.1.contents._type": shortened("e_" + "n" * 5000 + "2"),
        "records.2.contents._type": "e_doc_items", "records.3.contents.items.0._type": "e_doc__items_2",
        "records.3.contents.ab": 7, "records.3.contents.a_b_2": 8})]),
    # Names in docs: characters YAML takes as line breaks or refuses (NEL, C1 controls, U+2028, U+FEFF)
    # are escaped; the text itself is kept.
    ("names-in-docs", {"records": [entry(1, [v("g", "group", count=1, values=[v("b", "byte")])],
                                         name="a\u0085b\u0080c\u2028d\ufeffe\u00e9\"\\\U0001F600")]},
     [("40010109", {"records.0.contents.g.0.b": 9})]),
    # A schema file named as a type of every description (header.schema.json): the description's own
    # id stays apart from the type's, or the compiled module is the header's class.
    ("stem-of-a-type", {"records": [entry(7, [v("b", "byte")], name="label")]},
     [("40070109", {"_type": "header_2", "records.0.contents.b": 9, "records.0.header.record_type": 7})], "header"),
    # Strings as text (UTF-8) beside their bytes: up to the first 0 byte, none for a length-prefixed
    # count of 0 and the empty text for a count of 1 (the format's own reading of those counts).
    ("string-text", {"records": [entry(1, [v("s", "string")])]},
     [("40010441424300", {"records.0.contents.s.text": "ABC", "records.0.contents.s.bytes": "414243"}),
      ("40010441C3A900", {"records.0.contents.s.text": "A\u00e9"}),
      ("40010100", {"records.0.contents.s.text": "", "records.0.contents.s.bytes": ""}),
      ("50010400000000", {"records.0.contents.s.text": None, "records.0.contents.s.bytes": ""}),
      ("5001050000000178", {"records.0.contents.s.text": "", "records.0.contents.s.bytes": "78"}),
      ("50010700000003414243", {"records.0.contents.s.text": "ABC"}),
      ("500109000000054100424300", {"records.0.contents.s.text": "A", "records.0.contents.s.bytes": "4100424300"})]),
]


def at(tree, path):
    node = tree
    for part in path.split("."):
        if isinstance(node, list) and part.isdigit() and int(part) < len(node):
            node = node[int(part)]
        elif isinstance(node, dict) and part in node:
            node = node[part]
        else:
            return ABSENT
    return node


def run(name, schema, streams, stem="case"):
    folder = work / name
    folder.mkdir(parents=True, exist_ok=True)
    schema_path = folder / f"{stem}.schema.json"
    schema_path.write_text(json.dumps(schema))
    ksy = folder / "case.ksy"
    made = subprocess.run([tool, "gen", "ksy", "--schema", str(schema_path), "--out", str(ksy)], capture_output=True, text=True)
    if made.returncode != 0:
        return [f"{name}: gen ksy failed: {made.stderr.strip()}"]
    try:
        yaml.load(ksy.read_text(encoding="utf-8"), Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader))
    except yaml.YAMLError as error:
        return [f"{name}: the description is not YAML: {str(error)[:300]}"]
    python = folder / "case.py"
    parsed = subprocess.run(["node", str(source / "tests/ksy/ksy_tree.js"), str(modules), str(ksy), "--python", str(python),
                             *[hex_ for hex_, _ in streams]], capture_output=True, text=True)
    if parsed.returncode != 0:
        return [f"{name}: the description did not compile: {parsed.stderr.strip()[:1500]}"]
    problems = []
    try:
        py_compile.compile(str(python), cfile=str(folder / "case.pyc"), doraise=True)
    except py_compile.PyCompileError as error:
        problems.append(f"{name}: the Python the compiler made does not compile: {error.msg.strip()[:500]}")
    result = json.loads(parsed.stdout)
    for (hex_, checks), got in zip(streams, result["streams"]):
        for path, want in checks.items():
            if path == "error":
                found = got.get("error", {}).get("name", ABSENT)
            elif path.startswith("enum."):
                _, enum, number = path.split(".")
                found = result["enums"].get(enum, {}).get(number, ABSENT)
            elif "tree" not in got:
                found = f"the parse failed: {got['error']}"
            else:
                found = at(got["tree"], path)
            if found is not want and found != want:
                shown = "absent" if found is ABSENT else json.dumps(found)[:200]
                problems.append(f"{name} {hex_[:40]}: {path} is {shown}, expected {'absent' if want is ABSENT else json.dumps(want)}")
    return problems


work.mkdir(parents=True, exist_ok=True)
modules = work / "node_modules"
if not (modules / "kaitai-struct-compiler").exists():
    for name in ("package.json", "package-lock.json"):
        shutil.copy(source / "tests/ksy" / name, work / name)
    installed = subprocess.run(["npm", "ci", "--prefix", str(work), "--no-audit", "--no-fund"], capture_output=True, text=True)
    if installed.returncode != 0:
        print("npm ci failed:\n" + installed.stderr)
        sys.exit(1)

failures = []
for case in CASES:
    failures += run(*case)
for failure in failures:
    print(failure)
print(f"{len(CASES)} cases: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
