#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes small .docx files with a table of contents, the way Word, pandoc and templating tools
leave them, for the tests of index updates and of Word's recorded page count (standard library
only).

    python3 tools/make_word_fields.py <toc> <out.docx> [options]

toc:
    dirty       a complex TOC field marked dirty with an empty result (what pandoc writes)
    simple      a simple field (fldSimple) TOC marked dirty, with an empty result
    settings    an empty, clean TOC field; the settings ask Word to update fields on opening
    clean       a TOC field as Word leaves it: filled in, nothing asks for an update
    none        no TOC at all

The table of contents sits on the first page; every --heading TEXT starts a page of its own with
a Heading 1 paragraph TEXT (default: Alpha, Beta, Gamma). A clean TOC lists each heading with
the page number 99, so a test sees whether it was left alone.

Word's extended properties (docProps/app.xml): --application NAME (default "Microsoft Office
Word"; "" leaves the part out), --pages N (default: the number of pages the document has),
--words N, --characters N, --lines N, each written into its element as given, so that odd values
("3</Pages><Pages>4", "1<!-- -->2") can be written too; --padding N gives the properties an
attribute of N bytes, as a hostile package would (it compresses to almost nothing). --stamp word dates every zip entry 1980-01-01 00:00 as Word does; --stamp
tool (the default) dates them 2024-01-01 as a tool that rewrites the package would.

