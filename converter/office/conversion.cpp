// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/conversion.h"

#include "common/engine_error.h"
#include "common/file_url.h"
#include "common/reasons.h"
#include "fonts/font_choice.h"
#include "office/office.h"
#include "office/pdf_file.h"
#include "process/choices.h"
#include "process/session.h"

#include "os/os.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace quenlet {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kNearlyFullBytes = 1 << 20;

// LibreOffice reports a full disk as a general input/output error, or not at all and leaves a
// PDF cut short; the free space tells.
bool nearlyFull(const std::string &dir)
{
    std::error_code ec;
    const fs::space_info space = fs::space(pathFromUtf8(dir), ec);
    return !ec && space.available < kNearlyFullBytes;
}

} // namespace

bool suitsWorker(const std::string &loaded, const std::string &sourceName, SourceCheck &check)
{
    check = checkSource(loaded);
    if (check.refused)
        throw EngineError(cannotOpen(sourceName, check.reason), check.detail);
    return check.damagedParts.empty() && !check.embedsFonts;
}

Conversion::Conversion(std::string loaded, std::string sourceName, const SourceCheck &check)
    : m_loaded(std::move(loaded))
    , m_sourceName(std::move(sourceName))
    , m_updateIndexes(updatesIndexes(check.asksForIndexUpdate, os::environment(kUpdateFieldsVariable)))
    , m_fontTable(!check.embedsFonts)
    , m_fonts(check.embedsFonts ? std::vector<RecordedFont>() : check.fonts)
{
}

// A worker closes each document to keep its memory; in the converter the process ends
// before this runs.
Conversion::~Conversion() = default;

void Conversion::open()
{
    if (sofficeOnly()) {
        const Office::HelperOutcome helper = Office::convertInHelper(m_loaded, m_fontTable, m_updateIndexes);
        m_helperPdf = helper.pdf;
        if (!m_helperPdf.empty())
            return;
        const LoadRefusal refusal
            = helper.refusal.value_or(LoadRefusal { false, "LibreOffice's soffice could not convert it" });
        throw EngineError(cannotOpen(m_sourceName,
                              refusal.passwordProtected ? reasons::kPasswordProtected
                                                        : reasons::forLoadError(refusal.error)),
            refusal.error);
    }
    Office &office = Office::instance(m_fontTable);
    LoadOutcome loaded = office.load(fileUrlFromAbsolutePath(m_loaded), documentFontChoices(m_fonts));
    if (!loaded.document) {
        m_refused = true;
        if (!loaded.passwordProtected) {
            m_helperPdf = Office::convertInHelper(m_loaded, m_fontTable, m_updateIndexes).pdf;
            if (!m_helperPdf.empty())
                return;
        }
        throw EngineError(
            cannotOpen(m_sourceName,
                loaded.passwordProtected ? reasons::kPasswordProtected : reasons::forLoadError(loaded.error)),
            loaded.error);
    }
    m_document = std::move(loaded.document);
    if (m_updateIndexes)
        m_document->updateIndexes();
}

bool Conversion::opened() const
{
    return m_document || !m_helperPdf.empty();
}

void Conversion::save(const std::string &temporary, const std::string &target, const std::string &outputName)
{
    session::setPendingOutput(temporary);
    const auto fail = [this, &temporary, &outputName](const std::string &reason, const std::string &detail) {
        std::error_code ignored;
        fs::remove(pathFromUtf8(temporary), ignored);
        session::clearPendingOutput();
        m_targetFull = reason == reasons::kDiskFull;
        return EngineError(cannotSave(outputName, reason), detail);
    };

    const std::string folder = utf8FromPath(pathFromUtf8(temporary).parent_path());
    std::error_code ec;
    if (!m_helperPdf.empty()) {
        fs::copy_file(pathFromUtf8(m_helperPdf), pathFromUtf8(temporary), ec);
        if (ec)
            throw fail(reasons::forSystemError(ec), ec.message());
    } else if (std::string error; !m_document->savePdf(fileUrlFromAbsolutePath(temporary), error)) {
        throw fail(nearlyFull(folder) ? reasons::kDiskFull : reasons::forSaveError(error), error);
    }
    if (!looksLikeCompletePdf(temporary))
        throw fail(nearlyFull(folder) ? reasons::kDiskFull : "LibreOffice wrote no complete PDF", {});
    fs::rename(pathFromUtf8(temporary), pathFromUtf8(target), ec);
    if (ec)
        throw fail(reasons::forSystemError(ec), ec.message());
    session::clearPendingOutput();
}

} // namespace quenlet
