#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds a surface's answers against the vectors' expectations and against its failure list.

    compare.py --surface NAME --failures LIST --answers OUT.jsonl [--vectors PATH...] [-- RUNNER...]

With a RUNNER command, runs `RUNNER... --out OUT.jsonl FILE...` first. PATHs are vector files or folders
of them (*.json, sorted). Exit status 0 when the vectors that fail are exactly those the list names, 1
otherwise (each unexpected failure with the first difference, each listed vector that passes), 2 for
usage or a runner that could not run.
"""

import argparse
import json
import os
import subprocess
import sys


def vector_files(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            for root, _, names in os.walk(path):
                files.extend(os.path.join(root, n) for n in names if n.endswith(".json"))
        else:
            files.append(path)
    return sorted(files)


def file_id(path, document):
    return document.get("id") or os.path.splitext(os.path.basename(path))[0]


def load_vectors(files):
    """Every vector by id: (kind, expectation, canonical)."""
    vectors = {}
    for path in files:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        if "refused" in document:
            entries = [(file_id(path, document), ("refused", None, False))]
        else:
            entries = []
            for vector in document["vectors"]:
                if "write" in vector:
                    expected = True if vector.get("refused") else vector["hex"].upper()
                    entries.append((vector["id"], ("write", expected, False)))
                else:
                    entries.append((vector["id"], ("read", vector["expect"], bool(vector.get("canonical")))))
        for vid, entry in entries:
            if vid in vectors:
                raise SystemExit(f"compare.py: vector id {vid!r} twice ({path})")
            vectors[vid] = entry
    return vectors


def read_list(path):
    """The ids a failure list names, and the keys its `# omits:` line leaves out."""
    listed, omits = set(), set()
    if not os.path.exists(path):
        return listed, omits
    with open(path, encoding="utf-8") as f:
        for line in f:
            text = line.strip()
            if text.startswith("#"):
                if text[1:].strip().startswith("omits:"):
                    omits.update(text[1:].strip()[len("omits:"):].split())
                continue
            text = text.split("#", 1)[0].strip()
            if text:
                listed.add(text)
    return listed, omits


def strip(value, omits):
    if isinstance(value, dict):
        return {k: strip(v, omits) for k, v in value.items() if k not in omits}
    if isinstance(value, list):
        return [strip(v, omits) for v in value]
    return value


def first_difference(expected, got, path="report"):
    """The first place where two JSON values differ, as text; None when they are equal."""
    if isinstance(expected, dict) and isinstance(got, dict):
        for key in list(expected) + [k for k in got if k not in expected]:
            if key not in got:
                return f"{path}.{key}: missing (expected {json.dumps(expected[key])[:200]})"
            if key not in expected:
                return f"{path}.{key}: unexpected {json.dumps(got[key])[:200]}"
            found = first_difference(expected[key], got[key], f"{path}.{key}")
            if found:
                return found
        return None
    if isinstance(expected, list) and isinstance(got, list):
        for i, (e, g) in enumerate(zip(expected, got)):
            found = first_difference(e, g, f"{path}[{i}]")
            if found:
                return found
        if len(expected) != len(got):
            return f"{path}: {len(got)} item(s), expected {len(expected)}"
        return None
    # true and 1 are different answers
    if expected == got and type(expected) is type(got):
        return None
    return f"{path}: {json.dumps(got)[:200]}, expected {json.dumps(expected)[:200]}"


def judge(entry, answer, omits):
    """None when the answer is right, else what is wrong."""
    kind, expected, canonical = entry
    if answer is None:
        return "no answer"
    if "error" in answer:
        return f"error: {answer['error']}"
    if kind == "refused":
        return None if answer.get("refused") is True else "the schema was not refused"
    if answer.get("refused") is True:
        return None if expected is True else "refused"
    if kind == "write":
        if expected is True:
            return f"wrote {answer.get('hex')}, expected a refusal"
        got = str(answer.get("hex", "")).upper()
        return None if got == expected else f"wrote {got}, expected {expected}"
    if "report" not in answer:
        return "no report"
    if canonical and answer.get("roundtrip") is False:
        return "encoding the values read gives other bytes"
    return first_difference(strip(expected, omits), strip(answer["report"], omits))


def main(argv):
    split = argv.index("--") if "--" in argv else len(argv)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--surface", required=True)
    parser.add_argument("--failures", required=True)
    parser.add_argument("--answers", required=True)
    parser.add_argument("--vectors", nargs="+", required=True)
    parser.add_argument("--show", type=int, default=40, help="unexpected results shown at most")
    args = parser.parse_args(argv[:split])
    runner = argv[split + 1:]

    files = vector_files(args.vectors)
    if not files:
        print("compare.py: no vector files", file=sys.stderr)
        return 2
    vectors = load_vectors(files)
    if runner:
        status = subprocess.run(runner + ["--out", args.answers] + files).returncode
        if status == 77:
            print(f"{args.surface}: runner skipped")
            return 77
        if status != 0:
            print(f"compare.py: the runner exited with {status}", file=sys.stderr)
            return 2

    answers = {}
    with open(args.answers, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                answer = json.loads(line)
                answers[answer["id"]] = answer

    listed, omits = read_list(args.failures)
    if "write" in omits:
        # A surface that only reads: its list says so once, not for every write vector.
        vectors = {vid: entry for vid, entry in vectors.items() if entry[0] != "write"}
    failing = {}
    for vid, entry in vectors.items():
        wrong = judge(entry, answers.get(vid), omits)
        if wrong:
            failing[vid] = wrong

    new = sorted(v for v in failing if v not in listed)
    passing = sorted(v for v in listed if v in vectors and v not in failing)
    unknown = sorted(v for v in listed if v not in vectors)
    print(f"{args.surface}: {len(vectors)} vectors, {len(vectors) - len(failing)} pass, "
          f"{len(failing)} fail ({len(failing) - len(new)} listed)")
    for vid in new[: args.show]:
        print(f"  FAIL (not listed) {vid}: {failing[vid]}")
    for vid in passing[: args.show]:
        print(f"  PASS (listed as failing) {vid}")
    for vid in unknown[: args.show]:
        print(f"  listed but no such vector: {vid}")
    if new or passing or unknown:
        print(f"{args.surface}: {len(new)} new failure(s), {len(passing)} listed vector(s) pass, "
              f"{len(unknown)} unknown id(s) in {args.failures}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
