// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/engine_error.h"

#include "common/reasons.h"

namespace quenlet {

// Both parts go through failureText, so any breaks or tabs in them become blanks, and a detail
// that is empty or only blanks adds no line.
EngineError::EngineError(const std::string &message, const std::string &detail)
    : std::runtime_error(reasons::failureText(message, detail))
{
}

EngineError::~EngineError() = default;

std::string quoted(const std::string &path)
{
    return "\"" + path + "\"";
}

std::string cannotOpen(const std::string &path, const std::string &reason)
{
    // For example, cannotOpen("a b.docx", "disk full") gives: cannot open "a b.docx": disk full.
    return "cannot open " + quoted(path) + ": " + reason;
}

std::string cannotSave(const std::string &path, const std::string &reason)
{
    return "cannot save " + quoted(path) + ": " + reason;
}

} // namespace quenlet
