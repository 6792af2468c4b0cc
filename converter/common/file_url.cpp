// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/file_url.h"

#include <algorithm>
#include <filesystem>

namespace quenlet {

namespace {

bool isUnreserved(unsigned char c)
{
    // This is RFC 3986's unreserved set. Every other byte is encoded, including each byte of a
    // multi-byte UTF-8 character.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

void appendEncoded(std::string &url, std::string_view segmentBytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : segmentBytes) {
        const auto c = static_cast<unsigned char>(ch);
        // '/' passes through so separators stay separators. A '%' already in a name becomes %25,
        // so a name that looks encoded is not decoded later.
        if (c == '/' || isUnreserved(c)) {
            url += ch;
        } else {
            url += '%';
            // The high nibble comes first, then the low one: a space (0x20) becomes %20, and the
            // byte 0xC3 becomes %C3.
            url += hex[c >> 4];
            url += hex[c & 0x0F];
        }
    }
}

bool isDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::filesystem::path pathFromUtf8(const std::string &path)
{
    // The bytes are taken as UTF-8 unchecked. Building from u8string keeps a Windows build from
    // reading them in its narrow code page.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string utf8FromPath(const std::filesystem::path &path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string absolutePath(const std::string &path)
{
    const std::filesystem::path p = pathFromUtf8(path);
    std::error_code ec;
    // If the current folder cannot be read, the path is kept as given, relative or not, and is
    // only normalized.
    std::filesystem::path absolute = std::filesystem::absolute(p, ec);
    if (ec)
        absolute = p;
    // Lexical only: "a/./b/../c" becomes "a/c" without touching the disk, so links are not
    // resolved.
    return utf8FromPath(absolute.lexically_normal());
}

std::string fileUrlFromAbsolutePath(std::string_view path)
{
    std::string normal(path);
    // A backslash separates folders only where the system says so; elsewhere it is part of a
    // name, and encoded as such.
    if (std::filesystem::path::preferred_separator == '\\')
        std::replace(normal.begin(), normal.end(), '\\', '/');
    std::string url = "file://";
    std::string_view rest(normal);
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        // UNC: the host becomes the URL's authority.
        rest.remove_prefix(2);
    } else if (rest.size() >= 2 && isDriveLetter(rest[0]) && rest[1] == ':') {
        url += '/';
        url += rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    appendEncoded(url, rest);
    return url;
}

} // namespace quenlet
