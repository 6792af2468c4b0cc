// SPDX-License-Identifier: GPL-3.0-or-later
// Two tasks of one array on two machines that share the output folder, as on a cluster's
// shared disk. Each "machine" is a pid and a host name namespace of its own: the small process
// numbers of one repeat the other's, as those of containers on two hosts do.

#include "cli/merge_reports.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <array>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

constexpr int kDocuments = 16;

// A private folder of the user, as a converter makes one.
QString privateFolder(const QString &path)
{
    if (!QDir().mkpath(path)
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    QFile kept(path + u"/kept.pdf"_s);
    return kept.open(QIODevice::WriteOnly) && kept.write("x") == 1 ? path : QString();
}

QStringList workFolders(const QString &folder)
{
    return QDir(folder).entryList({ u".tessaline-out-*"_s }, QDir::Dirs | QDir::Hidden);
}

} // namespace

class TestHostsShareOutput : public QObject {
    Q_OBJECT

private slots:
    // The second host starts while the first converts; neither takes away the other's work in
    // progress, and neither removes a folder whose host it cannot judge.
    void tasksOnTwoHostsKeepEachOthersWork()
    {
        QVERIFY2(::getuid() == 0, "hosts of their own (pid and host name namespaces) need root, as CI has");
        test::Sandbox sandbox;
        const QString one = QDir(QStringLiteral(TEST_DOCUMENTS)).filePath(u"one.docx"_s);
        QStringList documents;
        for (int i = 0; i < kDocuments; ++i) {
            const QString path = sandbox.pathOf(u"in/d%1.docx"_s.arg(i));
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::copy(one, path));
            documents.append(path);
        }
        const QString out = sandbox.folder(u"out"_s);
        // Where the PDFs go, under the name of the folder given.
        const QString pdfs = sandbox.folder(u"out/in"_s);
        // A third machine's, and one from a build that named no host: their owners cannot be
        // told from here, and no process here has their numbers.
        const QStringList planted { privateFolder(pdfs + u"/.tessaline-out-99999.1.0ther-aB3xYz"_s),
            privateFolder(pdfs + u"/.tessaline-out-99999-aB3xYz"_s) };
        QVERIFY(!planted.contains(QString()));

        // Without warm workers every document's converter sweeps the folder before it writes,
        // as often as a sweep can meet the other host's work.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TESSALINE_WORKERS"_s, u"0"_s);
        std::array<std::unique_ptr<QProcess>, 2> hosts;
        for (int k = 0; k < 2; ++k) {
            auto &host = hosts[static_cast<std::size_t>(k)];
            host = std::make_unique<QProcess>();
            // Only the output folder is shared: each machine has a temporary folder of its own.
            QProcessEnvironment hostEnvironment = environment;
            for (const QString &variable : { u"TMPDIR"_s, u"TEMP"_s })
                hostEnvironment.insert(variable, sandbox.folder(u"host%1/tmp"_s.arg(k)));
            host->setProcessEnvironment(hostEnvironment);
            host->setWorkingDirectory(sandbox.path());
            host->setStandardInputFile(QProcess::nullDevice());
            host->setProcessChannelMode(QProcess::MergedChannels);
            host->start(u"unshare"_s,
                { u"--pid"_s, u"--uts"_s, u"--fork"_s, u"--mount-proc"_s, u"--kill-child"_s, u"--"_s, u"sh"_s,
                    u"-c"_s, u"hostname \"$0\" && \"$@\""_s, u"host%1"_s.arg(k),
                    QStringLiteral(CONVERT_PROGRAM), u"--shard"_s, u"%1/2"_s.arg(k), u"--jobs"_s, u"2"_s,
                    u"--output-dir"_s, out, u"--report"_s, sandbox.pathOf(u"r-%1.csv"_s.arg(k)),
                    sandbox.pathOf(u"in"_s) });
            QVERIFY(host->waitForStarted());
            // The second starts once the first has work in progress there (or has ended, which
            // the checks below report).
            if (k == 0)
                QTRY_VERIFY_WITH_TIMEOUT(
                    workFolders(pdfs).size() > planted.size() || host->state() == QProcess::NotRunning,
                    120000);
        }
        for (const auto &host : hosts) {
            QVERIFY(host->state() == QProcess::NotRunning || host->waitForFinished(600000));
            QVERIFY2(host->exitStatus() == QProcess::NormalExit && host->exitCode() == 0,
                qPrintable(QString::fromUtf8(host->readAll())));
        }

        QStringList converted;
        for (int k = 0; k < 2; ++k) {
            const auto read = ReadReport(sandbox.pathOf(u"r-%1.csv"_s.arg(k)));
            QVERIFY(std::holds_alternative<QList<DocumentResult>>(read));
            for (const DocumentResult &row : std::get<QList<DocumentResult>>(read)) {
                QCOMPARE(row.status, DocumentStatus::Converted);
                QVERIFY2(row.pdf.startsWith(pdfs) && test::isWholePdf(row.pdf), qPrintable(row.pdf));
                converted.append(row.source);
            }
        }
        converted.sort();
        documents.sort();
        QCOMPARE(converted, documents);
        for (const QString &folder : planted)
            QVERIFY2(QFileInfo::exists(folder + u"/kept.pdf"_s), qPrintable(folder));
        QCOMPARE(workFolders(pdfs).size(), planted.size());
    }
};

} // namespace tessaline::cli

QTEST_GUILESS_MAIN(tessaline::cli::TestHostsShareOutput)
#include "test_hosts_share_output.moc"
