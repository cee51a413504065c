#!/usr/bin/python3
"""Checks JSON values against the project's hub schemas (docs/omlox).

usage: validate.py SCHEMA_NAME FILE [--each]
SCHEMA_NAME is a file of docs/omlox without ".schema.json" ("location"); FILE holds one JSON
value; with --each every element of that array is checked instead. Exit 0 when all validate, 1
with the first error on stderr otherwise, 2 on bad usage.
"""
import json
import pathlib
import sys

import jsonschema

SCHEMAS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "omlox"


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--each"):
        print(__doc__, file=sys.stderr)
        return 2
    store = {}
    for path in SCHEMAS.glob("*.schema.json"):
        schema = json.loads(path.read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        store[schema["$id"]] = schema
    schema = json.loads((SCHEMAS / f"{argv[1]}.schema.json").read_text())
    # Every schema is local: a reference outside the folder is an error, never a download.
    def refuse(uri):
        raise LookupError(f"no schema {uri} in {SCHEMAS}")

    resolver = jsonschema.RefResolver(schema["$id"], schema, store=store,
                                      handlers={"https": refuse, "http": refuse})
    validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
    value = json.loads(pathlib.Path(argv[2]).read_text())
    values = value if len(argv) == 4 else [value]
    if len(argv) == 4 and not isinstance(value, list):
        print("not an array", file=sys.stderr)
        return 1
    for item in values:
        error = jsonschema.exceptions.best_match(validator.iter_errors(item))
        if error is not None:
            print(f"{argv[1]}: {error.message} at {list(error.absolute_path)} in {json.dumps(item)}",
                  file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
