#include "document.h"

#include "os/os.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    const std::vector<std::string> args = quenlet::os::arguments(argc, argv);
    if (args.size() < 3) {
        quenlet::serveIfWarmWorker();
        std::fputs("Usage: Quenlet.exe <doc_file> <pdf_file>\n", stdout);
        return 0;
    }
    quenlet::Document document(args[1]);
    document.Save(args[2]);
    return 0;
}
