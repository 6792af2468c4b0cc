// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/document.h"
#include "engine/warm.h"
#include "engine/worker_server.h"

#include "os/os.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const std::vector<std::string> args = quenlet::os::arguments(argc, argv);
    // Asked by the window as soon as its list has a document, so the run finds LibreOffice
    // started.
    if (args.size() == 2 && args[1] == "--warm-up")
        return quenlet::warmUpWorker() ? 0 : 1;
    if (args.size() < 3) {
        quenlet::serveIfWarmWorker();
        std::fputs("Usage: Quenlet.exe <doc_file> <pdf_file>\n", stdout);
        return 0;
    }
    quenlet::Document document(args[1]);
    document.Save(args[2]);
    return 0;
}
