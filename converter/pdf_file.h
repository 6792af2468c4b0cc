#pragma once

#include <string>

namespace quenlet {

// LibreOffice may report success for a file it could not finish; a PDF counts only when it
// starts with the PDF header and ends with an end-of-file marker.
bool looksLikeCompletePdf(const std::string& path);

// A hidden name beside the target, unique to this process, so the target only ever
// changes by one rename and a crash leaves no half-written PDF under its name.
std::string temporaryOutputPath(const std::string& targetPath, long processId);

} // namespace quenlet
