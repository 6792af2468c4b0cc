// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Windows tests' harness: plain C++ (Qt is not built for Windows here), run under Wine.
// A test program is a table of named cases; a failed check ends its case, the others run on.
// The closing line is "N passed, N failed", and any failure makes the status nonzero.

#include <functional>
#include <source_location>
#include <string>
#include <vector>

namespace wintest {

struct Case {
    const char *name;
    std::function<void()> run;
};

void check(bool ok, const std::string &what, std::source_location where = std::source_location::current());

// Points the user's folders (LOCALAPPDATA, TMP, TEMP) into a fresh folder under the working
// folder, for this process and the ones it starts, then runs the cases.
int runCases(const std::vector<Case> &cases);

// A fresh, empty folder of that name inside the test's own folder.
std::string sandbox(const std::string &name);

// Polls the condition until it holds or the time is up; whether it held.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs);

std::string selfPath();

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

} // namespace wintest
