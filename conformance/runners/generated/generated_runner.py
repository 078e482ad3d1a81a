#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The conformance runner of generated C++:
`generated_runner.py --tool TSLV --compiler CXX --include DIR... [--library DIR] [--flag=F...] [--windows]
[--launcher CMD] [--work DIR] --out ANSWERS.jsonl FILE...`

For each vector file, `tslv gen cpp` writes the header of its schema, and CXX compiles driver.cpp
against it (C++17, -Wall -Wextra -Werror, one program per schema file); a schema the tool refuses is
answered with a refusal for each of its vectors, and a header that does not compile with an error.
The program answers each read vector (driver.cpp says how): the native decode of each record into
AnyRecord, its values through forEachValue, a failed decode as the error it reports, and for
`canonical: true` vectors `"roundtrip": false` when encode gives other bytes. A string's text is
what a reader takes from its bytes: UTF-8 up to the first illegal sequence, lone surrogates as
themselves. With --library, the same driver reads and writes through the object (load and save on
the serializer that libtslv in DIR makes) instead of the native codec. Write vectors are not answered by this surface (an error each): the driver builds no
struct from values given as JSON.

For another platform (generated-wine): --flag adds a compiler flag (given as `--flag=-static`), and
--launcher names the program that runs the driver (cmake/wine-run.sh under Wine), once per vector
file with every read vector on its standard input. With --windows the driver is driver.exe, and with
--library it links the interface identifiers in DIR (libtslv_identifiers.a) and loads tslv.dll,
which is copied next to it, where Windows looks for it first.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def text_of(data):
    """The text a reader takes from a string's bytes: up to the first illegal UTF-8 sequence."""
    text = []
    at = 0
    while at < len(data):
        for width in (1, 2, 3, 4):
            try:
                text.append(data[at:at + width].decode("utf-8", "surrogatepass"))
                at += width
                break
            except UnicodeDecodeError:
                continue
        else:
            break
    return "".join(text)


def finish(value):
    """Turns the driver's textBytes into text, everywhere in a report."""
    if isinstance(value, dict):
        if "textBytes" in value and "bytes" in value:
            raw = value.pop("textBytes")
            value["text"] = None if raw is None else text_of(bytes.fromhex(raw))
        for item in value.values():
            finish(item)
    elif isinstance(value, list):
        for item in value:
            finish(item)
    return value


def answer_file(path, args, work):
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    vectors = document.get("vectors", [])
    # One folder per vector file, the same on every run: a run replaces the last one's header and
    # program rather than adding its own (a static Windows driver is megabytes).
    where = hashlib.sha256(str(pathlib.Path(path).resolve()).encode("utf-8")).hexdigest()[:8]
    folder = pathlib.Path(work) / f"{pathlib.Path(path).stem}-{where}"
    folder.mkdir(parents=True, exist_ok=True)
    schema = folder / "vectors.schema.json"
    schema.write_text(json.dumps(document["schema"]), encoding="utf-8")
    generated = subprocess.run([args.tool, "gen", "cpp", "--schema", str(schema), "--out", str(folder),
                                "--namespace", "vectors"], capture_output=True, text=True)
    if "refused" in document:
        ids = [document.get("id") or os.path.splitext(os.path.basename(path))[0]]
        if generated.returncode == 1:
            return [{"id": i, "refused": True} for i in ids]
        return [{"id": i, "error": "the schema was not refused"} for i in ids]
    if generated.returncode != 0:
        if generated.returncode == 1:
            return [{"id": v["id"], "refused": True} for v in vectors]
        return [{"id": v["id"], "error": f"gen cpp exited {generated.returncode}"} for v in vectors]
    program = folder / ("driver.exe" if args.windows else "driver")
    # Through the object: the interface part of the header, and the library that makes the object.
    interface = ["-DTSLV_DRIVER_OBJECT"] if args.library else ["-DTSLV_GEN_NO_INTERFACE"]
    link = []
    if args.library and args.windows:
        library = pathlib.Path(args.library)
        link = [str(library / "libtslv_identifiers.a"), "-lole32", "-loleaut32", "-luuid"]
        shutil.copy2(library / "tslv.dll", folder / "tslv.dll")
    elif args.library:
        link = [f"-L{args.library}", "-ltslv", f"-Wl,-rpath,{args.library}"]
    built = subprocess.run([args.compiler, "-std=c++17", "-O0", "-Wall", "-Wextra", "-Werror", *[f"-I{d}" for d in args.include],
                            f"-I{folder}", f"-DGENERATED_HEADER=\"{folder / 'vectors.tslv.h'}\"",
                            *interface, *args.flag, str(HERE / "driver.cpp"), "-o", str(program), *link],
                           capture_output=True, text=True)
    if built.returncode != 0:
        message = f"{args.compiler} refused the generated code: {built.stderr[:500]}"
        return [{"id": v["id"], "error": message} for v in vectors]
    lines = []
    reads = []
    answers = []
    for index, vector in enumerate(vectors):
        if "write" in vector:
            answers.append({"id": vector["id"], "error": "write vectors are not answered by generated code"})
        else:
            reads.append(vector)
            lines.append(f"{len(reads) - 1} {1 if vector.get('canonical') else 0} {vector['hex'] or ''}\n")
    launcher = [args.launcher] if args.launcher else []
    ran = subprocess.run([*launcher, str(program)], input="".join(lines), capture_output=True, text=True)
    results = {}
    for line in ran.stdout.splitlines():
        try:
            result = json.loads(line)
        except json.JSONDecodeError as failure:
            return [{"id": v["id"], "error": f"the driver wrote no JSON: {failure}"} for v in vectors]
        results[result["index"]] = result
    for index, vector in enumerate(reads):
        result = results.get(index)
        if result is None:
            answers.append({"id": vector["id"], "error": f"the driver stopped (exit {ran.returncode})"})
            continue
        answer = {"id": vector["id"], "report": finish(result["report"])}
        if "roundtrip" in result:
            answer["roundtrip"] = result["roundtrip"]
        answers.append(answer)
    return answers


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--include", required=True, action="append",
                        help="a folder of the installed headers (tslv/, format/); may be given again")
    parser.add_argument("--library", help="the folder of libtslv: decode through the object (load and save)")
    parser.add_argument("--flag", action="append", default=[],
                        help="a further compiler flag, as --flag=-static; may be given again")
    parser.add_argument("--windows", action="store_true", help="the compiler makes Windows programs")
    parser.add_argument("--launcher", help="the program that runs the driver (a Wine wrapper)")
    parser.add_argument("--work", help="where the headers and programs go (a temporary folder by default)")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    if args.windows and args.library and not (pathlib.Path(args.library) / "tslv.dll").exists():
        print(f"no tslv.dll in {args.library}: the windows build is gone", file=sys.stderr)
        return 77
    work = args.work or tempfile.mkdtemp(prefix="tslv-generated-runner-")
    os.makedirs(work, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda path: answer_file(path, args, work), args.files))
    with open(args.out, "w", encoding="utf-8") as out:
        for answers in results:
            for answer in answers:
                out.write(json.dumps(answer) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
