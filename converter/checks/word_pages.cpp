#include "checks/word_pages.h"

#include "checks/package_reading.h"

#include <charconv>
#include <ctime>
#include <exception>
#include <limits>
#include <string_view>

namespace quenlet {

namespace {

constexpr std::string_view kExtendedPropertiesNs
    = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
// Word for Windows; Word for the Mac ("Microsoft Macintosh Word") and what other tools copy
// from templates are left out.
constexpr std::string_view kWordApplication = "Microsoft Office Word";
// Word always writes its properties under this name.
constexpr const char *kPropertiesPart = "docProps/app.xml";
// Enough for any of the values read.
constexpr std::size_t kValueLimit = 256;

struct Properties {
    std::string application;
    std::string pages;
    std::string words;
    std::string lines;
};

long long number(const std::string &text)
{
    long long value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

// Word's stamp, 1980-01-01 00:00 in the package's DOS time, as libzip hands it on: turned into
// a time in the local zone.
bool stampedByWord(zip_t *archive)
{
    std::tm stamp {};
    stamp.tm_year = 80;
    stamp.tm_mday = 1;
    stamp.tm_isdst = -1;
    const std::time_t word = std::mktime(&stamp);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0
            || !(stat.valid & ZIP_STAT_MTIME) || stat.mtime != word)
            return false;
    }
    return count > 0;
}

WordPageCount judged(const Properties &properties, zip_t *archive)
{
    const long long pages = number(properties.pages);
    if (properties.pages.empty() || pages < 1 || pages > std::numeric_limits<int>::max())
        return { 0, word_pages::kNoCount };
    if (properties.application != kWordApplication)
        return { 0, word_pages::kNotWord };
    if (!stampedByWord(archive))
        return { 0, word_pages::kRewritten };
    if (number(properties.words) > pages * kMaxWordsPerPage
        || number(properties.lines) > pages * kMaxLinesPerPage)
        return { 0, word_pages::kContradicted };
    return { static_cast<int>(pages), {} };
}

} // namespace

WordPageCount wordPageCount(const std::string &path)
{
    try {
        int error = 0;
        const Zip archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
        const zip_int64_t index = archive ? zip_name_locate(archive.get(), kPropertiesPart, 0) : -1;
        if (index < 0)
            return { 0, word_pages::kNoCount };
        Properties properties;
        std::string *value = nullptr;
        XmlReader reader(
            [&properties, &value](const XmlReader::Element &element) {
                value = nullptr;
                if (element.depth == 0)
                    return element.is(kExtendedPropertiesNs, "Properties");
                if (element.depth == 1 && element.ns == kExtendedPropertiesNs) {
                    if (element.name == "Application")
                        value = &properties.application;
                    else if (element.name == "Pages")
                        value = &properties.pages;
                    else if (element.name == "Words")
                        value = &properties.words;
                    else if (element.name == "Lines")
                        value = &properties.lines;
                }
                return true;
            },
            // These elements hold text only, so the next element's start ends their value.
            [&value](std::string_view text) {
                if (value && value->size() + text.size() <= kValueLimit)
                    *value += text;
            });
        const Part part = readPart(archive.get(), static_cast<zip_uint64_t>(index),
            [&reader](std::string_view bytes) { reader.feed(bytes); });
        if (!part.read || !reader.finish())
            return { 0, word_pages::kNoCount };
        return judged(properties, archive.get());
    } catch (const std::exception &) {
        return { 0, word_pages::kNoCount };
    }
}

} // namespace quenlet
