// SPDX-License-Identifier: GPL-3.0-or-later
// The Slurm array recipe of docs/clusters.md, as written there, on a one-node Slurm cluster of the test's
// own: munged with a key of its own, slurmctld and slurmd on loopback, every file of theirs in
// the sandbox. The test runs in a network namespace of its own, so that the daemons, which
// listen on every address they see, see loopback alone and meet no other run's ports.

#include "cli/merge_reports.h"
#include "support/process_run.h"
#include "support/sandbox.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <list>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace tessaline::cli {

namespace {

constexpr int kTasks = 3;
constexpr int kDocuments = 9;

QString textOf(const QString &path)
{
    return QString::fromUtf8(test::contentOf(path));
}

// The shell blocks that follow the line introducing the Slurm recipe: the job script and
// its submission.
QStringList slurmRecipe(const QString &readme)
{
    const qsizetype start = readme.indexOf(u"A Slurm array, `convert.sh`"_s);
    if (start < 0)
        return {};
    static const QRegularExpression block(
        u"```sh\n(.*?)```"_s, QRegularExpression::DotMatchesEverythingOption);
    QStringList blocks;
    auto match = block.globalMatch(readme, start);
    while (match.hasNext() && blocks.size() < 2)
        blocks.append(match.next().captured(1));
    return blocks;
}

// Replaces every occurrence of from and says whether there was one.
bool replaceIn(QString &text, const QString &from, const QString &to)
{
    if (!text.contains(from))
        return false;
    text.replace(from, to);
    return true;
}

// The daemons the test starts, each in the foreground as a child of the test, so that each
// one ends with the test however it ends.
class Daemons {
public:
    explicit Daemons(QProcessEnvironment environment) : m_environment(std::move(environment)) { }
    ~Daemons()
    {
        for (QProcess &daemon : m_daemons) {
            daemon.terminate();
            if (!daemon.waitForFinished(15000)) {
                daemon.kill();
                daemon.waitForFinished();
            }
        }
    }
    Daemons(const Daemons &) = delete;
    Daemons &operator=(const Daemons &) = delete;

    // False, with what it printed, when the daemon ended at once.
    bool start(const QString &program, const QStringList &arguments, const QString &log)
    {
        QProcess &daemon = m_daemons.emplace_back();
        daemon.setProcessEnvironment(m_environment);
        daemon.setStandardInputFile(QProcess::nullDevice());
        daemon.setStandardOutputFile(log);
        daemon.setStandardErrorFile(log);
        // Ends with the test even when the test is killed.
        daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        daemon.start(program, arguments);
        return daemon.waitForStarted() && !daemon.waitForFinished(500);
    }

private:
    QProcessEnvironment m_environment;
    std::list<QProcess> m_daemons;
};

} // namespace

