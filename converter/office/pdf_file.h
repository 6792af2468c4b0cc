// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quenlet {

// LibreOffice may report success for a file it could not finish; a PDF counts only when it
// starts with the PDF header and ends with an end-of-file marker.
bool looksLikeCompletePdf(const std::string &path);

} // namespace quenlet
