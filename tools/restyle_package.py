#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Rewrites the package parts of a .docx the way other producers write them (standard library only).

    python3 tools/restyle_package.py <in.docx> <out-folder> <style>... [--system-id ID]

For each style, writes <out-folder>/<name of in>-<style>.docx: the package's content types and
relationship parts read and written again in that style, every other part copied as it is. Styles that Word reads and LibreOffice converts:

    single-quotes        attribute values in single quotes
    attribute-lines      each attribute on a line of its own
    spaced-equals        spaces around every '='
    attribute-order      attributes in reverse order
    namespace-prefix     package elements under a prefix (<ct:Types xmlns:ct="...">)
    byte-order-mark      a UTF-8 byte-order mark before each package part
    default-main-type    the main part typed by <Default Extension="xml"> instead of an Override
    absolute-target      the main part's relationship target starts at the package root
    percent-target       the main part's relationship target is percent-encoded

Styles that describe no Word document:

    sheet-main-type      the main part is typed as a spreadsheet
    missing-main-part    the main part's relationship points to a part the package lacks
    malformed-types      the content types part is not well-formed XML

Styles of a hostile document:

    entity-expansion     the content types expand nested entities to gigabytes ("billion laughs")
    external-entity      the content types refer to an external entity at --system-id, which a
                         reader must never fetch

The output is byte-for-byte the same for the same input.
"""

import argparse
import os
import sys
import zipfile
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_DOCUMENT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
WORD_MAIN = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
SHEET_MAIN = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
CONTENT_TYPES = "[Content_Types].xml"

STYLES = ["single-quotes", "attribute-lines", "spaced-equals", "attribute-order", "namespace-prefix",
          "byte-order-mark", "default-main-type", "absolute-target", "percent-target",
          "sheet-main-type", "missing-main-part", "malformed-types", "entity-expansion", "external-entity"]


def is_package_part(name):
    return name == CONTENT_TYPES or name.endswith(".rels")


def read(data):
    """The root's namespace and its children as (local name, [(attribute, value)])."""
    root = ET.fromstring(data)
    namespace = root.tag[1:].split("}")[0]
    return namespace, [(child.tag.split("}")[1], list(child.attrib.items())) for child in root]


def write(namespace, children, style):
    root = "Types" if namespace == CT_NS else "Relationships"
    prefix = {CT_NS: "ct:", REL_NS: "pr:"}[namespace] if style == "namespace-prefix" else ""
    declaration = f'xmlns:{prefix[:-1]}="{namespace}"' if prefix else f'xmlns="{namespace}"'
    separator = "\n    " if style == "attribute-lines" else " "
    equals = " = " if style == "spaced-equals" else "="

    def value(text):
        quoted = quoteattr(text)
        if style == "single-quotes" and quoted.startswith('"'):
            quoted = "'" + quoted[1:-1].replace("'", "&apos;") + "'"
        return quoted

    elements = []
    for name, attributes in children:
        if style == "attribute-order":
            attributes = list(reversed(attributes))
        rendered = "".join(f"{separator}{key}{equals}{value(text)}" for key, text in attributes)
        elements.append(f"<{prefix}{name}{rendered}/>")
    text = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<{prefix}{root} {declaration}>'
            + "\n".join(elements) + f"</{prefix}{root}>")
    return ("\ufeff" if style == "byte-order-mark" else "") + text


def retarget(children, target):
    return [(name, [(key, target(text) if key == "Target" and dict(attrs).get("Type") == OFFICE_DOCUMENT
                     else text) for key, text in attrs])
            for name, attrs in children]


def retype(children, part, content_type):
    return [(name, [(key, content_type if key == "ContentType" and dict(attrs).get("PartName") == part
                     else text) for key, text in attrs])
            for name, attrs in children]


def with_doctype(data, declarations, reference):
    """The content types with an internal DTD subset and a reference in the root's content."""
    head, body = data.split(b"\n", 1)
    body = body.replace(b">", b">" + reference, 1)
    return head + b"\n<!DOCTYPE Types [" + declarations + b"]>\n" + body


def entity_bomb():
    levels = [b'<!ENTITY lol0 "lol">']
    levels += [b"<!ENTITY lol%d \"%s\">" % (i, b"".join(b"&lol%d;" % (i - 1) for _ in range(10)))
               for i in range(1, 10)]
    return b"".join(levels)


def restyle(name, data, style, system_id):
    if style == "malformed-types":
        return data.replace(b"</Types>", b"</Type>") if name == CONTENT_TYPES else data
    if style == "entity-expansion":
        return with_doctype(data, entity_bomb(), b"&lol9;") if name == CONTENT_TYPES else data
    if style == "external-entity":
        declaration = b'<!ENTITY outside SYSTEM "%s">' % system_id.encode()
        return with_doctype(data, declaration, b"&outside;") if name == CONTENT_TYPES else data
    namespace, children = read(data)
    if name == "_rels/.rels":
        if style == "absolute-target":
            children = retarget(children, lambda target: "/" + target)
        elif style == "percent-target":
            children = retarget(children, lambda target: target.replace("document", "docu%6Dent"))
        elif style == "missing-main-part":
            children = retarget(children, lambda target: target.replace("document", "absent"))
    elif name == CONTENT_TYPES:
        if style == "sheet-main-type":
            children = retype(children, "/word/document.xml", SHEET_MAIN)
        elif style == "missing-main-part":
            children = [(n, [(k, "/word/absent.xml" if t == "/word/document.xml" else t) for k, t in a])
                        for n, a in children]
        elif style == "default-main-type":
            children = [(n, a) for n, a in children if dict(a).get("PartName") != "/word/document.xml"]
            children = [(n, [(k, WORD_MAIN if k == "ContentType" and dict(a).get("Extension") == "xml" else t)
                             for k, t in a])
                        for n, a in children]
    return write(namespace, children, style).encode("utf-8")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source", help="the .docx to restyle")
    parser.add_argument("folder", help="where the restyled copies go")
    parser.add_argument("styles", nargs="+", choices=STYLES)
    parser.add_argument("--system-id", default="file:///etc/hostname", help="the external entity's address")
    args = parser.parse_args(argv)
    stem = os.path.splitext(os.path.basename(args.source))[0]
    with zipfile.ZipFile(args.source) as original:
        for style in args.styles:
            target = os.path.join(args.folder, f"{stem}-{style}.docx")
            with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as out:
                for info in original.infolist():
                    data = original.read(info)
                    if is_package_part(info.filename):
                        data = restyle(info.filename, data, style, args.system_id)
                    out.writestr(zipfile.ZipInfo(info.filename, info.date_time), data, zipfile.ZIP_DEFLATED)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
