#include "document.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Asked by the window as soon as its list has a document, so the run finds LibreOffice
    // started.
    if (argc == 2 && std::strcmp(argv[1], "--warm-up") == 0)
        return quenlet::warmUpWorker() ? 0 : 1;
    if (argc < 3) {
        quenlet::serveIfWarmWorker();
        std::fputs("Usage: Quenlet.exe <doc_file> <pdf_file>\n", stdout);
        return 0;
    }
    quenlet::Document document(argv[1]);
    document.Save(argv[2]);
    return 0;
}
