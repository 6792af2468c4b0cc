#include "document.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        quenlet::serveIfWarmWorker();
        std::fputs("Usage: Quenlet.exe <doc_file> <pdf_file>\n", stdout);
        return 0;
    }
    quenlet::Document document(argv[1]);
    document.Save(argv[2]);
    return 0;
}
