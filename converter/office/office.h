// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fonts/font_substitutions.h"
#include "office/hidden/hidden_load.h"
#include "office/profile.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lok {
class Office;
} // namespace lok

namespace quenlet {

// The one LibreOffice instance of this process, started on first use. Kept apart from
// Document so a long-lived engine can start it ahead of the first document.
class Office {
public:
    // Throws EngineError when LibreOffice cannot be found or started. The first call starts
    // it, with or without our font replacement table.
    static Office &instance(bool fontTable = true);

    // Hidden where this LibreOffice allows it, otherwise through documentLoad. With our font
    // table, the document's missing fonts are drawn in the faces chosen for them (where this
    // LibreOffice lets us choose), in place of those of the document loaded before.
    LoadOutcome load(const std::string &url, const std::vector<FontSubstitution> &fontChoices);
    // How documents load here: "hidden", or "documentLoad (why)", and whether fonts are chosen
    // per document, once said in a worker's status.
    const std::string &loadWay() const { return m_loadWay; }

    std::string lastError();

    // Whether the folders this LibreOffice works in (its profile, its temporary folder and what
    // it made there) are still there and ours: a temp cleaner may have emptied the temporary
    // folder under a long-lived worker, and every later save would fail.
    bool footingHolds() const;
    // Takes note of what LibreOffice has made in its temporary folder so far, after a
    // conversion that worked.
    void noteFooting();

    // What a helper process made of a document: the PDF's path in a private temporary folder, or
    // empty; and when there is none because soffice could not load the document, why.
    struct HelperOutcome {
        std::string pdf;
        std::optional<LoadRefusal> refusal;
    };

    // For documents LibreOfficeKit refuses but a whole soffice process may convert: converts in
    // a helper process with a profile of its own, a completed copy of the shared one, with or
    // without our font table, its indexes updated when asked. Throws EngineError when
    // LibreOffice cannot be found.
    static HelperOutcome convertInHelper(const std::string &sourcePath, bool fontTable, bool updateIndexes);

private:
    explicit Office(bool fontTable);
    static void onEvent(int type, const char *payload, void *office);

    lok::Office *m_kit = nullptr;
    std::unique_ptr<hidden::Loader> m_hidden;
    bool m_fontTable = true;
    // The fonts chosen for the documents loaded last, in place until another set is needed:
    // every change empties LibreOffice's font caches.
    std::vector<FontSubstitution> m_fontChoices;
    std::string m_loadWay;
    std::string m_profileDir;
    std::string m_temporaryDir;
    std::vector<std::string> m_temporaryContents;
    bool m_passwordAsked = false;
};

} // namespace quenlet
