// SPDX-License-Identifier: GPL-3.0-or-later
#include "checks/source_check.h"

#include "checks/package_reading.h"
#include "common/file_url.h"
#include "common/reasons.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace quenlet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZipMagic("PK\x03\x04", 4);
constexpr std::string_view kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::string_view kRtfMagic("{\\rtf");
// The namespaces of the root elements of Word's own flat XML forms and of OpenDocument's.
constexpr std::array<std::string_view, 3> kFlatXmlNamespaces {
    "http://schemas.microsoft.com/office/word/2003/wordml",
    "http://schemas.microsoft.com/office/2006/xmlPackage",
    "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
};
constexpr std::size_t kSniffBytes = 64 * 1024;
constexpr std::string_view kOdfTextType = "application/vnd.oasis.opendocument.text";

SourceCheck refuse(const char *reason, std::string detail)
{
    SourceCheck check;
    check.refused = true;
    check.reason = reason;
    check.detail = std::move(detail);
    return check;
}

constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Transitional and strict documents alike, with or without macros, documents or templates.
constexpr std::array<std::string_view, 4> kWordMainTypes {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.ms-word.document.macroEnabled.main+xml",
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
};

// Parts are named in the package as URI paths: percent escapes stand for their bytes.
std::string percentDecoded(std::string_view text)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<char>(c | 0x20);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char l, char r) {
        return std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(r));
    });
}

// Part names are equal whatever their escapes and ASCII case.
bool samePartName(std::string_view a, std::string_view b)
{
    return sameIgnoringCase(percentDecoded(a), percentDecoded(b));
}

// A relationship's target as the name of a part (no leading '/'), resolved against the package's
// root, where the package's own relationships belong; empty when it points outside the package.
std::string resolveTarget(std::string_view target)
{
    if (const auto colon = target.find(':'); colon != std::string_view::npos && colon < target.find('/'))
        return {}; // a URI with a scheme of its own
    target = target.substr(0, target.find_first_of("?#"));
    const std::string path(target);
    std::vector<std::string_view> segments;
    const std::string_view whole(path);
    for (std::size_t at = 0; at <= whole.size();) {
        const auto end = std::min(whole.find('/', at), whole.size());
        const std::string_view segment = whole.substr(at, end - at);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = end + 1;
    }
    std::string name;
    for (const auto segment : segments)
        name += (name.empty() ? "" : "/") + std::string(segment);
    return name;
}

// The target of the first internal relationship whose type ends in typeSuffix ("/officeDocument"
// under transitional and strict namespaces alike) of the package. The whole part is read all the
// same: one that is not well-formed is damaged.
// A part's own relationships name targets relative to the part's folder (base, "" for the
// package's).
XmlReader::Visit firstRelationship(std::string_view typeSuffix, std::string &target, std::string base = {})
{
    return [typeSuffix, &target, base = std::move(base)](const XmlReader::Element &element) {
        if (element.depth == 0)
            return element.is(kRelationshipsNs, "Relationships");
        if (target.empty() && element.depth == 1 && element.is(kRelationshipsNs, "Relationship")
            && element.attribute("Type").ends_with(typeSuffix)
            && element.attribute("TargetMode") != "External") {
            const std::string_view given = element.attribute("Target");
            target = resolveTarget(given.starts_with('/') || base.empty() ? std::string(given)
                                                                          : base + "/" + std::string(given));
        }
        return true;
    };
}

// The content type a package gives the part: its Override, else the Default for its extension.
XmlReader::Visit contentTypeOf(const std::string &part, std::string &byOverride, std::string &byDefault)
{
    return [&part, &byOverride, &byDefault](const XmlReader::Element &element) {
        if (element.depth == 0)
            return element.is(kContentTypesNs, "Types");
        if (element.depth != 1)
            return true;
        const auto dot = part.rfind('.');
        const bool hasExtension
            = dot != std::string::npos && (part.rfind('/') == std::string::npos || dot > part.rfind('/'));
        if (element.is(kContentTypesNs, "Override")
            && samePartName(element.attribute("PartName"), "/" + part))
            byOverride = element.attribute("ContentType");
        else if (element.is(kContentTypesNs, "Default") && hasExtension
            && sameIgnoringCase(element.attribute("Extension"), std::string_view(part).substr(dot + 1)))
            byDefault = element.attribute("ContentType");
        return true;
    };
}

