// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "checks/source_check.h"
#include "office/hidden/hidden_load.h"

#include <memory>
#include <string>

namespace quenlet {

// One document on its way to PDF in this process's LibreOffice: the steps the converter
// and the warm worker share. Every failure is an EngineError naming the file as given.
class Conversion {
public:
    // loaded: the checked source, or a repaired copy of it; sourceName: as given, for
    // messages; check: what the look at the source found. A document that carries its own
    // fonts goes to a LibreOffice without our font replacement table (when this conversion
    // starts it) and gets no fonts chosen for it; updatesIndexes decides on its indexes.
    Conversion(std::string loaded, std::string sourceName, const SourceCheck &check);
    ~Conversion();
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;

    const std::string &loaded() const { return m_loaded; }
    const std::string &sourceName() const { return m_sourceName; }

    // Loads the document; one LibreOfficeKit refuses goes to the soffice fallback.
    void open();
    bool opened() const;
    // LibreOfficeKit refused the document: the same LibreOffice must not load another one.
    bool refused() const { return m_refused; }
    // The save failed for want of space where the PDF goes: the target's fault, not the
    // document's nor LibreOffice's.
    bool targetFull() const { return m_targetFull; }

    // Writes the PDF to the temporary path, then renames it onto the target (checked by
    // the caller); on failure the temporary file is gone and the target untouched.
    void save(const std::string &temporary, const std::string &target, const std::string &outputName);

private:
    std::string m_loaded;
    std::string m_sourceName;
    std::unique_ptr<LoadedDocument> m_document;
    std::string m_helperPdf; // set when the soffice fallback converted the document instead
    bool m_refused = false;
    bool m_targetFull = false;
    bool m_updateIndexes = false;
    bool m_fontTable = true;
    std::vector<RecordedFont> m_fonts;
};

// A worker's look at a request's source: throws the EngineError a converter gives for a
// source the check refuses; false for one that only a LibreOffice of the client's own
// converts as its converter would (fonts of its own, damaged parts to leave out). Gives what
// the check found.
bool suitsWorker(const std::string &loaded, const std::string &sourceName, SourceCheck &check);

} // namespace quenlet
