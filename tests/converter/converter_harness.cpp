// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter_harness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

namespace harness {

QString converterPath()
{
    return QStringLiteral(QUENLET_PATH);
}

QString toolsDir()
{
    return QStringLiteral(TOOLS_DIR);
}

QString Result::lastLine() const
{
    const QStringList lines = QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return {};
    const QString prefix = QStringLiteral("Quenlet: ");
    return lines.last().startsWith(prefix) ? lines.last().mid(prefix.size()) : lines.last();
}

QProcess *startConverter(const QStringList &args, const QProcessEnvironment &env)
{
    auto *process = new QProcess;
    process->setProcessEnvironment(env);
    process->start(converterPath(), args);
    return process;
}

Result finish(QProcess *process, const QElapsedTimer &clock)
{
    Result r;
    if (!process->waitForFinished(kRunLimitMs)) {
        process->kill();
        process->waitForFinished();
    }
    r.crashed = process->exitStatus() != QProcess::NormalExit;
    r.exitCode = process->exitCode();
    r.out = process->readAllStandardOutput();
    r.err = process->readAllStandardError();
    r.elapsedMs = clock.elapsed();
    return r;
}

Result runConverter(const QStringList &args, const QProcessEnvironment &env)
{
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> process(startConverter(args, env));
    return finish(process.get(), clock);
}

QByteArray runTool(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(kRunLimitMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

QString sofficeConvert(
    const QString &source, const QString &format, const QString &outDir, const QString &kept)
{
    const QString profile = kept.isEmpty() ? outDir + QStringLiteral("/.profile") : kept;
    QProcess soffice;
    soffice.start(QStringLiteral("soffice"),
        { QStringLiteral("-env:UserInstallation=file://") + profile, QStringLiteral("--headless"),
            QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outDir, source });
    if (!soffice.waitForFinished(kRunLimitMs))
        soffice.kill();
    soffice.waitForFinished();
    if (kept.isEmpty())
        QDir(profile).removeRecursively();
    const QString written = outDir + QLatin1Char('/') + QFileInfo(source).completeBaseName()
        + QLatin1Char('.') + format.section(QLatin1Char(':'), 0, 0);
    return QFileInfo::exists(written) ? written : QString();
}

bool makeDocument(const QString &script, const QStringList &args)
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList { toolsDir() + QLatin1Char('/') + script } + args);
    const bool made = python.waitForFinished(kRunLimitMs) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
    if (!made)
        qWarning("%s failed: %s", qPrintable(script), python.readAllStandardError().constData());
    return made;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256);
}

bool isWholePdf(const QString &path)
{
    const QByteArray bytes = readAll(path);
    return bytes.startsWith("%PDF-") && bytes.right(1024).contains("%%EOF");
}

int pageCount(const QString &pdf)
{
    static const QRegularExpression pages(
        QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const auto match = pages.match(QString::fromUtf8(runTool(QStringLiteral("pdfinfo"), { pdf })));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString pdfText(const QString &pdf)
{
    return QString::fromUtf8(
        runTool(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") }));
}

QStringList pdfImageSizes(const QString &pdf)
{
    QStringList sizes;
    const QStringList lines
        = QString::fromUtf8(runTool(QStringLiteral("pdfimages"), { QStringLiteral("-list"), pdf }))
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two header lines, then "page num type width height ...".
    for (const QString &line : lines.mid(2)) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() > 4)
            sizes << fields[3] + QLatin1Char('x') + fields[4];
    }
    return sizes;
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace harness
