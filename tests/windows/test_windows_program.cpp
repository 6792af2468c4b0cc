// SPDX-License-Identifier: GPL-3.0-or-later
// Quenlet.exe as a Windows user meets it without LibreOffice: its usage line, the sources it
// refuses before LibreOffice is needed, and what it says when LibreOffice is missing. Every
// refusal is one line on standard error, a nonzero status, and nothing written or touched.

#include "check.h"

#include "common/file_url.h"
#include "os/os.h"

#include <zip.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

using namespace quenlet;
using wintest::check;

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

HANDLE inheritableFile(const fs::path &path)
{
    SECURITY_ATTRIBUTES inherit { sizeof(inherit), nullptr, TRUE };
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Result runConverter(const std::vector<std::string> &args)
{
    const fs::path program = pathFromUtf8(wintest::selfPath()).parent_path() / "Quenlet.exe";
    const fs::path streams = pathFromUtf8(wintest::sandbox("streams"));
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const std::string &arg : args)
        line += L" \"" + pathFromUtf8(arg).wstring() + L"\"";
    Result result;
    {
        const HANDLE out = inheritableFile(streams / "out");
        const HANDLE err = inheritableFile(streams / "err");
        STARTUPINFOW startup {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process {};
        const bool started = CreateProcessW(
            program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        CloseHandle(out);
        CloseHandle(err);
        check(started, "Quenlet.exe starts");
        const bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
        if (!ended)
            TerminateProcess(process.hProcess, 1);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        check(ended, "Quenlet.exe ends within two minutes");
        result.status = static_cast<int>(status);
    }
    // Lines end in CR LF on Windows, as the main program expects them.
    for (auto [text, name] : { std::pair { &result.out, "out" }, std::pair { &result.err, "err" } }) {
        *text = wintest::readFile(utf8FromPath(streams / name));
        std::erase(*text, '\r');
    }
    return result;
}

// A Word document as small as a package can be.
void writeDocx(const std::string &path)
{
    static const char *const parts[][2] = {
        { "[Content_Types].xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
            "Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
            "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
            "ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>" },
        { "_rels/.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
            "Target=\"word/document.xml\"/></Relationships>" },
        { "word/document.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
            "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>"
            "Hello</w:t></w:r></w:p></w:body></w:document>" },
    };
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    check(archive != nullptr, "the package is made");
    for (const auto &part : parts) {
        zip_source_t *source = zip_source_buffer(archive, part[1], std::strlen(part[1]), 0);
        check(source && zip_file_add(archive, part[0], source, ZIP_FL_OVERWRITE) >= 0, part[0]);
    }
    check(zip_close(archive) == 0, "the package is written");
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(pathFromUtf8(dir)))
        names.push_back(utf8FromPath(entry.path().filename()));
    return names;
}

// A refusal: one line naming the document and the reason, and no file left behind.
void checkRefusal(
    const Result &r, const std::string &named, const std::string &reason, const std::string &output)
{
    check(r.status != 0, "a nonzero status");
    check(r.out.empty(), "nothing on standard output: " + r.out);
    check(!r.err.empty() && r.err.back() == '\n',
        "standard error ends its line: \"" + r.err + "\", status " + std::to_string(r.status));
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    check(last.rfind("Quenlet: ", 0) == 0, "the line is the converter's: " + r.err);
    check(last.find(named) != std::string::npos, "it names " + named + ": " + r.err);
    check(last.find(reason) != std::string::npos, "it says " + reason + ": " + r.err);
    check(entries(output).empty(), "nothing is left in the output folder");
}

void usageLine()
{
    for (const std::vector<std::string> &args : { std::vector<std::string> {}, { "only-one.docx" } }) {
        const Result r = runConverter(args);
        check(r.status == 0, "status 0, not " + std::to_string(r.status));
        check(r.out == "Usage: Quenlet.exe <doc_file> <pdf_file>\n", "the usage line: " + r.out);
        check(r.err.empty(), "nothing on standard error: " + r.err);
    }
}

void refusedSources()
{
    struct Row {
        const char *name;
        const char *bytes; // nullptr: a folder
        const char *reason;
    };
    const Row rows[] = {
        { "notes.docx", "just some text\n", "not a Word document" },
        { "damaged.docx", "PK\x03\x04 and then no package at all", "damaged document" },
        { "a folder.docx", nullptr, "it is a folder, not a document" },
        { "Bericht f\xC3\xBCr J\xC3\xB6rg \xE6\x8A\xA5\xE5\x91\x8A.docx", "plain text\n",
            "not a Word document" },
        { "missing.docx", "", "file not found" },
    };
    for (const Row &row : rows) {
        const std::string sources = wintest::sandbox("sources");
        const std::string output = wintest::sandbox("output");
        const std::string source = utf8FromPath(pathFromUtf8(sources) / pathFromUtf8(row.name));
        if (!row.bytes)
            fs::create_directory(pathFromUtf8(source));
        else if (*row.bytes)
            wintest::writeFile(source, row.bytes);
        const Result r = runConverter({ source, output + "\\out.pdf" });
        checkRefusal(r, row.name, row.reason, output);
        if (row.bytes && *row.bytes)
            check(wintest::readFile(source) == row.bytes, "the source is untouched");
    }
}

void noLibreOfficeIsSaidSo()
{
    // Straight from the converter, and through a worker that cannot start LibreOffice either.
    for (const char *workers : { "0", "1" }) {
        os::setEnvironment("TESSALINE_WORKERS", workers, true);
        const std::string source = wintest::sandbox("document") + "\\letter.docx";
        writeDocx(source);
        const std::string output = wintest::sandbox("output");
        const auto start = std::chrono::steady_clock::now();
        const Result r = runConverter({ source, output + "\\letter.pdf" });
        check(std::chrono::steady_clock::now() - start < std::chrono::seconds(60), "a failure does not wait");
        checkRefusal(r, "LibreOffice not found", "install LibreOffice", output);
    }
    os::setEnvironment("TESSALINE_WORKERS", "", true);
}

} // namespace

int main()
{
    return wintest::runCases({
        { "usage line", usageLine },
        { "sources refused before LibreOffice is needed", refusedSources },
        { "no LibreOffice is said so", noLibreOfficeIsSaidSo },
    });
}
