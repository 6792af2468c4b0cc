// SPDX-License-Identifier: GPL-3.0-or-later
// What LibreOfficeKit alone costs per document, with no converter around it: the floor under
// any warm engine built on it. Loads each document, saves it as PDF and closes it, twice over
// the list; the second pass is timed, so only per-document work counts.
//
//     kit_per_document PROFILE_URL DOC...
//
// PROFILE_URL: a completed LibreOffice profile (file:///...), e.g. a copy of the converter's
// shared one. Prints the mean milliseconds of load, save and close. LibreOffice's temporary
// files and the PDFs go to a folder of its own, removed at the end.

#include <LibreOfficeKit/LibreOfficeKit.hxx>
#include <LibreOfficeKit/LibreOfficeKitInit.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fputs("usage: kit_per_document PROFILE_URL DOC...\n", stderr);
        return 2;
    }
    setenv("SAL_USE_VCLPLUGIN", "svp", 0);
    const char *tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/kit-per-document-XXXXXX";
    if (!mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("TMPDIR", scratch.c_str(), 1);
    lok::Office *office = lok::lok_cpp_init("/usr/lib/libreoffice/program", argv[1]);
    if (!office) {
        std::fputs("LibreOfficeKit did not start\n", stderr);
        return 1;
    }
    const std::string pdf = "file://" + scratch + "/out.pdf";
    double load = 0, save = 0, close = 0;
    int timed = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 2; i < argc; ++i) {
            const std::string url = "file://" + std::filesystem::absolute(argv[i]).string();
            const auto start = Clock::now();
            std::unique_ptr<lok::Document> document(office->documentLoad(url.c_str(), "Batch=true"));
            const auto loaded = Clock::now();
            if (!document) {
                std::fprintf(stderr, "refused: %s\n", argv[i]);
                continue;
            }
            document->saveAs(pdf.c_str(), "pdf", nullptr);
            const auto saved = Clock::now();
            document.reset();
            if (pass == 1) {
                load += milliseconds(start, loaded);
                save += milliseconds(loaded, saved);
                close += milliseconds(saved, Clock::now());
                ++timed;
            }
        }
    }
    if (timed > 0)
        std::printf("%d documents: load %.1f ms, save %.1f ms, close %.1f ms, total %.1f ms per document\n",
            timed, load / timed, save / timed, close / timed, (load + save + close) / timed);
    // LibreOffice's tear-down can hang; the converter leaves the same way.
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    std::_Exit(0);
}
