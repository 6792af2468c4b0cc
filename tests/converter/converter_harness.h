// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Running the real converter and looking at what it wrote, shared by the converter's tests.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace harness {

inline constexpr int kRunLimitMs = 120000;

QString converterPath();
QString toolsDir();

struct Result {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;

    // The converter's last line on standard error, without its name: what the window shows.
    QString lastLine() const;
};

QProcess *startConverter(const QStringList &args, const QProcessEnvironment &env);
Result finish(QProcess *process, const QElapsedTimer &clock);
Result runConverter(
    const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Standard output of a program that must end within the run limit; empty when it does not.
QByteArray runTool(const QString &program, const QStringList &args);

// soffice --convert-to format, with LibreOffice's defaults in a fresh profile of its own: what
// the file it wrote into outDir is called, or "" when it wrote none. The profile is kept in
// the folder given as profile, removed when none is given.
QString sofficeConvert(
    const QString &source, const QString &format, const QString &outDir, const QString &profile = {});

// Runs tools/<script> with python3; false when it fails.
bool makeDocument(const QString &script, const QStringList &args);

QByteArray readAll(const QString &path);
QByteArray sha256(const QString &path);
bool isWholePdf(const QString &path);
int pageCount(const QString &pdf);
QString pdfText(const QString &pdf);
// "width x height" of every picture in the PDF.
QStringList pdfImageSizes(const QString &pdf);
// Every name in dir, hidden ones too, sorted.
QStringList entries(const QString &dir);

} // namespace harness
