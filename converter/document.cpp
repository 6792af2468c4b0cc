#include "document.h"

#include "file_url.h"
#include "leftovers.h"
#include "office.h"
#include "pdf_file.h"
#include "reasons.h"
#include "session.h"
#include "source_check.h"

#include <LibreOfficeKit/LibreOfficeKit.hxx>

#include "os/os.h"

#include <filesystem>
#include <system_error>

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

struct Document::Impl {
    std::string given;
    std::string source;
    std::string loaded; // the source, or a repaired copy of it
    std::unique_ptr<lok::Document> document;
    std::string helperPdf; // set when a helper process converted the document instead
    bool saved = false;
};

Document::Document(const std::string &sourcePath) : m_impl(std::make_unique<Impl>())
{
    session::arm(sourcePath);
    m_impl->given = sourcePath;
    m_impl->source = absolutePath(sourcePath);
    m_impl->loaded = m_impl->source;
    sweepTemporaryLeftovers();

    const SourceCheck check = checkSource(m_impl->source);
    if (check.refused)
        throw EngineError(cannotOpen(sourcePath, check.reason), check.detail);
    if (!check.damagedParts.empty()) {
        m_impl->loaded = copyWithout(m_impl->source, check.damagedParts);
        if (m_impl->loaded.empty())
            throw EngineError(cannotOpen(sourcePath, reasons::kDamaged), check.detail);
        session::warn(quoted(sourcePath) + ": damaged parts left out (" + check.detail + ")");
    }

    Office &office = Office::instance();
    Office::Loaded loaded = office.load(fileUrlFromAbsolutePath(m_impl->loaded));
    if (!loaded.document) {
        if (!loaded.passwordProtected) {
            m_impl->helperPdf = office.convertInHelper(m_impl->loaded);
            if (!m_impl->helperPdf.empty())
                return;
        }
        throw EngineError(
            cannotOpen(sourcePath,
                loaded.passwordProtected ? reasons::kPasswordProtected : reasons::forLoadError(loaded.error)),
            loaded.error);
    }
    m_impl->document = std::move(loaded.document);
}

Document::~Document()
{
    // LibreOffice's document tear-down can hang or crash; the document is abandoned, not
    // destroyed. Once its PDF is in place the process ends here: the exit handlers that run
    // after main would tear LibreOffice down (static destructors registered during the
    // conversion run before ours), and one of them can wait forever on a mutex that a
    // LibreOffice start-up thread still holds.
    if (m_impl)
        static_cast<void>(m_impl->document.release());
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
    // temporary files land too, then renamed into place.
    sweepLeftovers(folder, { kOutputPrefix });
    const std::string privateDir = session::makePrivateDir(folder, kOutputPrefix, ec);
    if (privateDir.empty())
        throw EngineError(cannotSave(outputPath, reasons::forSystemError(ec)), ec.message());
    const std::string temporary = utf8FromPath(pathFromUtf8(privateDir) / targetPath.filename());
    session::setPendingOutput(temporary);
    const auto fail = [&privateDir](const std::string &reason, const std::string &detail) {
        std::error_code ignored;
        fs::remove_all(pathFromUtf8(privateDir), ignored);
        session::clearPendingOutput();
        return EngineError(reason, detail);
    };

    if (!m_impl->helperPdf.empty()) {
        fs::copy_file(pathFromUtf8(m_impl->helperPdf), pathFromUtf8(temporary), ec);
        if (ec)
            throw fail(cannotSave(outputPath, reasons::forSystemError(ec)), ec.message());
    } else if (!m_impl->document->saveAs(fileUrlFromAbsolutePath(temporary).c_str(), "pdf", nullptr)) {
        const std::string error = Office::instance().lastError();
        throw fail(cannotSave(outputPath,
                       nearlyFull(privateDir) ? reasons::kDiskFull : reasons::forSaveError(error)),
            error);
    }
    if (!looksLikeCompletePdf(temporary))
        throw fail(cannotSave(outputPath,
                       nearlyFull(privateDir) ? reasons::kDiskFull : "LibreOffice wrote no complete PDF"),
            {});
    fs::rename(pathFromUtf8(temporary), targetPath, ec);
    if (ec)
        throw fail(cannotSave(outputPath, reasons::forSystemError(ec)), ec.message());
    session::clearPendingOutput();
    fs::remove_all(pathFromUtf8(privateDir), ec);
    session::markSaved();
    m_impl->saved = true;
}

} // namespace quenlet
