// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/pdf_file.h"

#include "common/file_url.h"

#include <cstring>
#include <fstream>

namespace quenlet {

bool looksLikeCompletePdf(const std::string &path)
{
    // Opened at its end, so tellg gives the size; a file under five bytes cannot hold the header.
    std::ifstream in(pathFromUtf8(path), std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    constexpr std::streamoff kHeader = 5;
    if (size < kHeader)
        return false;
    char header[kHeader] = {};
    in.seekg(0);
    in.read(header, kHeader);
    if (!in || std::memcmp(header, "%PDF-", kHeader) != 0)
        return false;
    // Writers may put whitespace or a few bytes after the last marker.
    constexpr std::streamoff kTail = 1024;
    // Only the last 1024 bytes, or the whole file when it is shorter, are searched: a 600-byte
    // file is read from offset 0, and a %%EOF anywhere in it passes.
    const std::streamoff tailSize = size < kTail ? size : kTail;
    std::string tail(static_cast<std::size_t>(tailSize), '\0');
    in.seekg(size - tailSize);
    in.read(tail.data(), tailSize);
    return in && tail.find("%%EOF") != std::string::npos;
}

} // namespace quenlet
