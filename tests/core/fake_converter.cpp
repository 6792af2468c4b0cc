// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the converter where a test needs a converter that behaves in a chosen
// way. Each line of the source document is an instruction:
//   sleep <ms>      wait before going on
//   wait-for <path> wait until the file is there (a minute at most) before going on
//   say <text>      print the text to standard error
//   exit <status>   end with the status, writing nothing
//   write <text>    write the text as the whole output and end with status 0
//   crash           end abnormally
//   needs-engine <file name>  end with status 2 unless that file lies beside the program
// Without an exit or crash it writes a small PDF to the output path. Every start is
// appended to the file named by FAKE_CONVERTER_LOG: the program path and each argument
// on a line of its own, then a blank line.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char *argv[])
{
    if (const char *log = std::getenv("FAKE_CONVERTER_LOG")) {
        std::ofstream out(log, std::ios::app);
        for (int i = 0; i < argc; ++i)
            out << argv[i] << '\n';
        out << '\n';
    }
    if (argc < 3) {
        std::cout << "Usage: Quenlet.exe <doc_file> <pdf_file>\n";
        return 0;
    }
    std::ifstream source(argv[1]);
    if (!source) {
        std::cerr << "cannot open " << argv[1] << '\n';
        return 1;
    }
    std::string line;
    while (std::getline(source, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        } else if (command == "wait-for") {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!std::filesystem::exists(rest) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (command == "say") {
            std::cerr << rest << '\n';
        } else if (command == "exit") {
            return std::stoi(rest);
        } else if (command == "write") {
            std::ofstream(argv[2], std::ios::binary) << rest;
            return 0;
        } else if (command == "crash") {
            std::abort();
        } else if (command == "needs-engine") {
            const auto beside = std::filesystem::path(argv[0]).parent_path() / rest;
            if (!std::filesystem::exists(beside)) {
                std::cerr << "engine missing\n";
                return 2;
            }
        }
    }
    std::ofstream pdf(argv[2], std::ios::binary);
    pdf << "%PDF-1.4\n% fake\n%%EOF\n";
    return pdf ? 0 : 3;
}