class TestSlurmRecipe : public QObject {
    Q_OBJECT

private slots:
    // Three array tasks convert their shards of one archive into one folder; the merge job,
    // run after them, finds every document in exactly one report and every PDF whole.
    void arrayJobAndMergeConvertTheArchive()
    {
        test::Sandbox sandbox;
        const QString root = sandbox.path();
        QFile readme(QStringLiteral(RECIPE_FILE));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QStringList recipe = slurmRecipe(QString::fromUtf8(readme.readAll()));
        QCOMPARE(recipe.size(), 2);
        // Only the shared folder and the number of tasks differ from the recipe.
        const QString shared = root + u"/shared"_s;
        for (QString &block : recipe) {
            QVERIFY2(replaceIn(block, u"/shared/"_s, shared + u'/'), qPrintable(block));
            replaceIn(block, u"--array=0-15"_s, u"--array=0-%1"_s.arg(kTasks - 1));
            replaceIn(block, u"--expect 16"_s, u"--expect %1"_s.arg(kTasks));
        }
        QVERIFY2(recipe[0].contains(u"--array=0-%1"_s.arg(kTasks - 1)), qPrintable(recipe[0]));
        QVERIFY2(recipe[1].contains(u"--expect %1"_s.arg(kTasks)), qPrintable(recipe[1]));
        // Submitted as written, waiting for the merge job, which waits for the array.
        QVERIFY2(replaceIn(recipe[1], u"sbatch --dependency"_s, u"sbatch --wait --dependency"_s),
            qPrintable(recipe[1]));

        const QString one = QDir(QStringLiteral(TEST_DOCUMENTS)).filePath(u"one.docx"_s);
        QStringList documents;
        for (int i = 0; i < kDocuments; ++i) {
            const QString path = shared + u"/archive/box%1/d%2.docx"_s.arg(i % 3).arg(i);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::copy(one, path));
            documents.append(path);
        }
        const QString submit = sandbox.writeFile(u"submit/convert.sh"_s, recipe[0].toUtf8());
        QVERIFY(QFile::setPermissions(submit, QFile::permissions(submit) | QFile::ExeOwner));
        const QString submission = sandbox.writeFile(u"submit/submit.sh"_s, recipe[1].toUtf8());

