// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quenlet {

// LibreOfficeKit's PDF export does not apply the profile's PDF settings as soffice does: left to
// itself it turns comments into PDF notes and compresses pictures harder. These are the profile
// defaults soffice exports with, every one that shapes a Writer document's PDF, so a document
// comes out the same whichever way it took (bench/parity_bench.py compares them).
struct PdfSetting {
    const char *name;
    const char *type; // "boolean" or "long"
    const char *value;
};

inline constexpr PdfSetting kPdfSettings[] = {
    { "ExportNotes", "boolean", "false" },
    { "ExportNotesPages", "boolean", "false" },
    { "ExportOnlyNotesPages", "boolean", "false" },
    { "UseLosslessCompression", "boolean", "false" },
    { "Quality", "long", "90" },
    { "ReduceImageResolution", "boolean", "true" },
    { "MaxImageResolution", "long", "300" },
    { "SelectPdfVersion", "long", "0" },
    { "UseTaggedPDF", "boolean", "false" },
    { "PDFUACompliance", "boolean", "false" },
    { "ExportBookmarks", "boolean", "true" },
    { "OpenBookmarkLevels", "long", "-1" },
    { "ExportBookmarksToPDFDestination", "boolean", "false" },
    { "ExportFormFields", "boolean", "true" },
    { "FormsType", "long", "0" },
    { "AllowDuplicateFieldNames", "boolean", "false" },
    { "ExportPlaceholders", "boolean", "false" },
    { "IsSkipEmptyPages", "boolean", "true" },
    { "IsAddStream", "boolean", "false" },
    { "ExportLinksRelativeFsys", "boolean", "true" },
    { "ConvertOOoTargetToPDFTarget", "boolean", "false" },
};

} // namespace quenlet
