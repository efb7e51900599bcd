"""Reads `velk-pack list --json` with Python's own JSON parser, checks it
against docs/list.schema.json, and compares it with `velk-pack list --wide`
of the same installer: the same texts and records in the same order, each
value on its record's line.

Usage: list_json_check.py JSON LISTING SCHEMA TARGET
Exit status 0 when they agree; else 1, each difference on a line.
"""
import json
import re
import sys

TYPES = {
    "object": dict,
    "array": list,
    "string": str,
    "boolean": bool,
    "null": type(None),
}


def is_type(value, name):
    if name == "integer":
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, TYPES[name])


def validate(value, schema, root, where, problems):
    """The parts of JSON Schema that docs/list.schema.json uses."""
    if "$ref" in schema:
        schema = root["$defs"][schema["$ref"].rsplit("/", 1)[1]]
    if "const" in schema and value != schema["const"]:
        problems.append(f"{where}: {value!r} is not {schema['const']!r}")
    if "enum" in schema and value not in schema["enum"]:
        problems.append(f"{where}: {value!r} is none of {schema['enum']}")
    if "type" in schema and not is_type(value, schema["type"]):
        problems.append(f"{where}: {value!r} is no {schema['type']}")
        return
    if "pattern" in schema and not re.search(schema["pattern"], value):
        problems.append(f"{where}: {value!r} does not match {schema['pattern']}")
    if isinstance(value, dict):
        properties = schema.get("properties", {})
        for key in schema.get("required", []):
            if key not in value:
                problems.append(f"{where}: {key} is missing")
        for key, member in value.items():
            if key in properties:
                validate(member, properties[key], root, f"{where}.{key}",
                         problems)
            elif schema.get("additionalProperties") is False:
                problems.append(f"{where}: {key} is not in the schema")
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            validate(item, schema["items"], root, f"{where}[{i}]", problems)


def expected_parts(record):
    """What the record's line must show, in order after its kind."""
    parts = []
    if "name" in record:
        name = record["name"]
        if "link_target" in record:
            name += " -> " + record["link_target"]
        parts.append(name)
    if "time" in record:
        parts.append(record["time"])
    if "size" in record:
        parts.append(str(record["size"]))
    if "mode" in record:
        parts.append("mode=" + record["mode"])
    if "expect" in record:
        expect = record["expect"]
        parts.append(expect["state"])
        if expect["state"] != "absent":
            parts += [str(expect["size"]), "xxh64 " + expect["xxh64"]]
    if record["kind"] == "Block":
        parts += [str(record["stored"]), record["codec"]]
    if "update" in record:
        parts.append(record["update"])
    return parts


def compare(document, lines, problems):
    texts = list(document["texts"].items())
    records = document["records"]
    if len(lines) < len(texts) + len(records):
        problems.append(f"list has {len(lines)} lines for {len(texts)} texts "
                        f"and {len(records)} records")
        return
    for i, (kind, text) in enumerate(texts):
        if lines[i].split(None, 1) != [kind, text]:
            problems.append(f"text {kind}: {text!r} is not {lines[i]!r}")
    for i, record in enumerate(records):
        line = lines[len(texts) + i]
        offset = ("+" if record["block"] else "") + str(record["offset"])
        head = line.split(None, 2)
        if head[:2] != [offset, record["kind"].split()[0]]:
            problems.append(f"record {i}: {offset} {record['kind']} is not "
                            f"{line!r}")
            continue
        at = line.index(record["kind"]) + len(record["kind"])
        for part in expected_parts(record):
            found = line.find(part, at)
            if found < 0:
                problems.append(f"record {i}: {part!r} not in order in "
                                f"{line!r}")
                break
            at = found + len(part)
    summary = document["summary"]
    rest = "\n".join(lines[len(texts) + len(records):])
    for figure in (f"{summary['records']} record", f"{summary['files']} file",
                   f"{summary['data_bytes']} data byte",
                   f"{summary['stub_bytes']} stub byte"):
        if figure not in rest:
            problems.append(f"summary: {figure!r} not in {rest!r}")


def main(json_path, listing_path, schema_path, target):
    with open(json_path, encoding="utf-8") as f:
        document = json.load(f)
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(listing_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    problems = []
    validate(document, schema, schema, "$", problems)
    if document.get("target") != (None if target == "none" else target):
        problems.append(f"target {document.get('target')!r} is not {target}")
    if not problems:
        compare(document, lines, problems)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
