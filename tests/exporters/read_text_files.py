#!/usr/bin/env python3
"""Reads back every file below a folder as a strict receiver of its kind
would, archives member by member.

    read_text_files.py KIND SEPARATOR HEAD FOLDER

KIND      csv    fields split on SEPARATOR, no quoting
          csvq   fields split on SEPARATOR, double quotes as RFC 4180 says
          sst    "[HEADER]", a stamp line, "[BODY]", then "; " rows
          pra    "[PASSWORD]", the key, "[PRICE]", tab rows, four closing markers
          s009   HEAD name=value lines, then records of name=value pairs
                 joined by "##"
          xml    well-formed (xmllint); records are the elements named
                 SEPARATOR, fields their attributes and children
          json   {"data": [...]}; fields are the keys of an item
HEAD      lines before the records (csv, csvq, s009)

Prints one line per file: its path below FOLDER, a tab, then the number of
records, a tab, the distinct field counts of the records joined with ","
(one number when every record has as many fields), a tab and "hostile" when
the file holds the "[0m" that tests/fixtures/hostile.sql puts into texts;
or "error: " and what stopped the reader. A text file must end every line with CR LF, hold no
other CR or LF and no control character besides its separator tab.
"""
import csv
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile


class Broken(Exception):
    pass


def decode(data):
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:].decode("utf-8")
    return data.decode("cp1251")


def text_lines(data, separator):
    text = decode(data)
    if text and not text.endswith("\r\n"):
        raise Broken("the last line does not end with CR LF")
    lines = text.split("\r\n")[:-1] if text else []
    for n, line in enumerate(lines, 1):
        for c in line:
            if c in "\r\n":
                raise Broken("line %d holds a line break of its own" % n)
            if ord(c) < 0x20 and not (c == "\t" and separator == "\t"):
                raise Broken("line %d holds the control character %#04x" % (n, ord(c)))
    return lines


def split_fields(lines, separator, quoted):
    quoting = csv.QUOTE_MINIMAL if quoted else csv.QUOTE_NONE
    rows = list(csv.reader(lines, delimiter=separator, quoting=quoting, strict=True))
    if len(rows) != len(lines):
        raise Broken("%d lines gave %d records" % (len(lines), len(rows)))
    return [len(r) for r in rows]


def no_markers(rows, first):
    for n, line in enumerate(rows, first):
        if line.startswith("["):
            raise Broken("line %d looks like a section marker: %r" % (n, line[:40]))


def read_sst(lines):
    if len(lines) < 3 or lines[0] != "[HEADER]" or lines[2] != "[BODY]":
        raise Broken("no [HEADER], stamp, [BODY] head")
    if split_fields(lines[1:2], ";", False) != [5]:
        raise Broken("the stamp line is not five fields")
    no_markers(lines[3:], 4)
    return split_fields(lines[3:], ";", False)


PRA_TAIL = ["[FED]", "[MUN]", "[REG]", "[END]"]


def read_pra(lines):
    if not lines or lines[0] != "[PASSWORD]" or "[PRICE]" not in lines[1:3]:
        raise Broken("no [PASSWORD] ... [PRICE] head")
    if lines[-4:] != PRA_TAIL:
        raise Broken("the file does not end with %s" % PRA_TAIL)
    body = lines[lines.index("[PRICE]", 1) + 1:-4]
    no_markers(body, 1)
    return split_fields(body, "\t", False)


S009_NAMES = ["cd", "n", "i", "shk", "gd", "dp", "gtin", "kl", "k", "c", "skd", "cs", "sk"]
S009_FIXED = ["k", "c", "skd", "cs", "sk"]


def read_s009(lines, head):
    for n, line in enumerate(lines[:head], 1):
        if not re.match(r"^[^=#]+=", line):
            raise Broken("head line %d is not name=value" % n)
    counts = []
    for n, line in enumerate(lines[head:], head + 1):
        names = []
        for pair in line.split("##"):
            name, eq, _ = pair.partition("=")
            if not eq or name not in S009_NAMES:
                raise Broken("record %d holds %r, not a name=value pair" % (n, pair[:40]))
            names.append(name)
        if names != sorted(names, key=S009_NAMES.index) or len(set(names)) != len(names):
            raise Broken("record %d: names out of order or repeated: %s" % (n, names))
        if names[-5:] != S009_FIXED:
            raise Broken("record %d does not end with %s" % (n, S009_FIXED))
        counts.append(len(S009_FIXED))
    return counts


def read_xml(data, record):
    with tempfile.NamedTemporaryFile(suffix=".xml") as f:
        f.write(data)
        f.flush()
        lint = subprocess.run(["xmllint", "--noout", f.name], capture_output=True, text=True)
    if lint.returncode != 0:
        raise Broken("xmllint: " + lint.stderr.strip().replace("\n", " | ")[:300])
    root = ET.fromstring(data)
    return [len(e.attrib) + len(e) for e in root.iter(record)]


def read_json(data):
    doc = json.loads(data.decode("utf-8-sig"))
    return [len(item) for item in doc["data"]]


def read(kind, separator, head, data):
    if kind == "xml":
        return read_xml(data, separator)
    if kind == "json":
        return read_json(data)
    lines = text_lines(data, separator)
    if kind == "sst":
        return read_sst(lines)
    if kind == "pra":
        return read_pra(lines)
    if kind == "s009":
        return read_s009(lines, head)
    return split_fields(lines[head:], separator, kind == "csvq")


def members(path):
    if not path.endswith(".zip"):
        with open(path, "rb") as f:
            yield "", f.read()
        return
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            yield "!" + name, z.read(name)


def main():
    kind, separator, head, folder = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    separator = {"tab": "\t"}.get(separator, separator)
    paths = sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)
    for path in paths:
        for member, data in members(os.path.join(folder, path)):
            try:
                counts = read(kind, separator, head, data)
                shown = ",".join(str(c) for c in sorted(set(counts)))
                hostile = "hostile" if b"[0m" in data else ""
                print("%s\t%d\t%s\t%s" % (path + member, len(counts), shown, hostile))
            except (Broken, csv.Error, UnicodeDecodeError, ValueError, KeyError, ET.ParseError) as e:
                print("%s\terror: %s" % (path + member, e))


if __name__ == "__main__":
    main()
