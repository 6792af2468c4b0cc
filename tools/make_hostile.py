#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes documents that try to reach outside themselves, or are not what they claim, for the
converter's safety tests (standard library only).

    python3 tools/make_hostile.py <kind> <out> [targets...]

Kinds (each target is a URL or path the document points at):
    linked-image TARGET...  a .docx whose pictures are linked, not embedded (one per target)
    commented-linked-image TARGET...  the same with a comment, whose window LibreOfficeKit
                            builds on load
    fields TEXT PICTURE     a .docx with INCLUDETEXT, INCLUDEPICTURE and DDEAUTO fields
    linked-object TARGET    a .docx with an OLE object linked to TARGET
    template TARGET         a .docx whose attached template is TARGET
    altchunk TARGET         a .docx that imports TARGET as an alternative-format chunk
    odt-linked IMAGE TEXT   an OpenDocument text with a linked picture and a linked section
    odt-macro MARKER        an OpenDocument text whose load-time Python macro writes MARKER
    bad-crc PART            the report .docx with one byte of PART changed (its CRC no longer holds)
    cut-xml PART [SOURCE]   the report .docx (or the package SOURCE) with only the first half of
                            PART: a whole package whose XML no parser reads, which LibreOffice
                            refuses to load
    bomb                    a .docx holding 100 MiB of zeros compressed into a few hundred KiB

Every document says "Hostile document" in its body, so a test can tell it was converted.
"""

import io
import os
import sys
import zipfile
import zlib
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_docx  # noqa: E402
from make_docx import FIXED_TIME, Package, paragraph, png_bytes  # noqa: E402

BODY = "Hostile document"
ODF_TEXT = "application/vnd.oasis.opendocument.text"


def attr(text):
    return escape(text, {'"': "&quot;"})


def linked_picture(rel_id, pic_id):
    cx = cy = 32 * make_docx.EMU_PER_PIXEL * 4
    return (
        '<w:p><w:r><w:drawing>'
        f'<wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="{cx}" cy="{cy}"/>'
        f'<wp:docPr id="{pic_id}" name="Linked {pic_id}"/>'
        '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
        f'<pic:pic><pic:nvPicPr><pic:cNvPr id="{pic_id}" name="linked{pic_id}"/><pic:cNvPicPr/></pic:nvPicPr>'
        f'<pic:blipFill><a:blip r:link="{rel_id}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
        f'<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>'
        '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>'
        '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')


def field(instruction, shown="field result"):
    return ('<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r>'
            f'<w:r><w:instrText xml:space="preserve"> {escape(instruction)} </w:instrText></w:r>'
            '<w:r><w:fldChar w:fldCharType="separate"/></w:r>'
            f'<w:r><w:t>{escape(shown)}</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>')


def docx(kind, targets):
    doc = Package(None)
    doc.body.append(paragraph(BODY))
    if kind in ("linked-image", "commented-linked-image"):
        for index, target in enumerate(targets, start=1):
            doc.rels.append((f"rIdLink{index}", "image", target, True))
            doc.body.append(linked_picture(f"rIdLink{index}", index))
        if kind == "commented-linked-image":
            doc.body.insert(0, doc.commented("Commented text", "A remark"))
    elif kind == "fields":
        text, picture = targets
        doc.body += [field(f'INCLUDETEXT "{text}"'), field(f'INCLUDEPICTURE "{picture}" \\d'),
                     field(f'DDEAUTO "cmd" "/c {text}"')]
    elif kind == "linked-object":
        doc.rels.append(("rIdOle", "oleObject", targets[0], True))
        doc.rels.append(("rIdPreview", "image", "media/preview.png", False))
        doc.parts["word/media/preview.png"] = png_bytes(8, 8)
        doc.body.append(
            '<w:p><w:r><w:object w:dxaOrig="1440" w:dyaOrig="1440">'
            '<v:shape id="ole1" type="#_x0000_t75" style="width:72pt;height:72pt">'
            '<v:imagedata r:id="rIdPreview" o:title=""/></v:shape>'
            '<o:OLEObject Type="Link" ProgID="Package" ShapeID="ole1" DrawAspect="Content" '
            'r:id="rIdOle" UpdateMode="Always"><o:LinkType>EnhancedMetaFile</o:LinkType>'
            '<o:LockedField>false</o:LockedField></o:OLEObject></w:object></w:r></w:p>')
    elif kind == "template":
        doc.parts["word/settings.xml"] = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<w:settings xmlns:w="{make_docx.W_NS}" xmlns:r="{make_docx.R_NS}">'
            '<w:attachedTemplate r:id="rIdTemplate"/><w:linkStyles/></w:settings>')
        doc.extra_types.append(
            ("/word/settings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"))
        doc.rels.append(("rIdSettings", "settings", "settings.xml", False))
        # The template is a relationship of the settings part.
        doc.parts["word/_rels/settings.xml.rels"] = (
            f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="{make_docx.REL_NS}">'
            f'<Relationship Id="rIdTemplate" Type="{make_docx.DOC_REL}/attachedTemplate" '
            f'Target="{attr(targets[0])}" TargetMode="External"/></Relationships>')
    elif kind == "altchunk":
        doc.rels.append(("rIdChunk", "aFChunk", targets[0], True))
        doc.body.append('<w:altChunk r:id="rIdChunk"/>')
    return doc.bytes()


def zip_bytes(entries):
    """entries: (name, data, stored) in order."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, stored in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            z.writestr(info, data.encode("utf-8") if isinstance(data, str) else data)
    return out.getvalue()


