// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessaline::test {

// The stand-in converter built beside the tests (see fake_converter.cpp).
inline QString fakeConverterPath()
{
    return QStringLiteral(FAKE_CONVERTER_PATH);
}

// Each start the fake converter logged to logPath: the program path, then the arguments.
inline QList<QStringList> fakeConverterStarts(const QString &logPath)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> starts;
    QStringList current;
    for (const QString &line : QString::fromLocal8Bit(log.readAll()).split(u'\n')) {
        if (!line.isEmpty()) {
            current.append(line);
        } else if (!current.isEmpty()) {
            starts.append(current);
            current.clear();
        }
    }
    return starts;
}

} // namespace tessaline::test