        // The key is the cluster's own. The socket goes into the short runtime folder, as a socket's
        // path is short; munged, which wants everyone to reach it, is told that only its own user,
        // which runs everything here, will.
        const QString munge = sandbox.folder(u"munge"_s);
        QByteArray keyBytes(1024, '\0');
        QRandomGenerator::system()->fillRange(
            reinterpret_cast<quint32 *>(keyBytes.data()), keyBytes.size() / 4);
        const QString key = sandbox.writeFile(u"munge/munge.key"_s, keyBytes);
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner));
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString socket = runtime + u"/munge.socket"_s;
        // slurmd makes the sockets of the job steps in its spool folder.
        const QString spool = runtime + u"/slurmd"_s;
        QVERIFY(QDir().mkpath(spool));
        const QString logs = sandbox.folder(u"logs"_s);
        const QString conf = sandbox.writeFile(u"slurm/slurm.conf"_s,
            u"ClusterName=tessaline\n"
            "SlurmctldHost=localhost(127.0.0.1)\n"
            "SlurmUser=root\nSlurmdUser=root\n"
            "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=%1\n"
            "StateSaveLocation=%2\nSlurmdSpoolDir=%3\n"
            "SlurmctldPidFile=%4/slurmctld.pid\nSlurmdPidFile=%4/slurmd.pid\n"
            "SlurmctldLogFile=%5/slurmctld.log\nSlurmdLogFile=%5/slurmd.log\n"
            // No cgroups and no systemd here: the job's processes are found by their parents.
            "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
            "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
            "MpiDefault=none\nReturnToService=2\n"
            "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
            // The recipe asks 4 CPUs a task; the node offers them whatever the machine has.
            "SlurmdParameters=config_overrides\n"
            "NodeName=node0 NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN\n"
            "PartitionName=main Nodes=node0 Default=YES MaxTime=INFINITE State=UP\n"_s
                .arg(socket, sandbox.folder(u"slurm/state"_s), spool, sandbox.folder(u"slurm/run"_s), logs)
                .toUtf8());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"SLURM_CONF"_s, conf);
        // Installed, tessaline-convert is on the PATH; here it is the build's.
        environment.insert(u"PATH"_s,
            QFileInfo(QStringLiteral(CONVERT_PROGRAM)).absolutePath() + u':' + environment.value(u"PATH"_s));
        {
            Daemons daemons(environment);
            QVERIFY2(daemons.start(u"munged"_s,
                         { u"--foreground"_s, u"--force"_s, u"--socket="_s + socket, u"--key-file="_s + key,
                             u"--log-file="_s + logs + u"/munged.log"_s,
                             u"--pid-file="_s + munge + u"/munged.pid"_s,
                             u"--seed-file="_s + munge + u"/munged.seed"_s },
                         logs + u"/munged.out"_s),
                qPrintable(textOf(logs + u"/munged.out"_s)));
            QVERIFY2(daemons.start(u"slurmctld"_s, { u"-D"_s, u"-i"_s }, logs + u"/slurmctld.out"_s),
                qPrintable(textOf(logs + u"/slurmctld.out"_s)));
            QVERIFY2(daemons.start(u"slurmd"_s, { u"-D"_s, u"-N"_s, u"node0"_s }, logs + u"/slurmd.out"_s),
                qPrintable(textOf(logs + u"/slurmd.out"_s)));

            // The node takes jobs once slurmd has registered with the controller.
            test::ProcessRun state;
            const QDeadlineTimer registered(120000);
            do {
                QThread::msleep(500);
                state = test::runProgram(
                    u"sinfo"_s, { u"--noheader"_s, u"--format=%T"_s }, 60000, root, environment);
            } while (state.output.trimmed() != u"idle"_s && !registered.hasExpired());
            QVERIFY2(state.output.trimmed() == u"idle"_s,
                qPrintable(
                    state.output + textOf(logs + u"/slurmctld.log"_s) + textOf(logs + u"/slurmd.log"_s)));

            const test::ProcessRun submitted
                = test::runProgram(u"sh"_s, { submission }, 600000, sandbox.folder(u"submit"_s), environment);
            QString jobOutput;
            for (const QFileInfo &file :
                QDir(sandbox.folder(u"submit"_s)).entryInfoList({ u"slurm-*.out"_s }))
                jobOutput += file.fileName() + u":\n"_s + textOf(file.filePath());
            QVERIFY2(submitted.status == 0, qPrintable(submitted.output + jobOutput));
            QVERIFY2(
                jobOutput.contains(
                    u"Merged %1 reports: converted %2, failed 0, skipped 0 of %2 documents."_s.arg(kTasks)
                        .arg(kDocuments)),
                qPrintable(jobOutput));
        }

        const auto merged = ReadReport(shared + u"/reports/all.csv"_s);
        QVERIFY(std::holds_alternative<QList<DocumentResult>>(merged));
        QStringList sources;
        for (const DocumentResult &row : std::get<QList<DocumentResult>>(merged)) {
            sources.append(row.source);
            QCOMPARE(row.status, DocumentStatus::Converted);
            QVERIFY2(
                row.pdf.startsWith(shared + u"/pdf/"_s) && test::isWholePdf(row.pdf), qPrintable(row.pdf));
        }
        sources.sort();
        documents.sort();
        QCOMPARE(sources, documents);
    }
};

} // namespace tessaline::cli

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("TESSALINE_OWN_NETWORK")) {
        // Once more, in a network of its own; a test that cannot have one fails.
        qputenv("TESSALINE_OWN_NETWORK", "1");
        std::vector<char *> arguments { const_cast<char *>("unshare"), const_cast<char *>("--net"),
            const_cast<char *>("--") };
        arguments.insert(arguments.end(), argv, argv + argc);
        arguments.push_back(nullptr);
        ::execvp("unshare", arguments.data());
        std::perror("test_slurm_recipe: unshare");
        return 1;
    }
    QCoreApplication application(argc, argv);
    // Slurm asks the resolver for an address to listen on only among the families the system has
    // an address of beside 127.0.0.1; a second loopback address is one.
    if (QProcess::execute(u"ip"_s, { u"link"_s, u"set"_s, u"lo"_s, u"up"_s }) != 0
        || QProcess::execute(u"ip"_s, { u"addr"_s, u"add"_s, u"127.0.0.2/8"_s, u"dev"_s, u"lo"_s }) != 0) {
        std::fprintf(stderr, "test_slurm_recipe: loopback does not come up in the test's own network\n");
        return 1;
    }
    tessaline::cli::TestSlurmRecipe test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_slurm_recipe.moc"