// Transitional and strict WordprocessingML.
constexpr std::array<std::string_view, 2> kWordNamespaces {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};

bool isWordElement(const XmlReader::Element &element, std::string_view name)
{
    return element.name == name && std::ranges::find(kWordNamespaces, element.ns) != kWordNamespaces.end();
}

// Word's on/off values; an element's absent value means on, an attribute's absent value off.
bool isOn(std::string_view value)
{
    return value == "true" || value == "1" || value == "on";
}

// The fields whose result Word rebuilds from the whole document: tables of contents (and of
// figures, which are TOC fields too), indexes, tables of authorities and bibliographies.
bool isIndexField(std::string_view instruction)
{
    const auto start = instruction.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return false;
    instruction.remove_prefix(start);
    const std::string_view keyword = instruction.substr(0, instruction.find_first_of(" \t\\"));
    return std::ranges::any_of(std::array<std::string_view, 4> { "TOC", "INDEX", "TOA", "BIBLIOGRAPHY" },
        [keyword](std::string_view field) { return sameIgnoringCase(keyword, field); });
}

// Whether a Word package asks for its indexes to be updated on opening, read in the one pass
// that checks each part anyway: the settings' updateFields, or a dirty index field in the main
// part, simple (fldSimple) or complex (fldChar begin, instrText, separate or end).
class IndexUpdateRequest {
public:
    XmlReader settingsReader()
    {
        return XmlReader([this](const XmlReader::Element &element) {
            if (element.depth == 1 && isWordElement(element, "updateFields")) {
                const std::string_view value = element.attribute(element.ns, "val");
                m_asked = m_asked || value.empty() || isOn(value);
            }
            return !m_asked;
        });
    }

    XmlReader mainReader()
    {
        return XmlReader(
            [this](const XmlReader::Element &element) {
                m_inInstruction = false;
                if (isWordElement(element, "fldSimple")) {
                    m_asked = m_asked
                        || (isOn(element.attribute(element.ns, "dirty"))
                            && isIndexField(element.attribute(element.ns, "instr")));
                } else if (isWordElement(element, "fldChar")) {
                    const std::string_view type = element.attribute(element.ns, "fldCharType");
                    if (type == "begin") {
                        m_dirtyField = isOn(element.attribute(element.ns, "dirty"));
                        m_instruction.clear();
                    } else if (m_dirtyField) {
                        m_asked = m_asked || isIndexField(m_instruction);
                        m_dirtyField = false;
                    }
                } else if (isWordElement(element, "instrText")) {
                    m_inInstruction = m_dirtyField;
                }
                return !m_asked;
            },
            // An instrText holds text only, so the next element's start ends it; the white
            // space read in between does not change the field's first word.
            [this](std::string_view text) {
                if (m_inInstruction && m_instruction.size() < kInstructionHead)
                    m_instruction += text.substr(0, kInstructionHead - m_instruction.size());
            });
    }

    bool asked() const { return m_asked; }

private:
    // Enough of a field's instruction for its keyword.
    static constexpr std::size_t kInstructionHead = 64;

    bool m_asked = false;
    bool m_dirtyField = false;
    bool m_inInstruction = false;
    std::string m_instruction;
};

