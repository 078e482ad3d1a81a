#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A worked example of the tslv package: a file read by schema, filtered, looked at as a DataFrame,
changed and written back.

    python3 retitle.py IN.tslv SCHEMA.json OUT.tslv

The documents (type 1) of IN whose width is at least 30000 twips get their title in upper case and
their version raised by one; every other record, and every byte nothing describes, is written back
as it was. The DataFrame picks the documents to change.
"""

import sys

import tslv


def main(source: str, schema_path: str, target: str) -> None:
    schema = tslv.Schema(schema_path)

    # One row per document, one column per value: choose which to change.
    documents = tslv.to_pandas(source, schema, 1)
    print(documents[["version", "title", "width"]].to_string())
    wide = documents["width"] >= 30000
    print(f"{int(wide.sum())} of {len(documents)} document(s) at least 30000 twips wide")

    # The records again, streamed: change the chosen documents, keep all else as it was read.
    def changed():
        document = 0
        for record in tslv.read(source, schema):
            if record.get("type") == 1 and "values" in record:
                if wide.iloc[document]:
                    for value in record["values"]:
                        if value["name"] == "title":
                            value["value"] = value["value"].upper()
                        elif value["name"] == "version":
                            value["value"] += 1
                document += 1
            yield record

    written = tslv.write(changed(), target)
    print(f"{written} bytes written to {target}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
