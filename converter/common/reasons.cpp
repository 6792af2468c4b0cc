// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/reasons.h"

#include <algorithm>
#include <cstdio>

namespace quenlet::reasons {

namespace {

bool has(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// The error classes that name the system's refusal rather than the document.
const char *forOfficeClass(const std::string &officeError)
{
    // The classes are matched as substrings in this order. A text naming none of them gives null,
    // so each caller applies its own fallback.
    if (has(officeError, "Class:Space"))
        return kDiskFull;
    if (has(officeError, "Class:Access") || has(officeError, "Class:Locking"))
        return kPermissionDenied;
    if (has(officeError, "Class:NotExists"))
        return kNotFound;
    return nullptr;
}

} // namespace

std::string forSystemError(const std::error_code &error)
{
    // Comparing with errc goes through the error category's equivalence, so platform-specific
    // codes map as well. A file too large counts as a full disk.
    if (error == std::errc::no_space_on_device || error == std::errc::file_too_large)
        return kDiskFull;
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted
        || error == std::errc::read_only_file_system)
        return kPermissionDenied;
    if (error == std::errc::no_such_file_or_directory)
        return kNotFound;
    return error.message();
}

std::string forLoadError(const std::string &officeError)
{
    if (const char *reason = forOfficeClass(officeError))
        return reason;
    // Any text without a known class counts as damage, an empty one included.
    return kDamaged;
}

std::string forSaveError(const std::string &officeError)
{
    if (const char *reason = forOfficeClass(officeError))
        return reason;
    return "LibreOffice could not write the PDF";
}

std::string oneLine(std::string text)
{
    for (char &c : text) {
        // Each break or tab becomes one blank, so "a\r\nb" becomes "a  b". Only trailing blanks
        // are trimmed, not leading ones.
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string failureText(const std::string &reason, const std::string &detail)
{
    const std::string shownDetail = oneLine(detail);
    // For example, reason "disk full" with detail "x\n" gives "detail: x\ndisk full".
    return (shownDetail.empty() ? std::string() : "detail: " + shownDetail + "\n") + oneLine(reason);
}

std::string converterLines(const std::string &text)
{
    std::string lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // find gives npos on the last line, which min clamps to the size. "a\n" gives one line,
        // while "a\n\nb" gives three, the middle one "Quenlet: " alone. Empty text gives an empty
        // result.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines += "Quenlet: " + oneLine(text.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return lines;
}

namespace {

std::string secondsText(double seconds)
{
    char text[32];
    // %g drops trailing zeros (30.0 gives "30", 2.5 gives "2.5") and switches to exponent form
    // from a million on ("1e+06"). 32 bytes hold any such text.
    std::snprintf(text, sizeof(text), "%g", seconds);
    return text;
}

} // namespace

std::string tookLonger(const std::string &source, double limitSeconds)
{
    return "conversion of \"" + source + "\" took longer than " + secondsText(limitSeconds)
        + " s and was stopped";
}

std::string waitedLonger(const std::string &source, double boundSeconds)
{
    return "conversion of \"" + source + "\" waited longer than " + secondsText(boundSeconds)
        + " s for a free worker and was stopped";
}

std::string withoutWorkers(const std::string &refusal)
{
    return refusal + "; each document starts a LibreOffice of its own, which takes several times as long";
}

} // namespace quenlet::reasons
