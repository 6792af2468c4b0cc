#include "package_fonts.h"

#include "file_url.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>

namespace quenlet {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLongestComment = 0xffff;
// A real document's directory is a few kilobytes; a stranger's claim of more is not read.
constexpr std::uint32_t kLargestDirectory = 16u << 20;

std::uint32_t little(const std::string &bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

bool readAt(std::ifstream &in, std::uint64_t offset, std::string &into)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(into.data(), static_cast<std::streamsize>(into.size()));
    return static_cast<std::size_t>(in.gcount()) == into.size();
}

} // namespace

bool packageEmbedsFonts(const std::string &path)
{
    std::ifstream in(pathFromUtf8(path), std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    if (size < kEndRecordSize)
        return false;
    // The end record sits last, after a comment of up to 64 KiB.
    std::string tail(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kLongestComment)), '\0');
    if (!readAt(in, size - tail.size(), tail))
        return false;
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        if (little(tail, at, 4) != kEndOfDirectory)
            continue;
        const std::uint32_t directorySize = little(tail, at + 12, 4);
        const std::uint32_t directoryOffset = little(tail, at + 16, 4);
        if (directorySize > kLargestDirectory || directoryOffset > size
            || directorySize > size - directoryOffset)
            return false;
        std::string directory(directorySize, '\0');
        if (!readAt(in, directoryOffset, directory))
            return false;
        for (std::size_t entry = 0; entry + kEntrySize <= directory.size();) {
            if (little(directory, entry, 4) != kDirectoryEntry)
                return false;
            const std::size_t nameLength = little(directory, entry + 28, 2);
            const std::size_t rest
                = nameLength + little(directory, entry + 30, 2) + little(directory, entry + 32, 2);
            if (entry + kEntrySize + nameLength > directory.size())
                return false;
            if (std::string_view(directory.data() + entry + kEntrySize, nameLength)
                    .starts_with("word/fonts/"))
                return true;
            entry += kEntrySize + rest;
        }
        return false;
    }
    return false;
}

} // namespace quenlet
