// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/process_run.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace tessaline::test {

ProcessRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs,
    const QString &folder, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return { -1, QString::fromUtf8(process.readAll()) + u"\n(did not end in time)"_s };
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAll()) };
}

} // namespace tessaline::test
