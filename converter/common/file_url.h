// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quenlet {

std::filesystem::path pathFromUtf8(const std::string &path);
std::string utf8FromPath(const std::filesystem::path &path);

// The absolute, lexically normal form of a UTF-8 path, relative ones taken from the
// current folder.
std::string absolutePath(const std::string &path);

// A file:// URL for an absolute UTF-8 path, as LibreOffice wants it: every byte outside
// the unreserved set is percent-encoded, so spaces, '#', '%', '?' and non-ASCII names
// survive. Windows drive paths ("C:\a") and UNC paths ("\\host\share") are accepted too.
std::string fileUrlFromAbsolutePath(std::string_view path);

} // namespace quenlet
