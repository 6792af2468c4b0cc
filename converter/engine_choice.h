#pragma once

namespace quenlet {

// How the user asks documents to be converted; a worker serves only converters that ask alike.
inline constexpr const char *kEngineVariable = "TESSALINE_ENGINE";
inline constexpr const char *kSofficeEngine = "soffice";
// A diagnostic: documents load through LibreOfficeKit's own documentLoad, as they do where the
// office lacks what the hidden load needs.
inline constexpr const char *kVisibleLoadEngine = "kit-visible";

} // namespace quenlet
