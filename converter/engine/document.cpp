#include "engine/document.h"

#include "checks/source_check.h"
#include "common/file_url.h"
#include "common/reasons.h"
#include "engine/warm.h"
#include "office/conversion.h"
#include "office/office.h"
#include "office/pdf_file.h"
#include "process/choices.h"
#include "process/leftovers.h"
#include "process/session.h"

#include "os/os.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace quenlet {

namespace fs = std::filesystem;

EngineError::EngineError(const std::string &message, const std::string &detail)
    : std::runtime_error(reasons::failureText(message, detail))
{
}

EngineError::~EngineError() = default;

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

std::string quoted(const std::string &path)
{
    return "\"" + path + "\"";
}

std::string cannotOpen(const std::string &path, const std::string &reason)
{
    return "cannot open " + quoted(path) + ": " + reason;
}

std::string cannotSave(const std::string &path, const std::string &reason)
{
    return "cannot save " + quoted(path) + ": " + reason;
}

// A package with damaged secondary parts is loaded from a private copy without them, under the
// source's own file name; LibreOffice would otherwise refuse the whole package.
std::string copyWithout(const std::string &source, const std::vector<std::string> &parts)
{
    std::error_code ec;
    const std::string dir = session::makePrivateDir({}, kSourceCopyPrefix, ec);
    if (dir.empty())
        return {};
    const std::string copy = utf8FromPath(pathFromUtf8(dir) / pathFromUtf8(source).filename());
    return copyPackageWithout(source, copy, parts) ? copy : std::string();
}

} // namespace

bool updatesIndexes(bool documentAsks, const std::string &setting)
{
    if (setting == "always")
        return true;
    return setting != "never" && documentAsks;
}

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
        m_helperPdf = Office::convertInHelper(m_loaded, m_fontTable, m_updateIndexes);
        if (m_helperPdf.empty())
            throw EngineError(cannotOpen(m_sourceName, reasons::forLoadError({})),
                "LibreOffice's soffice could not convert it");
        return;
    }
    Office &office = Office::instance(m_fontTable);
    LoadOutcome loaded = office.load(fileUrlFromAbsolutePath(m_loaded), documentFontChoices(m_fonts));
    if (!loaded.document) {
        m_refused = true;
        if (!loaded.passwordProtected) {
            m_helperPdf = Office::convertInHelper(m_loaded, m_fontTable, m_updateIndexes);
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

struct Document::Impl {
    Impl(std::string sourceName, std::string sourcePath, std::string loaded, const SourceCheck &check)
        : given(std::move(sourceName))
        , source(std::move(sourcePath))
        , conversion(std::move(loaded), given, check)
    {
    }

    std::string given;
    std::string source;
    Conversion conversion; // of the source, or of a repaired copy of it
    bool saved = false;
};

Document::Document(const std::string &sourcePath)
{
    session::arm(sourcePath);
    warm::prepare();
    const std::string source = absolutePath(sourcePath);
    std::string loaded = source;
    sweepTemporaryLeftovers();

    const SourceCheck check = checkSource(source);
    if (check.refused)
        throw EngineError(cannotOpen(sourcePath, check.reason), check.detail);
    if (!check.damagedParts.empty()) {
        loaded = copyWithout(source, check.damagedParts);
        if (loaded.empty())
            throw EngineError(cannotOpen(sourcePath, reasons::kDamaged), check.detail);
        session::warn(quoted(sourcePath) + ": damaged parts left out (" + check.detail + ")");
    }
    m_impl = std::make_unique<Impl>(sourcePath, source, std::move(loaded), check);
    // With a warm worker at hand the document is loaded there, once Save says where to. A
    // document with fonts of its own needs a LibreOffice without our font table, which the
    // workers are not, and one for soffice needs no worker: both are converted from here.
    if (!workersEnabled() || check.embedsFonts || sofficeOnly())
        m_impl->conversion.open();
}

Document::~Document()
{
    // Once its PDF is in place the process ends here: the exit handlers that run after main
    // would tear LibreOffice down (static destructors registered during the conversion run
    // before ours), and one of them can wait forever on a mutex that a LibreOffice start-up
    // thread still holds.
    if (m_impl && m_impl->saved)
        session::leave(0, {});
}

void Document::Save(const std::string &outputPath)
{
    const std::string target = absolutePath(outputPath);
    const fs::path targetPath = pathFromUtf8(target);
    const std::string folder = utf8FromPath(targetPath.parent_path());
    std::error_code ec;
    if (!fs::is_directory(targetPath.parent_path(), ec))
        throw EngineError(cannotSave(outputPath, "the folder " + quoted(folder) + " does not exist"));
    // Only a regular file (or a link, which the rename replaces, never its target) is replaced.
    const fs::file_status existing = fs::symlink_status(targetPath, ec);
    if (fs::is_directory(existing))
        throw EngineError(cannotSave(outputPath, reasons::kFolder));
    if (fs::exists(existing) && !fs::is_regular_file(existing) && !fs::is_symlink(existing))
        throw EngineError(
            cannotSave(outputPath, reasons::kNotRegularFile), "a named pipe, device or socket is there");
    if (fs::equivalent(targetPath, pathFromUtf8(m_impl->source), ec))
        throw EngineError(cannotSave(outputPath, "it is the source document itself"));

    // Written in a folder of our own, where nobody can plant a link and where LibreOffice's own
    // temporary files land too, then renamed into place. A warm worker writes there for us.
    sweepLeftovers(folder, { kOutputPrefix });
    const std::string privateDir = session::makePrivateDir(folder, kOutputPrefix, ec);
    if (privateDir.empty())
        throw EngineError(cannotSave(outputPath, reasons::forSystemError(ec)), ec.message());
    const std::string temporary = utf8FromPath(pathFromUtf8(privateDir) / targetPath.filename());
    session::setPendingOutput(temporary);
    Conversion &conversion = m_impl->conversion;
    try {
        if (!conversion.opened()) {
            const warm::Answer answer = warm::convert(
                { conversion.loaded(), conversion.sourceName(), target, outputPath, temporary });
            if (answer.outcome == warm::Outcome::Failed)
                throw EngineError(answer.reason, answer.detail);
            if (answer.outcome == warm::Outcome::Unavailable)
                conversion.open();
        }
        if (conversion.opened())
            conversion.save(temporary, target, outputPath);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        std::error_code ignored;
        fs::remove_all(pathFromUtf8(privateDir), ignored);
        session::clearPendingOutput();
        // Thrown anew, not with "throw;": on Windows (mingw-w64) an error thrown on that nobody
        // catches ends the process before it is reported.
        std::rethrow_exception(error);
    }
    session::clearPendingOutput();
    fs::remove_all(pathFromUtf8(privateDir), ec);
    session::markSaved();
    m_impl->saved = true;
}

} // namespace quenlet