// The fonts a Word font table records, read in the same pass. Only what Word writes is taken:
// a w:font per font under the root, its details as elements of their own; names and values of
// any other length, and tables with more fonts than Word ever records, count for nothing.
class FontTableRecord {
public:
    XmlReader reader()
    {
        return XmlReader([this](const XmlReader::Element &element) {
            if (element.depth == 0)
                return isWordElement(element, "fonts");
            if (element.depth == 1 && isWordElement(element, "font")) {
                if (m_fonts.size() == kMaxRecordedFonts) {
                    m_overflowed = true;
                    return false;
                }
                RecordedFont font;
                font.name = value(element.attribute(element.ns, "name"));
                m_fonts.push_back(std::move(font));
            } else if (element.depth == 2 && !m_fonts.empty()) {
                RecordedFont &font = m_fonts.back();
                const std::string given = value(element.attribute(element.ns, "val"));
                for (const auto &[name, field] : { std::pair { "altName", &font.altName },
                         std::pair { "family", &font.family }, std::pair { "pitch", &font.pitch },
                         std::pair { "panose1", &font.panose }, std::pair { "charset", &font.charset } }) {
                    if (isWordElement(element, name))
                        *field = given;
                }
            }
            return true;
        });
    }

    // Once the part is read; whether it was whole and well-formed.
    std::vector<RecordedFont> fonts(bool wellFormed)
    {
        if (!wellFormed || m_overflowed)
            m_fonts.clear();
        return std::move(m_fonts);
    }

private:
    // Longer than any font name Word keeps (31 characters in its binary form).
    static constexpr std::size_t kValueLimit = 256;
    static std::string value(std::string_view given)
    {
        return given.size() <= kValueLimit ? std::string(given) : std::string();
    }

    std::vector<RecordedFont> m_fonts;
    bool m_overflowed = false;
};

bool isWordMainType(std::string_view type)
{
    return std::ranges::any_of(
        kWordMainTypes, [type](std::string_view word) { return sameIgnoringCase(type, word); });
}