def odt(body, extra_entries=(), scripts=""):
    content = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
        'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
        'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
        'xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0" '
        'xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:dom="http://www.w3.org/2001/xml-events" '
        'xmlns:ooo="http://openoffice.org/2004/office" office:version="1.3">'
        f'{scripts}<office:body><office:text><text:p>{BODY}</text:p>{body}</office:text></office:body>'
        '</office:document-content>')
    files = [("content.xml", "text/xml")] + [(name, "text/xml" if name.endswith(".xml") else "")
                                             for name, _ in extra_entries]
    manifest = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
        'manifest:version="1.3">'
        f'<manifest:file-entry manifest:full-path="/" manifest:media-type="{ODF_TEXT}"/>'
        + "".join(f'<manifest:file-entry manifest:full-path="{name}" manifest:media-type="{kind}"/>'
                  for name, kind in files)
        + "</manifest:manifest>")
    entries = [("mimetype", ODF_TEXT, True), ("content.xml", content, False),
               ("META-INF/manifest.xml", manifest, False)]
    entries += [(name, data, False) for name, data in extra_entries]
    return zip_bytes(entries)


def odt_linked(image, text):
    return odt(
        '<text:p><draw:frame draw:name="linked" text:anchor-type="as-char" svg:width="2cm" svg:height="2cm">'
        f'<draw:image xlink:href="{attr(image)}" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>'
        '</draw:frame></text:p>'
        f'<text:section text:name="linked"><text:section-source xlink:href="{attr(text)}" xlink:type="simple"/>'
        '<text:p>section placeholder</text:p></text:section>')


def odt_macro(marker):
    # Python, because a Python script provider is the one Debian packages for LibreOffice.
    script = ("def write_marker(*args):\n"
              f"    with open({marker!r}, 'w') as f:\n"
              "        f.write('the macro ran')\n"
              "\n"
              "g_exportedScripts = (write_marker,)\n")
    scripts = ('<office:scripts><office:event-listeners>'
               '<script:event-listener script:language="ooo:script" script:event-name="dom:load" '
               'xlink:href="vnd.sun.star.script:marker.py$write_marker?language=Python&amp;location=document" xlink:type="simple"/>'
               '</office:event-listeners></office:scripts>')
    return odt("", [("Scripts/python/marker.py", script)], scripts)


def package_parts(path=None):
    """The parts of the package at path, or of the report document: (name, data) in order."""
    source = zipfile.ZipFile(path or io.BytesIO(make_docx.build(make_docx.parse_args(["report", "-"]))))
    return [(info.filename, source.read(info.filename)) for info in source.infolist()]


def bad_crc(part):
    """Rewrites the report document with PART stored uncompressed and one of its bytes changed."""
    entries = [(name, data, name == part) for name, data in package_parts()]
    data = bytearray(zip_bytes(entries))
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        info = z.getinfo(part)
    # The local header is 30 bytes plus the name and the extra field.
    name_length = int.from_bytes(data[info.header_offset + 26:info.header_offset + 28], "little")
    extra_length = int.from_bytes(data[info.header_offset + 28:info.header_offset + 30], "little")
    start = info.header_offset + 30 + name_length + extra_length
    data[start + info.file_size // 2] ^= 0x20
    return bytes(data)


def cut_xml(part, source=None):
    return zip_bytes([(name, data[:len(data) // 2] if name == part else data, False)
                      for name, data in package_parts(source)])


def bomb():
    doc = Package(None)
    doc.body.append(paragraph(BODY))
    package = zipfile.ZipFile(io.BytesIO(doc.bytes()))
    entries = [(info.filename, package.read(info.filename), False) for info in package.infolist()]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, _ in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
        info = zipfile.ZipInfo("word/media/zeros.bin", FIXED_TIME)
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as f:
            block = bytes(1 << 20)
            for _ in range(100):
                f.write(block)
    return out.getvalue()


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    kind, out, targets = argv[0], argv[1], argv[2:]
    if kind in ("linked-image", "commented-linked-image", "fields", "linked-object", "template", "altchunk"):
        data = docx(kind, targets)
    elif kind == "odt-linked":
        data = odt_linked(*targets)
    elif kind == "odt-macro":
        data = odt_macro(targets[0])
    elif kind == "bad-crc":
        data = bad_crc(targets[0])
    elif kind == "cut-xml":
        data = cut_xml(*targets[:2])
    elif kind == "bomb":
        data = bomb()
    else:
        sys.stderr.write(f"unknown kind {kind}\n")
        return 2
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