--font NAME FAMILY sets a paragraph in the font NAME and describes it in the font table with
the family FAMILY (roman, swiss, modern, script, decorative) and, for modern, fixed pitch.
"""

import argparse
import sys
import zipfile
from xml.sax.saxutils import escape, quoteattr

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
WORD_TIME = (1980, 1, 1, 0, 0, 0)
TOOL_TIME = (2024, 1, 1, 0, 0, 0)
TOC_INSTRUCTION = 'TOC \\o "1-3" \\h \\z \\u'


def run(text):
    return f'<w:r><w:t xml:space="preserve">{escape(text)}</w:t></w:r>'


def paragraph(content, style=None):
    props = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    return f"<w:p>{props}{content}</w:p>"


def page_break():
    return '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'


def toc(kind, headings):
    if kind == "none":
        return ""
    title = paragraph(run("Contents"), "TOCHeading")
    if kind == "simple":
        return title + paragraph(f'<w:fldSimple w:instr={quoteattr(TOC_INSTRUCTION)} w:dirty="true"/>')
    dirty = ' w:dirty="true"' if kind == "dirty" else ""
    opening = [f'<w:fldChar w:fldCharType="begin"{dirty}/>',
               f'<w:instrText xml:space="preserve">{escape(TOC_INSTRUCTION)}</w:instrText>',
               '<w:fldChar w:fldCharType="separate"/>']
    end = '<w:fldChar w:fldCharType="end"/>'
    if kind != "clean":
        # As pandoc writes it: the field's characters in one run, in a TOC content control.
        return ('<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val="Table of Contents"/>'
                f'<w:docPartUnique/></w:docPartObj></w:sdtPr><w:sdtContent>{title}'
                f'{paragraph("<w:r>" + "".join(opening) + end + "</w:r>")}</w:sdtContent></w:sdt>')
    # As Word writes it: each of the field's characters in a run of its own, around the entries.
    entries = [run(heading) + "<w:r><w:tab/></w:r>" + run("99") for heading in headings]
    entries[0] = "".join(f"<w:r>{part}</w:r>" for part in opening) + entries[0]
    entries[-1] += f"<w:r>{end}</w:r>"
    return title + "".join(paragraph(entry, "TOC1") for entry in entries)


def document(kind, headings, font):
    body = toc(kind, headings)
    for heading in headings:
        body += page_break() + paragraph(run(heading), "Heading1") + paragraph(run(f"Text under {heading}."))
    if font:
        body += paragraph(f'<w:r><w:rPr><w:rFonts w:ascii={quoteattr(font[0])} w:hAnsi={quoteattr(font[0])}/>'
                          f'</w:rPr><w:t>Fallback probe in {escape(font[0])}</w:t></w:r>')
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="{W_NS}">'
            f'<w:body>{body}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>'
            '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" '
            'w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>')


def styles():
    def style(style_id, name, extra=""):
        return (f'<w:style w:type="paragraph" w:styleId="{style_id}"><w:name w:val="{name}"/>'
                f'<w:basedOn w:val="Normal"/>{extra}</w:style>')
    heading = '<w:pPr><w:keepNext/><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/></w:rPr>'
    tab = '<w:pPr><w:tabs><w:tab w:val="right" w:leader="dot" w:pos="9016"/></w:tabs></w:pPr>'
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:styles xmlns:w="{W_NS}">'
            '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Liberation Sans" '
            'w:hAnsi="Liberation Sans"/><w:sz w:val="22"/></w:rPr></w:rPrDefault></w:docDefaults>'
            '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
            + style("Heading1", "heading 1", heading) + style("TOCHeading", "TOC Heading")
            + style("TOC1", "toc 1", tab) + "</w:styles>")


def settings(kind):
    update = '<w:updateFields w:val="true"/>' if kind == "settings" else ""
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:settings xmlns:w="{W_NS}">'
            f'{update}<w:defaultTabStop w:val="708"/></w:settings>')


def font_table(font):
    entries = ""
    if font:
        name, family = font
        pitch = "fixed" if family == "modern" else "variable"
        entries = (f'<w:font w:name={quoteattr(name)}><w:family w:val="{family}"/>'
                   f'<w:pitch w:val="{pitch}"/></w:font>')
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:fonts xmlns:w="{W_NS}">'
            f'{entries}</w:fonts>')


def app_properties(args, pages):
    values = f"<Application>{escape(args.application)}</Application><Pages>{pages}</Pages>"
    for name, value in (("Words", args.words), ("Characters", args.characters), ("Lines", args.lines)):
        if value is not None:
            values += f"<{name}>{value}</{name}>"
    head = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Properties xmlns='
            '"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"')
    # In pieces: the padding may be larger than is wise to hold at once.
    yield head
    if args.padding:
        yield ' padding="'
        block = 1 << 20
        for start in range(0, args.padding, block):
            yield "a" * min(block, args.padding - start)
        yield '"'
    yield f">{values}</Properties>"


def build(args):
    headings = args.heading or ["Alpha", "Beta", "Gamma"]
    with_app = args.application != ""
    types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns='
             '"http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-'
             'officedocument.wordprocessingml.document.main+xml"/>'
             '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-'
             'officedocument.wordprocessingml.styles+xml"/>'
             '<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-'
             'officedocument.wordprocessingml.settings+xml"/>'
             '<Override PartName="/word/fontTable.xml" ContentType="application/vnd.openxmlformats-'
             'officedocument.wordprocessingml.fontTable+xml"/>'
             + ('<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-'
                'officedocument.extended-properties+xml"/>' if with_app else "")
             + "</Types>")
    package_rels = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{REL_NS}">'
                    f'<Relationship Id="rId1" Type="{DOC_REL}/officeDocument" Target="word/document.xml"/>'
                    + (f'<Relationship Id="rId2" Type="{DOC_REL}/extended-properties" Target="docProps/app.xml"/>'
                       if with_app else "")
                    + "</Relationships>")
    document_rels = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{REL_NS}">'
                     f'<Relationship Id="rId1" Type="{DOC_REL}/styles" Target="styles.xml"/>'
                     f'<Relationship Id="rId2" Type="{DOC_REL}/settings" Target="settings.xml"/>'
                     f'<Relationship Id="rId3" Type="{DOC_REL}/fontTable" Target="fontTable.xml"/>'
                     "</Relationships>")
    parts = [
        ("[Content_Types].xml", types),
        ("_rels/.rels", package_rels),
        ("word/document.xml", document(args.toc, headings, args.font)),
        ("word/_rels/document.xml.rels", document_rels),
        ("word/styles.xml", styles()),
        ("word/settings.xml", settings(args.toc)),
        ("word/fontTable.xml", font_table(args.font)),
    ]
    if with_app:
        # The first page holds the table (or nothing), every heading a page of its own.
        pages = args.pages if args.pages is not None else len(headings) + 1
        parts.append(("docProps/app.xml", app_properties(args, pages)))
    stamp = WORD_TIME if args.stamp == "word" else TOOL_TIME
    with zipfile.ZipFile(args.out, "w", zipfile.ZIP_DEFLATED) as package:
        for name, text in parts:
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            with package.open(info, "w") as part:
                for piece in ([text] if isinstance(text, str) else text):
                    part.write(piece.encode("utf-8"))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("toc", choices=["dirty", "simple", "settings", "clean", "none"])
    parser.add_argument("out")
    parser.add_argument("--heading", action="append", default=[])
    parser.add_argument("--application", default="Microsoft Office Word")
    parser.add_argument("--pages")
    parser.add_argument("--words")
    parser.add_argument("--characters")
    parser.add_argument("--lines")
    parser.add_argument("--padding", type=int, default=0)
    parser.add_argument("--stamp", choices=["word", "tool"], default="tool")
    parser.add_argument("--font", nargs=2, metavar=("NAME", "FAMILY"))
    build(parser.parse_args(argv))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
