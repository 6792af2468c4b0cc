#include "document.h"

#include "file_url.h"
#include "office.h"
#include "package_fonts.h"
#include "pdf_file.h"
#include "session.h"

#include <LibreOfficeKit/LibreOfficeKit.hxx>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace quenlet {

namespace fs = std::filesystem;

EngineError::~EngineError() = default;

namespace {

long processId()
{
#if defined(_WIN32)
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

std::string cannotOpen(const std::string& path, const std::string& reason)
{
    return "cannot open " + quoted(path) + ": " + reason;
}

std::string cannotSave(const std::string& path, const std::string& reason)
{
    return "cannot save " + quoted(path) + ": " + reason;
}

// LibreOffice's load errors name the URL and its own source lines ("Unsupported URL
// <file:///...>: "type detection failed" at ./framework/..."); the common ones get words a
// user understands, the rest pass through.
std::string loadFailureReason(const Office::Loaded& loaded)
{
    if (loaded.passwordProtected)
        return "the document is password-protected";
    const std::string& error = loaded.error;
    if (error.empty() || error.find("type detection") != std::string::npos
        || error.find("empty reference") != std::string::npos)
        return "not a document LibreOffice can read (damaged or of an unsupported type)";
    return error;
}

std::string saveFailureReason(const std::string& error)
{
    return error.empty() ? "LibreOffice could not write the PDF" : error;
}

void checkSource(const std::string& absolute, const std::string& given)
{
    std::error_code ec;
    const fs::path path = pathFromUtf8(absolute);
    const auto status = fs::status(path, ec);
    if (!fs::exists(status))
        throw EngineError(cannotOpen(given, "file not found"));
    if (fs::is_directory(status))
        throw EngineError(cannotOpen(given, "it is a folder, not a document"));
#if defined(_WIN32)
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw EngineError(cannotOpen(given, "the file cannot be read"));
    CloseHandle(h);
#else
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EngineError(cannotOpen(given, std::strerror(errno)));
    close(fd);
#endif
    if (fs::file_size(path, ec) == 0 && !ec)
        throw EngineError(cannotOpen(given, "the file is empty"));
}

} // namespace

struct Document::Impl
{
    std::string given;
    std::string source;
    std::unique_ptr<lok::Document> document;
    std::string helperPdf; // set when a helper process converted the document instead
    bool saved = false;
};

Document::Document(const std::string& sourcePath)
    : m_impl(std::make_unique<Impl>())
{
    session::arm(sourcePath);
    m_impl->given = sourcePath;
    m_impl->source = absolutePath(sourcePath);
    checkSource(m_impl->source, sourcePath);

    Office &office = Office::instance(!packageEmbedsFonts(m_impl->source));
    Office::Loaded loaded = office.load(fileUrlFromAbsolutePath(m_impl->source));
    if (!loaded.document) {
        if (!loaded.passwordProtected) {
            m_impl->helperPdf = office.convertInHelper(m_impl->source);
            if (!m_impl->helperPdf.empty())
                return;
        }
        throw EngineError(cannotOpen(sourcePath, loadFailureReason(loaded)));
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

void Document::Save(const std::string& outputPath)
{
    const std::string target = absolutePath(outputPath);
    const fs::path targetPath = pathFromUtf8(target);
    std::error_code ec;
    if (!fs::is_directory(targetPath.parent_path(), ec))
        throw EngineError(cannotSave(outputPath, "the folder " + quoted(utf8FromPath(targetPath.parent_path()))
                                                     + " does not exist"));
    if (fs::is_directory(targetPath, ec))
        throw EngineError(cannotSave(outputPath, "it is a folder"));
#if !defined(_WIN32)
    if (access(targetPath.parent_path().c_str(), W_OK | X_OK) != 0)
        throw EngineError(cannotSave(outputPath, "the folder " + quoted(utf8FromPath(targetPath.parent_path()))
                                                     + " cannot be written"));
#endif
    if (fs::equivalent(targetPath, pathFromUtf8(m_impl->source), ec))
        throw EngineError(cannotSave(outputPath, "it is the source document itself"));

    const std::string temporary = temporaryOutputPath(target, processId());
    session::setPendingOutput(temporary);
    const auto fail = [&temporary](const std::string& message) {
        std::error_code ignored;
        fs::remove(pathFromUtf8(temporary), ignored);
        session::clearPendingOutput();
        return EngineError(message);
    };

    if (!m_impl->helperPdf.empty()) {
        fs::copy_file(pathFromUtf8(m_impl->helperPdf), pathFromUtf8(temporary), fs::copy_options::overwrite_existing,
                      ec);
        if (ec)
            throw fail(cannotSave(outputPath, ec.message()));
    } else if (!m_impl->document->saveAs(fileUrlFromAbsolutePath(temporary).c_str(), "pdf", nullptr)) {
        throw fail(cannotSave(outputPath, saveFailureReason(Office::instance().lastError())));
    }
    if (!looksLikeCompletePdf(temporary))
        throw fail(cannotSave(outputPath, "LibreOffice wrote no complete PDF"));
    fs::rename(pathFromUtf8(temporary), targetPath, ec);
    if (ec)
        throw fail(cannotSave(outputPath, ec.message()));
    session::clearPendingOutput();
    session::markSaved();
    m_impl->saved = true;
}

} // namespace quenlet
