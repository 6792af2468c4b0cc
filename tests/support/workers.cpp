// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/workers.h"

#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <csignal>

#ifdef Q_OS_UNIX
#include <sys/types.h>
#endif

namespace tessaline::test {

namespace {
#ifdef Q_OS_UNIX
constexpr int kKillSignal = SIGKILL;
#else
// Without signals the second try only waits longer.
constexpr int kKillSignal = SIGTERM;
#endif
} // namespace

int workerSlots()
{
    return std::clamp(QThread::idealThreadCount(), 1, 64);
}

QString workerFolder(const QString &runtimeDir)
{
    return runtimeDir + QStringLiteral("/tessaline");
}

QStringList workerStatusFiles(const QString &runtimeDir)
{
    return QDir(workerFolder(runtimeDir)).entryList({ QStringLiteral("*.status") }, QDir::Files, QDir::Name);
}

WorkerStatus readWorkerStatus(const QString &statusFile)
{
    const QString text = QString::fromUtf8(contentOf(statusFile));
    static const QRegularExpression pid(QStringLiteral("^pid (\\d+)$"), QRegularExpression::MultilineOption);
    static const QRegularExpression documents(
        QStringLiteral("^documents (\\d+)$"), QRegularExpression::MultilineOption);
    WorkerStatus status;
    status.pid = pid.match(text).captured(1).toLong();
    const QRegularExpressionMatch counted = documents.match(text);
    status.documents = counted.hasMatch() ? counted.captured(1).toInt() : -1;
    return status;
}

QString describeWorkers(const QString &runtimeDir)
{
    QStringList lines;
    for (const QString &file : workerStatusFiles(runtimeDir)) {
        const WorkerStatus status = readWorkerStatus(workerFolder(runtimeDir) + QLatin1Char('/') + file);
        lines << QStringLiteral("%1: pid %2, %3 documents, %4")
                     .arg(file)
                     .arg(status.pid)
                     .arg(status.documents)
                     .arg(isWorkerRunning(status.pid, runtimeDir) ? QStringLiteral("running")
                                                                  : QStringLiteral("gone"));
    }
    return lines.isEmpty() ? QStringLiteral("no worker recorded itself") : lines.join(QLatin1Char('\n'));
}

WorkerStatus onlyWorker(const QString &runtimeDir)
{
    const QStringList files = workerStatusFiles(runtimeDir);
    return files.size() == 1 ? readWorkerStatus(workerFolder(runtimeDir) + QLatin1Char('/') + files.first())
                             : WorkerStatus {};
}

bool isWorkerRunning(long pid, const QString &runtimeDir)
{
    if (pid <= 0 || runtimeDir.isEmpty())
        return false;
    const QByteArray stat = contentOf(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close <= 0 || stat.mid(close + 2, 1) == "Z")
        return false;
    const QList<QByteArray> environment = contentOf(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
    return environment.contains("XDG_RUNTIME_DIR=" + QFile::encodeName(runtimeDir));
}

bool waitUntilGone(long pid, int ms, const QString &runtimeDir)
{
    return QTest::qWaitFor([&] { return !isWorkerRunning(pid, runtimeDir); }, ms);
}

bool stopWorker(long pid, int signal, const QString &runtimeDir)
{
#ifdef Q_OS_UNIX
    if (isWorkerRunning(pid, runtimeDir))
        ::kill(static_cast<pid_t>(pid), signal);
#else
    Q_UNUSED(signal);
#endif
    return waitUntilGone(pid, 10000, runtimeDir);
}

bool stopWorkers(const QString &runtimeDir)
{
    bool allGone = true;
    for (const QString &file : workerStatusFiles(runtimeDir)) {
        const QString path = workerFolder(runtimeDir) + QLatin1Char('/') + file;
        const long pid = readWorkerStatus(path).pid;
        const bool gone = stopWorker(pid, SIGTERM, runtimeDir) || stopWorker(pid, kKillSignal, runtimeDir);
        // A worker that was killed had no way to take its record with it.
        if (gone)
            QFile::remove(path);
        allGone = gone && allGone;
    }
    return allGone;
}

} // namespace tessaline::test
