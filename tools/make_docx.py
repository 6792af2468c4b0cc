#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes small, valid .docx files for tests, samples and benchmarks (standard library only).

    python3 tools/make_docx.py <kind> <out.docx> [options]

Kinds:
    text          plain paragraphs (the --text values, or a few default ones)
    table         a paragraph and a table of --rows x --cols cells ("R1C1", "R1C2", ...)
    image         a paragraph and one embedded PNG picture
    headerfooter  a header and a footer with a PAGE field, over --pages pages
    long          --pages pages (default 50) separated by page breaks, each starting "Page N"
    letter        a short business letter
    report        a heading, paragraphs, a table, a picture, header and footer with page numbers

Every --text value becomes one body paragraph (after the kind's own content), so a test can
look for it in the converted PDF. --font sets the document's default font (e.g. Calibri),
--font-size its size in points, --lang its language (e.g. de-DE) and --page-size the paper
(a4 or letter). Every --font-page FONT TEXT adds a page of its own with TEXT set in FONT.
--embed-font FILE NAME carries the font file FILE inside the document as the font NAME (not
obfuscated).
Every --comment TEXT REMARK adds a paragraph TEXT carrying a Word comment REMARK.
--truncate keeps only the first half of the file's bytes: a damaged package.

The output is byte-for-byte the same for the same arguments.
"""

import argparse
import io
import struct
import sys
import zipfile
import zlib
from xml.sax.saxutils import escape

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
FIXED_TIME = (2024, 1, 1, 0, 0, 0)
EMU_PER_PIXEL = 9525

LOREM = (
    "Tessaline turns word-processing documents into PDF files. This paragraph is filler text "
    "that gives the page some body, wraps over several lines and keeps the layout engine busy."
)


def png_bytes(width=32, height=32):
    """A small RGB gradient, enough for a picture that survives conversion."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows += bytes(((x * 255) // (width - 1), (y * 255) // (height - 1), 128))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def font_props(font):
    f = escape(font, {'"': "&quot;"})
    return f'<w:rFonts w:ascii="{f}" w:hAnsi="{f}" w:cs="{f}" w:eastAsia="{f}"/>'


def run(text, bold=False, font=None):
    props = ("<w:b/>" if bold else "") + (font_props(font) if font else "")
    props = f"<w:rPr>{props}</w:rPr>" if props else ""
    return f'<w:r>{props}<w:t xml:space="preserve">{escape(text)}</w:t></w:r>'


def paragraph(text="", style=None, bold=False):
    props = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    return f"<w:p>{props}{run(text, bold) if text else ''}</w:p>"


def page_break():
    return '<w:p><w:r><w:br w:type="page"/></w:r></w:p>'


def table(rows, cols):
    grid = "".join('<w:gridCol w:w="2000"/>' for _ in range(cols))
    body = []
    for r in range(1, rows + 1):
        cells = "".join(
            f'<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr>{paragraph(f"R{r}C{c}")}</w:tc>'
            for c in range(1, cols + 1))
        body.append(f"<w:tr>{cells}</w:tr>")
    borders = "".join(f'<w:{side} w:val="single" w:sz="4" w:space="0" w:color="000000"/>'
                      for side in ("top", "left", "bottom", "right", "insideH", "insideV"))
    return (f'<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/><w:tblBorders>{borders}</w:tblBorders></w:tblPr>'
            f'<w:tblGrid>{grid}</w:tblGrid>{"".join(body)}</w:tbl>')


def picture(rel_id, pic_id, width_px=32, height_px=32, scale=4):
    cx, cy = width_px * EMU_PER_PIXEL * scale, height_px * EMU_PER_PIXEL * scale
    return (
        '<w:p><w:r><w:drawing>'
        f'<wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="{cx}" cy="{cy}"/>'
        f'<wp:docPr id="{pic_id}" name="Picture {pic_id}"/>'
        '<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr>'
        '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
        f'<pic:pic><pic:nvPicPr><pic:cNvPr id="{pic_id}" name="image{pic_id}.png"/><pic:cNvPicPr/></pic:nvPicPr>'
        f'<pic:blipFill><a:blip r:embed="{rel_id}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
        f'<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>'
        '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>'
        '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')


def page_number_paragraph(prefix):
    return (f'<w:p><w:pPr><w:jc w:val="center"/></w:pPr>{run(prefix)}'
            '<w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>')


class Package:
    """Collects the body and the optional parts of one document."""

    PAGE_SIZES = {"a4": (11906, 16838), "letter": (12240, 15840)}

    def __init__(self, font, font_size=11, lang=None, page_size="a4"):
        self.font = font
        self.font_size = font_size
        self.lang = lang
        self.page_size = self.PAGE_SIZES[page_size]
        self.body = []
        self.images = []  # (rel id, png bytes)
        self.header = None
        self.footer = None
        self.rels = []  # (rel id, relationship kind, target, external)
        self.parts = {}  # further parts of the package by name
        self.extra_types = []  # (part name, content type)
        self.embedded = None  # (font name, font file bytes)
        self.font_table = None  # word/fontTable.xml as given
        self.comments = []  # <w:comment> elements

    def add_image(self):
        rel_id = f"rIdImage{len(self.images) + 1}"
        self.images.append((rel_id, png_bytes()))
        self.body.append(picture(rel_id, len(self.images)))

    def commented(self, text, remark):
        """A paragraph of text with a comment on it; the comments part grows with each one."""
        cid = len(self.comments)
        self.comments.append(
            f'<w:comment w:id="{cid}" w:author="Reviewer" w:date="2024-01-01T00:00:00Z">{paragraph(remark)}</w:comment>')
        return (f'<w:p><w:commentRangeStart w:id="{cid}"/>{run(text)}<w:commentRangeEnd w:id="{cid}"/>'
                f'<w:r><w:commentReference w:id="{cid}"/></w:r></w:p>')

    def styles(self):
        fonts = font_props(self.font) if self.font else ""
        size = f'<w:sz w:val="{round(self.font_size * 2)}"/>'
        if self.lang:
            size += f'<w:lang w:val="{escape(self.lang, {chr(34): "&quot;"})}"/>'
        return (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:styles xmlns:w="{W_NS}">'
            f'<w:docDefaults><w:rPrDefault><w:rPr>{fonts}{size}</w:rPr></w:rPrDefault>'
            '<w:pPrDefault><w:pPr><w:spacing w:after="160"/></w:pPr></w:pPrDefault></w:docDefaults>'
            '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
            '<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>'
            '<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr>'
            '<w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style>'
            '<w:style w:type="paragraph" w:styleId="Header"><w:name w:val="header"/></w:style>'
            '<w:style w:type="paragraph" w:styleId="Footer"><w:name w:val="footer"/></w:style>'
            '</w:styles>')

    def document(self):
        refs = ""
        if self.header is not None:
            refs += '<w:headerReference w:type="default" r:id="rIdHeader"/>'
        if self.footer is not None:
            refs += '<w:footerReference w:type="default" r:id="rIdFooter"/>'
        width, height = self.page_size
        section = (f'<w:sectPr>{refs}<w:pgSz w:w="{width}" w:h="{height}"/>'
                   '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" '
                   'w:footer="708" w:gutter="0"/></w:sectPr>')
        return (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<w:document xmlns:w="{W_NS}" xmlns:r="{R_NS}" '
            'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
            'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
            'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" '
            'xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office">'
            f'<w:body>{"".join(self.body)}{section}</w:body></w:document>')

    @staticmethod
    def header_footer(tag, content):
        return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                f'<w:{tag} xmlns:w="{W_NS}" xmlns:r="{R_NS}">{content}</w:{tag}>')

    def bytes(self):
        overrides = [
            ("/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"),
            ("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"),
        ]
        overrides += self.extra_types
        rels = [("rIdStyles", "styles", "styles.xml", False)] + self.rels
        parts = {"word/styles.xml": self.styles(), **self.parts}
        if self.header is not None:
            overrides.append(("/word/header1.xml",
                              "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"))
            rels.append(("rIdHeader", "header", "header1.xml", False))
            parts["word/header1.xml"] = self.header_footer("hdr", self.header)
        if self.footer is not None:
            overrides.append(("/word/footer1.xml",
                              "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"))
            rels.append(("rIdFooter", "footer", "footer1.xml", False))
            parts["word/footer1.xml"] = self.header_footer("ftr", self.footer)
        if self.comments:
            overrides.append(("/word/comments.xml",
                              "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"))
            rels.append(("rIdComments", "comments", "comments.xml", False))
            parts["word/comments.xml"] = (
                f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:comments xmlns:w="{W_NS}">'
                f'{"".join(self.comments)}</w:comments>')
        if self.font_table is not None:
            overrides.append(("/word/fontTable.xml",
                              "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"))
            rels.append(("rIdFontTable", "fontTable", "fontTable.xml", False))
            parts["word/fontTable.xml"] = self.font_table
        elif self.embedded:
            name, data = self.embedded
            overrides.append(("/word/fontTable.xml",
                              "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"))
            rels.append(("rIdFontTable", "fontTable", "fontTable.xml", False))
            parts["word/fontTable.xml"] = (
                f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:fonts xmlns:w="{W_NS}" '
                f'xmlns:r="{R_NS}"><w:font w:name="{escape(name, {chr(34): "&quot;"})}">'
                '<w:embedRegular r:id="rIdFont1"/></w:font></w:fonts>')
            parts["word/_rels/fontTable.xml.rels"] = (
                f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{REL_NS}">'
                f'<Relationship Id="rIdFont1" Type="{DOC_REL}/font" Target="fonts/font1.odttf"/></Relationships>')
            parts["word/fonts/font1.odttf"] = data
        for index, (rel_id, data) in enumerate(self.images, start=1):
            rels.append((rel_id, "image", f"media/image{index}.png", False))
            parts[f"word/media/image{index}.png"] = data

        content_types = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Default Extension="png" ContentType="image/png"/>'
            + ('<Default Extension="odttf" ContentType="application/vnd.openxmlformats-officedocument.obfuscatedFont"/>'
               if self.embedded else "")
            + "".join(f'<Override PartName="{name}" ContentType="{kind}"/>' for name, kind in overrides)
            + "</Types>")
        package_rels = (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{REL_NS}">'
            f'<Relationship Id="rId1" Type="{DOC_REL}/officeDocument" Target="word/document.xml"/>'
            "</Relationships>")
        document_rels = (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{REL_NS}">'
            + "".join(f'<Relationship Id="{rid}" Type="{DOC_REL}/{kind}" Target="{escape(target, {chr(34): "&quot;"})}"'
                      + (' TargetMode="External"/>' if external else "/>")
                      for rid, kind, target, external in rels)
            + "</Relationships>")

        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            def put(name, data):
                info = zipfile.ZipInfo(name, FIXED_TIME)
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data.encode("utf-8") if isinstance(data, str) else data)
            put("[Content_Types].xml", content_types)
            put("_rels/.rels", package_rels)
            put("word/document.xml", self.document())
            put("word/_rels/document.xml.rels", document_rels)
            for name, data in parts.items():
                put(name, data)
        return out.getvalue()


