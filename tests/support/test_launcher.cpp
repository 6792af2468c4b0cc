// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one test program in a sandbox of its own, made afresh for every run:
//
//     tessaline_test_launcher <sandbox folder> <test program> [arguments...]
//
// The program and everything it starts get a home, settings, cache, temporary and runtime
// folder inside the sandbox, so no run sees what an earlier one left, and no warm worker
// that the test started outlives it.

#include "support/sandbox.h"
#include "support/workers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#endif

using namespace tessaline::test;

namespace {

// A Unix socket's path holds at most 107 bytes; a worker's is its runtime folder followed by
// "/tessaline/" (11), its name (at most 24: "w", a 12-digit build hash, an 8-digit digest of the
// environment, "-63") and ".sock" (5). The converter itself moves its workers to the system's
// temporary folder below a deeper runtime folder, which a test must not leave anything in.
constexpr qsizetype kLongestRuntimeDir = 107 - 40;

void complain(const QString &text)
{
    std::fprintf(stderr, "tessaline_test_launcher: %s\n", qPrintable(text));
}

// Kills whatever still runs with the sandbox in its environment (a helper of a test that was
// killed, say): every process of a test, and nothing else, carries it.
void endStragglers(const QString &sandbox)
{
#ifdef Q_OS_LINUX
    const QByteArray mark = "TESSALINE_TEST_SANDBOX=" + QFile::encodeName(sandbox);
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const qint64 id = pid.toLongLong();
        if (id <= 0 || id == QCoreApplication::applicationPid())
            continue;
        if (contentOf(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(mark))
            ::kill(static_cast<pid_t>(id), SIGKILL);
    }
#else
    Q_UNUSED(sandbox);
#endif
}

bool makeSandbox(const QString &sandbox, const QString &runtime)
{
    // A run that was killed may have left its workers, helpers and files.
    stopWorkers(runtime);
    endStragglers(sandbox);
    QDir(sandbox).removeRecursively();
    for (const char *folder : { "home", "config", "cache", "tmp" }) {
        if (!QDir().mkpath(sandbox + QLatin1Char('/') + QLatin1String(folder)))
            return false;
    }
    // The converter uses a runtime folder for its workers only when nobody else may enter it.
    return QDir().mkpath(runtime)
        && QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment sandboxEnvironment(const QString &sandbox, const QString &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSALINE_TEST_SANDBOX"), sandbox);
    env.insert(QStringLiteral("HOME"), sandbox + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), sandbox + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Every name a program may look up its temporary folder by.
    for (const QString &name : { QStringLiteral("TMPDIR"), QStringLiteral("TEMP"), QStringLiteral("TMP") })
        env.insert(name, sandbox + QStringLiteral("/tmp"));
    return env;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        complain(
            QStringLiteral("usage: tessaline_test_launcher <sandbox folder> <test program> [arguments...]"));
        return 2;
    }
    const QString sandbox = QDir(args[1]).absolutePath();
    // Below a deep build folder the workers' sockets could not be made; then the runtime
    // folder is a private one in the system's temporary folder, removed when the test ends.
    std::optional<QTemporaryDir> shortRuntime;
    QString runtime = sandbox + QStringLiteral("/run");
    if (runtime.toUtf8().size() > kLongestRuntimeDir) {
        shortRuntime.emplace(QDir::tempPath() + QStringLiteral("/tessaline-test-XXXXXX"));
        runtime = shortRuntime->path();
    }
    if (!makeSandbox(sandbox, runtime)) {
        complain(QStringLiteral("cannot make the sandbox %1").arg(sandbox));
        return 1;
    }

    QProcess test;
    test.setProcessChannelMode(QProcess::ForwardedChannels);
    test.setInputChannelMode(QProcess::ForwardedInputChannel);
    test.setProcessEnvironment(sandboxEnvironment(sandbox, runtime));
#ifdef Q_OS_LINUX
    // Should the launcher be killed (a test's time limit), the test goes with it.
    test.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    test.start(args[2], args.mid(3));
    if (!test.waitForStarted(-1)) {
        complain(QStringLiteral("cannot start %1: %2").arg(args[2], test.errorString()));
        return 1;
    }
    test.waitForFinished(-1);
    const bool crashed = test.exitStatus() != QProcess::NormalExit;
    if (crashed)
        complain(QStringLiteral("%1 crashed").arg(args[2]));
    const bool stopped = stopWorkers(runtime);
    endStragglers(sandbox);
    if (!stopped) {
        complain(QStringLiteral("a warm worker the test started would not stop"));
        return 1;
    }
    return crashed ? 1 : test.exitCode();
}