SourceCheck checkPackage(const std::string &path)
{
    int error = 0;
    Zip archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, error);
        std::string detail = std::string("the package cannot be opened: ") + zip_error_strerror(&zipError);
        zip_error_fini(&zipError);
        return refuse(reasons::kDamaged, std::move(detail));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::uint64_t unpacked = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) == 0
            && (stat.valid & ZIP_STAT_SIZE))
            unpacked += stat.size;
    }
    std::error_code ec;
    const std::uint64_t packed = std::max<std::uint64_t>(fs::file_size(pathFromUtf8(path), ec), 1);
    if (unpacked > kMaxUnpackedBytes || (unpacked > kRatioFloor && unpacked / packed > kMaxPackageRatio))
        return refuse(reasons::kDamaged,
            "the package unpacks to " + std::to_string(unpacked >> 20) + " MiB from "
                + std::to_string(packed >> 10) + " KiB (a zip bomb)");

    const auto indexOf = [&archive](const std::string &name) {
        const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), 0);
        return index >= 0 || name.find('%') == std::string::npos
            ? index
            : zip_name_locate(archive.get(), percentDecoded(name).c_str(), 0);
    };
    // Whether the part at index is whole and well-formed XML; what is wrong with it if not.
    const auto parse = [&archive](zip_int64_t index, XmlReader &reader) {
        const auto at = static_cast<zip_uint64_t>(index);
        const Part part
            = readPart(archive.get(), at, [&reader](std::string_view bytes) { reader.feed(bytes); });
        const std::string problem = !part.read ? part.problem
            : reader.finish()                  ? std::string()
                                               : reader.error();
        return problem.empty() ? problem : zip_get_name(archive.get(), at, ZIP_FL_ENC_RAW) + (": " + problem);
    };
    std::string main;
    if (const zip_int64_t mimetype = indexOf("mimetype"); mimetype >= 0) {
        std::string type;
        const Part read = readPart(archive.get(), static_cast<zip_uint64_t>(mimetype),
            [&type](std::string_view bytes) { type += bytes.substr(0, kOdfTextType.size() - type.size()); });
        if (read.read && type == kOdfTextType)
            main = "content.xml";
    } else {
        const zip_int64_t rels = indexOf("_rels/.rels");
        const zip_int64_t types = indexOf("[Content_Types].xml");
        if (rels >= 0 && types >= 0) {
            std::string target;
            XmlReader relationships(firstRelationship("/officeDocument", target));
            std::string problem = parse(rels, relationships);
            std::string byOverride;
            std::string byDefault;
            XmlReader contentTypes(contentTypeOf(target, byOverride, byDefault));
            if (problem.empty() && !target.empty())
                problem = parse(types, contentTypes);
            if (!problem.empty())
                return refuse(reasons::kDamaged, "the package's table of contents is damaged: " + problem);
            if (isWordMainType(byOverride.empty() ? byDefault : byOverride))
                main = target;
        }
    }
    if (main.empty())
        return refuse(reasons::kNotWordDocument, "a zip package, but not a word-processing document");
    const zip_int64_t mainIndex = indexOf(main);
    if (mainIndex < 0)
        return refuse(reasons::kDamaged, "the main part " + main + " is missing");

    // A Word package's settings and font table, named by the main part's own relationships.
    zip_int64_t settingsIndex = -1;
    zip_int64_t fontTableIndex = -1;
    const bool word = main != "content.xml";
    if (const auto slash = main.rfind('/'); word) {
        const std::string folder = slash == std::string::npos ? std::string() : main.substr(0, slash);
        const std::string file = slash == std::string::npos ? main : main.substr(slash + 1);
        std::string settings;
        std::string fonts;
        XmlReader relationships([settingsVisit = firstRelationship("/settings", settings, folder),
                                    fontsVisit = firstRelationship("/fontTable", fonts, folder)](
                                    const XmlReader::Element &element) {
            const bool settingsGoOn = settingsVisit(element);
            return fontsVisit(element) && settingsGoOn;
        });
        if (const zip_int64_t rels
            = indexOf((folder.empty() ? "" : folder + "/") + "_rels/" + file + ".rels");
            rels >= 0 && parse(rels, relationships).empty()) {
            settingsIndex = settings.empty() ? -1 : indexOf(settings);
            fontTableIndex = fonts.empty() ? -1 : indexOf(fonts);
        }
    }
    IndexUpdateRequest updateRequest;
    XmlReader mainReader = updateRequest.mainReader();
    XmlReader settingsReader = updateRequest.settingsReader();
    FontTableRecord fontTable;
    XmlReader fontTableReader = fontTable.reader();

    SourceCheck check;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name || (*name && name[std::strlen(name) - 1] == '/'))
            continue;
        const std::string_view entry(name);
        if (entry.starts_with("word/fonts/") || entry.starts_with("Fonts/"))
            check.embedsFonts = true;
        XmlReader *reader = !word ? nullptr
            : i == mainIndex      ? &mainReader
            : i == settingsIndex  ? &settingsReader
            : i == fontTableIndex ? &fontTableReader
                                  : nullptr;
        const Part part = readPart(archive.get(), static_cast<zip_uint64_t>(i),
            reader ? [reader](std::string_view bytes) { reader->feed(bytes); }
                   : std::function<void(std::string_view)>());
        if (part.read) {
            if (i == fontTableIndex)
                check.fonts = fontTable.fonts(fontTableReader.finish());
            continue;
        }
        if (i == mainIndex)
            return refuse(reasons::kDamaged, "the main part " + main + " is damaged: " + part.problem);
        check.damagedParts.emplace_back(name);
        check.detail += (check.detail.empty() ? "" : "; ") + std::string(name) + ": " + part.problem;
    }
    check.asksForIndexUpdate = updateRequest.asked();
    return check;
}

// Word's and OpenDocument's flat XML, told by the namespace of the root element.
bool isFlatXml(std::string_view head)
{
    std::string rootNs;
    XmlReader reader([&rootNs](const XmlReader::Element &root) {
        rootNs = root.ns;
        return false;
    });
    reader.feed(head);
    return std::ranges::find(kFlatXmlNamespaces, std::string_view(rootNs)) != kFlatXmlNamespaces.end();
}

} // namespace