def build(args):
    doc = Package(args.font, args.font_size, args.lang, args.page_size)
    if args.embed_font:
        with open(args.embed_font[0], "rb") as f:
            doc.embedded = (args.embed_font[1], f.read())
    if args.font_table:
        with open(args.font_table, "rb") as f:
            doc.font_table = f.read()
    kind = args.kind
    if kind == "text":
        if not args.text:
            doc.body += [paragraph("Hello from Tessaline."), paragraph(LOREM)]
    elif kind == "table":
        doc.body += [paragraph("A table follows."), table(args.rows, args.cols), paragraph("")]
    elif kind == "image":
        doc.body.append(paragraph("A picture follows."))
        doc.add_image()
    elif kind == "headerfooter":
        doc.header = paragraph(args.header)
        doc.footer = page_number_paragraph(args.footer + " ")
        for page in range(1, max(args.pages or 2, 1) + 1):
            if page > 1:
                doc.body.append(page_break())
            doc.body += [paragraph(f"Page {page}"), paragraph(LOREM)]
    elif kind == "long":
        for page in range(1, (args.pages or 50) + 1):
            if page > 1:
                doc.body.append(page_break())
            doc.body += [paragraph(f"Page {page}", style="Heading1")] + [paragraph(LOREM) for _ in range(3)]
    elif kind == "letter":
        doc.body += [paragraph("Marrowick Ltd"), paragraph("1 High Street"), paragraph("Springfield"),
                     paragraph(""), paragraph("1 January 2024"), paragraph(""), paragraph("Dear Customer,"),
                     paragraph(LOREM), paragraph(LOREM), paragraph("Yours sincerely,"), paragraph(""),
                     paragraph("The Tessaline team")]
    elif kind == "report":
        doc.header = paragraph(args.header)
        doc.footer = page_number_paragraph(args.footer + " ")
        doc.body += [paragraph("Quarterly report", style="Heading1"), paragraph(LOREM), paragraph(LOREM),
                     paragraph("Figures", style="Heading1"), table(args.rows, args.cols), paragraph("")]
        doc.add_image()
        for section in range(1, (args.pages or 1) + 1):
            if section > 1:
                doc.body.append(page_break())
            doc.body += [paragraph(f"Section {section}", style="Heading1")] + [paragraph(LOREM) for _ in range(4)]
    doc.body += [paragraph(text) for text in args.text]
    doc.body += [doc.commented(text, remark) for text, remark in args.comment]
    for font, text in args.font_page:
        if doc.body:
            doc.body.append(page_break())
        doc.body.append(f"<w:p>{run(text, font=font)}</w:p>")
    return doc.bytes()


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kind", choices=["text", "table", "image", "headerfooter", "long", "letter", "report"])
    parser.add_argument("out", help="the .docx file to write")
    parser.add_argument("--text", action="append", default=[], help="a body paragraph (repeatable)")
    parser.add_argument("--font", help="the default font, e.g. Calibri")
    parser.add_argument("--font-size", type=float, default=11, help="the default font size in points")
    parser.add_argument("--lang", help="the default language, e.g. de-DE")
    parser.add_argument("--page-size", choices=sorted(Package.PAGE_SIZES), default="a4")
    parser.add_argument("--font-page", nargs=2, action="append", default=[], metavar=("FONT", "TEXT"),
                        help="a page of its own with TEXT in FONT (repeatable)")
    parser.add_argument("--comment", nargs=2, action="append", default=[], metavar=("TEXT", "REMARK"),
                        help="a paragraph TEXT with a comment REMARK on it (repeatable)")
    parser.add_argument("--embed-font", nargs=2, metavar=("FILE", "NAME"), help="carry FILE as the font NAME")
    parser.add_argument("--font-table", metavar="FILE",
                        help="FILE's bytes as the font table (word/fontTable.xml), in place of --embed-font's")
    parser.add_argument("--pages", type=int, help="pages for long/headerfooter, sections for report")
    parser.add_argument("--rows", type=int, default=3)
    parser.add_argument("--cols", type=int, default=3)
    parser.add_argument("--header", default="Tessaline header")
    parser.add_argument("--footer", default="Page")
    parser.add_argument("--truncate", action="store_true", help="write only the first half of the file")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    data = build(args)
    if args.truncate:
        data = data[: len(data) // 2]
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
