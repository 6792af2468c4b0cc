// SPDX-License-Identifier: GPL-3.0-or-later
// What the source check costs per document, beside the bare read of every entry it makes
// anyway (each part read to its end for its CRC): the difference is what reading the package's
// XML on the way costs, the update flags included. Run through index_update_bench.py.
//
//     source_check_bench RUNS DOCUMENT...
//
// Prints one line per document: its name, the median milliseconds of the check and of the bare
// read, and whether it asks for its indexes to be updated.

#include "checks/package_reading.h"
#include "checks/source_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void readEveryEntry(const std::string &path)
{
    int error = 0;
    const quenlet::Zip archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive)
        return;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i)
        quenlet::readPart(archive.get(), static_cast<zip_uint64_t>(i));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: source_check_bench RUNS DOCUMENT...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        bool asks = false;
        const double check = medianMs(runs, [&] { asks = quenlet::checkSource(path).asksForIndexUpdate; });
        const double bare = medianMs(runs, [&] { readEveryEntry(path); });
        std::printf("%s\t%.3f\t%.3f\t%d\n", path.c_str(), check, bare, asks ? 1 : 0);
    }
    return 0;
}
