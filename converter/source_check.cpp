#include "source_check.h"

#include "file_url.h"
#include "reasons.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

namespace quenlet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZipMagic("PK\x03\x04", 4);
constexpr std::string_view kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::string_view kRtfMagic("{\\rtf");
// Word's own flat XML forms and OpenDocument's, recognised by their namespaces.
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

struct ZipCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

struct Part {
    bool read = false; // whole, and its CRC holds
    std::string text; // kept only when asked for
    std::string problem;
};

Part readPart(zip_t *archive, zip_uint64_t index, bool keep)
{
    Part part;
    zip_file_t *file = zip_fopen_index(archive, index, 0);
    if (!file) {
        part.problem = zip_error_strerror(zip_get_error(archive));
        return part;
    }
    std::array<char, 64 * 1024> buffer;
    zip_int64_t n = 0;
    while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
        if (keep)
            part.text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (n < 0)
        part.problem = zip_error_strerror(zip_file_get_error(file));
    part.read = n == 0;
    zip_fclose(file);
    return part;
}

std::string attribute(std::string_view element, std::string_view name)
{
    const std::string key = " " + std::string(name) + "=\"";
    const auto start = element.find(key);
    if (start == std::string_view::npos)
        return {};
    const auto valueStart = start + key.size();
    const auto end = element.find('"', valueStart);
    return end == std::string_view::npos ? std::string()
                                         : std::string(element.substr(valueStart, end - valueStart));
}

// Each element named tag in xml, start tag only.
template<typename Visit> void forEachElement(std::string_view xml, std::string_view tag, Visit visit)
{
    const std::string open = "<" + std::string(tag) + " ";
    for (auto at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        const auto end = xml.find('>', at);
        if (end == std::string_view::npos)
            return;
        visit(xml.substr(at, end - at));
    }
}

// Whether xml holds an element of this local name, under any namespace prefix.
bool holdsElement(std::string_view xml, std::string_view localName)
{
    for (auto at = xml.find(localName); at != std::string_view::npos; at = xml.find(localName, at + 1)) {
        const auto end = at + localName.size();
        if (at > 0 && (xml[at - 1] == ':' || xml[at - 1] == '<') && end < xml.size()
            && (xml[end] == ' ' || xml[end] == '>' || xml[end] == '/'))
            return true;
    }
    return false;
}

// The main document part of an Office Open XML package from its package relationships, when
// the content types say it is a word-processing document (transitional or strict, with or
// without macros, document or template).
std::string wordMainPart(const std::string &relationships, const std::string &contentTypes)
{
    std::string main;
    forEachElement(relationships, "Relationship", [&main](std::string_view element) {
        const std::string type = attribute(element, "Type");
        if (main.empty() && type.size() >= 15 && type.compare(type.size() - 15, 15, "/officeDocument") == 0)
            main = attribute(element, "Target");
    });
    while (!main.empty() && main.front() == '/')
        main.erase(0, 1);
    if (main.empty())
        return {};
    bool word = false;
    forEachElement(contentTypes, "Override", [&](std::string_view element) {
        const std::string name = attribute(element, "PartName");
        const std::string type = attribute(element, "ContentType");
        if (name == "/" + main
            && (type.find("wordprocessingml") != std::string::npos
                || type.find("ms-word") != std::string::npos))
            word = true;
    });
    return word ? main : std::string();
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

    const auto indexOf = [&archive](const char *name) { return zip_name_locate(archive.get(), name, 0); };
    std::string main;
    if (const zip_int64_t mimetype = indexOf("mimetype"); mimetype >= 0) {
        const Part type = readPart(archive.get(), static_cast<zip_uint64_t>(mimetype), true);
        if (type.read && type.text.compare(0, kOdfTextType.size(), kOdfTextType) == 0)
            main = "content.xml";
    } else {
        const zip_int64_t rels = indexOf("_rels/.rels");
        const zip_int64_t types = indexOf("[Content_Types].xml");
        if (rels >= 0 && types >= 0) {
            const Part relationships = readPart(archive.get(), static_cast<zip_uint64_t>(rels), true);
            const Part contentTypes = readPart(archive.get(), static_cast<zip_uint64_t>(types), true);
            if (!relationships.read || !contentTypes.read)
                return refuse(reasons::kDamaged,
                    "the package's table of contents is damaged: " + relationships.problem
                        + contentTypes.problem);
            main = wordMainPart(relationships.text, contentTypes.text);
        }
    }
    if (main.empty())
        return refuse(reasons::kNotWordDocument, "a zip package, but not a word-processing document");
    const zip_int64_t mainIndex = indexOf(main.c_str());
    if (mainIndex < 0)
        return refuse(reasons::kDamaged, "the main part " + main + " is missing");

    SourceCheck check;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name || (*name && name[std::strlen(name) - 1] == '/'))
            continue;
        const std::string_view entry(name);
        if (entry.starts_with("word/fonts/") || entry.starts_with("Fonts/"))
            check.embedsFonts = true;
        const bool comments = entry == "word/comments.xml";
        const Part part = readPart(archive.get(), static_cast<zip_uint64_t>(i), comments);
        if (part.read) {
            // Writers put an empty comments part in every document; only comments count.
            check.hasComments = check.hasComments || (comments && holdsElement(part.text, "comment"));
            continue;
        }
        if (i == mainIndex)
            return refuse(reasons::kDamaged, "the main part " + main + " is damaged: " + part.problem);
        check.damagedParts.emplace_back(name);
        check.detail += (check.detail.empty() ? "" : "; ") + std::string(name) + ": " + part.problem;
    }
    return check;
}

bool isFlatXml(std::string_view head)
{
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        head.remove_prefix(3);
    while (!head.empty()
        && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
        head.remove_prefix(1);
    if (head.empty() || head.front() != '<')
        return false;
    for (const auto ns : kFlatXmlNamespaces) {
        if (head.find(ns) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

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
        zip_source_t *entry = zip_source_zip(out.get(), in.get(), static_cast<zip_uint64_t>(i), 0, 0, -1);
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