Part readPart(zip_t *archive, zip_uint64_t index, const std::function<void(std::string_view)> &sink,
    std::uint64_t limit)
{
    Part part;
    zip_file_t *file = zip_fopen_index(archive, index, 0);
    if (!file) {
        part.problem = zip_error_strerror(zip_get_error(archive));
        return part;
    }
    std::array<char, 64 * 1024> buffer;
    zip_int64_t n = 0;
    // One byte past the limit tells a part that ends there from a longer one; what a part
    // declares of its size is not believed.
    std::uint64_t left = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
    while (
        left > 0 && (n = zip_fread(file, buffer.data(), std::min<std::uint64_t>(buffer.size(), left))) > 0) {
        left -= static_cast<std::uint64_t>(n);
        if (sink && left > 0)
            sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (left == 0)
        part.problem = "longer than " + std::to_string(limit) + " bytes";
    else if (n < 0)
        part.problem = zip_error_strerror(zip_file_get_error(file));
    part.read = part.problem.empty();
    zip_fclose(file);
    return part;
}

SourceCheck checkSource(const std::string &path)
{
    // Only the file's type is asked for first: opening a named pipe would wait for a writer.
    std::error_code ec;
    const fs::path file = pathFromUtf8(path);
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status))
        return refuse(status.type() == fs::file_type::not_found || !ec ? reasons::kNotFound
                                                                       : reasons::kPermissionDenied,
            ec ? ec.message() : std::string());
    if (fs::is_directory(status))
        return refuse(reasons::kFolder, {});
    if (!fs::is_regular_file(status))
        return refuse(reasons::kNotRegularFile, "a named pipe, device or socket");

    std::string head(kSniffBytes, '\0');
    {
        errno = 0;
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return refuse(errno == EACCES || errno == EPERM ? reasons::kPermissionDenied : reasons::kDamaged,
                std::strerror(errno));
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (head.empty())
        return refuse(reasons::kNotWordDocument, "the file is empty");
    const std::string_view bytes(head);
    if (bytes.substr(0, kZipMagic.size()) == kZipMagic)
        return checkPackage(path);
    if (bytes.substr(0, kCompoundFileMagic.size()) == kCompoundFileMagic
        || bytes.substr(0, kRtfMagic.size()) == kRtfMagic || isFlatXml(bytes))
        return {};
    return refuse(reasons::kNotWordDocument, "neither a Word, OpenDocument nor RTF file");
}

bool copyPackageWithout(
    const std::string &source, const std::string &copy, const std::vector<std::string> &parts)
{
    int error = 0;
    Zip in(zip_open(source.c_str(), ZIP_RDONLY, &error));
    if (!in)
        return false;
    Zip out(zip_open(copy.c_str(), ZIP_CREATE | ZIP_EXCL, &error));
    if (!out)
        return false;
    const zip_int64_t count = zip_get_num_entries(in.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(in.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name || std::find(parts.begin(), parts.end(), name) != parts.end())
            continue;
            // libzip 1.10 (Debian 13) takes an entry's password here and deprecates the call of 1.7
            // (Debian 12); these entries have none.
#if LIBZIP_VERSION_MAJOR > 1 || (LIBZIP_VERSION_MAJOR == 1 && LIBZIP_VERSION_MINOR >= 10)
        zip_source_t *entry
            = zip_source_zip_file(out.get(), in.get(), static_cast<zip_uint64_t>(i), 0, 0, -1, nullptr);
#else
        zip_source_t *entry = zip_source_zip(out.get(), in.get(), static_cast<zip_uint64_t>(i), 0, 0, -1);
#endif
        if (!entry)
            return false;
        if (zip_file_add(out.get(), name, entry, ZIP_FL_ENC_RAW) < 0) {
            zip_source_free(entry);
            return false;
        }
    }
    // Writing reads from the source archive, so it must still be open here.
    zip_t *written = out.release();
    if (zip_close(written) != 0) {
        zip_discard(written);
        return false;
    }
    return true;
}

} // namespace quenlet
