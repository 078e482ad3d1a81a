#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The conformance runner of the Kaitai description:

    ksy_runner.py --tool TSLV --work DIR [--target javascript|python] --out ANSWERS.jsonl FILE...

For each vector file, `tslv gen ksy` writes the description of its schema, the pinned Kaitai Struct
compiler (npm ci into DIR from this folder's package-lock.json) compiles it, and each read vector's
bytes are parsed by the compiled parser: under node with the kaitai-struct runtime (the surface ksy,
which also compiles the description to Python and byte-compiles that), or, with --target python, by
the Python the 0.10 compiler makes, under Debian's python3-kaitaistruct 0.10 (the surface ksy-python).
The parsed tree is answered in the canonical form of conformance/README.md.

The description checks no mismatches by design (tslv check does): the answers leave `mismatch` and
`rest` out. Where the description stops (a value cut short, a legacy string without a terminator, a
negative count), the answer is the error it threw; a stream that ends inside a header or a record is
answered as that damage, a cut record with its header and no values (the description reads contents
only whole). A schema that `tslv gen ksy` refuses is answered as refused. Write vectors are answered
with an error: the description only reads. Exits 77 (skipped) when node or npm is missing.
"""

import argparse
import concurrent.futures
import json
import os
import py_compile
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ksy_form  # noqa: E402


def same_file(a, b):
    try:
        with open(a, "rb") as x, open(b, "rb") as y:
            return x.read() == y.read()
    except OSError:
        return False


def install(work):
    """npm ci into work, again whenever the lock file changed; the node_modules folder."""
    modules = os.path.abspath(os.path.join(work, "node_modules"))
    lock = os.path.join(HERE, "package-lock.json")
    if not (os.path.isdir(modules) and same_file(lock, os.path.join(work, "package-lock.json"))):
        os.makedirs(work, exist_ok=True)
        for name in ("package.json", "package-lock.json"):
            shutil.copy(os.path.join(HERE, name), os.path.join(work, name))
        done = subprocess.run(["npm", "ci", "--prefix", work, "--no-audit", "--no-fund"], capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit("ksy_runner: npm ci failed:\n" + done.stderr)
    return modules


def file_id(path, document):
    return document.get("id") or os.path.splitext(os.path.basename(path))[0]


def parse_javascript(modules, ksy, streams, folder):
    """The parse results of the streams, and what is wrong with the Python target (None when fine)."""
    python = os.path.join(folder, "described.py")
    job = json.dumps({"ksy": ksy, "streams": streams, "python": python})
    done = subprocess.run(["node", os.path.join(HERE, "ksy_parse.js"), modules], input=job, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("node: " + done.stderr.strip()[-2000:])
    result = json.loads(done.stdout)
    if "compileError" in result:
        raise RuntimeError("the compiler refused the description: " + result["compileError"][:2000])
    try:
        py_compile.compile(python, cfile=python + "c", doraise=True)
        python_fault = None
    except py_compile.PyCompileError as error:
        python_fault = "the Python target does not compile: " + error.msg.strip()[-500:]
    return result["streams"], python_fault


def parse_python(modules, ksy, streams, folder):
    done = subprocess.run(["node", os.path.join(HERE, "ksy_compile.js"), modules, ksy, folder], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("the 0.10 compiler: " + done.stderr.strip()[-2000:])
    job = json.dumps({"ksy": ksy, "module": done.stdout.strip(), "streams": streams})
    ran = subprocess.run([sys.executable, os.path.join(HERE, "ksy_parse_python.py")], input=job, capture_output=True,
                         text=True, cwd=folder)
    if ran.returncode != 0:
        raise RuntimeError("python: " + ran.stderr.strip()[-2000:])
    return json.loads(ran.stdout)["streams"], None


def answer_file(args, modules, path, folder):
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    schema_path = os.path.join(folder, "vectors.schema.json")
    with open(schema_path, "w", encoding="utf-8") as f:
        json.dump(document["schema"], f)
    ksy = os.path.join(folder, "vectors.ksy")
    made = subprocess.run([args.tool, "gen", "ksy", "--schema", schema_path, "--out", ksy], capture_output=True, text=True)
    if "refused" in document:
        answer = {"refused": True} if made.returncode == 1 else {"error": "schema accepted"}
        return [{"id": file_id(path, document), **answer}]
    vectors = document["vectors"]
    if made.returncode != 0:
        return [{"id": v["id"], "refused": True} if made.returncode == 1 else
                {"id": v["id"], "error": f"gen ksy exited {made.returncode}: {made.stderr.strip()}"} for v in vectors]
    reads = [v for v in vectors if "write" not in v]
    parse = parse_python if args.target == "python" else parse_javascript
    try:
        results, fault = parse(modules, ksy, [v["hex"] for v in reads], folder)
        form = ksy_form.Form(document["schema"], ksy)
    except RuntimeError as error:
        results, fault = None, str(error)
    answers = {}
    for i, vector in enumerate(reads):
        if fault:
            answers[vector["id"]] = {"id": vector["id"], "error": fault}
            continue
        try:
            answers[vector["id"]] = {"id": vector["id"], **form.answer(bytes.fromhex(vector["hex"]), results[i])}
        except ksy_form.Unreadable as error:
            answers[vector["id"]] = {"id": vector["id"], "error": str(error)}
    return [answers.get(v["id"]) or {"id": v["id"], "error": "the Kaitai description only reads"} for v in vectors]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True, help="folder for node_modules (in the build tree)")
    parser.add_argument("--target", choices=("javascript", "python"), default="javascript")
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    if not shutil.which("node") or not shutil.which("npm"):
        print("skipped: node or npm is not installed (scripts/setup-debian.sh installs nodejs and npm)")
        return 77
    if args.target == "python":
        try:
            import kaitaistruct  # noqa: F401
        except ImportError:
            print("skipped: kaitaistruct is not importable (scripts/setup-debian.sh installs python3-kaitaistruct)")
            return 77
    modules = install(args.work)
    with tempfile.TemporaryDirectory() as scratch, concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = []
        for n, path in enumerate(args.files):
            folder = os.path.join(scratch, str(n))
            os.mkdir(folder)
            futures.append(pool.submit(answer_file, args, modules, path, folder))
        with open(args.out, "w", encoding="utf-8") as out:
            for future in futures:
                for answer in future.result():
                    out.write(json.dumps(answer) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
