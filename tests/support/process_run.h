// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tessaline::test {

// How a program that a test ran ended: its exit status (-1 when it crashed or did not end in
// time) and what it wrote to its standard output and error, in the order written.
struct ProcessRun {
    int status = -1;
    QString output;
};

// Runs the program to its end, killing it past the time limit; standard input is empty.
ProcessRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs,
    const QString &folder = QString(),
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace tessaline::test
