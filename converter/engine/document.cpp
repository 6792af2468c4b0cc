// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/document.h"

#include "checks/source_check.h"
#include "common/file_url.h"
#include "common/reasons.h"
#include "engine/warm.h"
#include "office/conversion.h"
#include "process/choices.h"
#include "process/leftovers.h"
#include "process/session.h"
#include "workers/handover.h"

#include "os/os.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace quenlet {

namespace fs = std::filesystem;

namespace {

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
    const std::string privateDir = handover::makeOutputFolder(folder, ec);
    if (privateDir.empty())
        throw EngineError(cannotSave(outputPath, reasons::forSystemError(ec)), ec.message());
    session::removeOnExit(privateDir);
    Conversion &conversion = m_impl->conversion;
    const warm::Request request
        = handover::request(conversion.loaded(), conversion.sourceName(), target, outputPath, privateDir);
    const std::string &temporary = request.temporary;
    session::setPendingOutput(temporary);
    try {
        if (!conversion.opened()) {
            const warm::Answer answer = warm::convert(request);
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
