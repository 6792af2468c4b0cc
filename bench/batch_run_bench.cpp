// SPDX-License-Identifier: GPL-3.0-or-later
// Times a whole batch run through the window's own code path (offscreen, scripted
// prompts) against the converter alone and against a wait that only notices the
// converter's exit at the next 100 ms poll.
//
//   batch_run_bench <rounds> <work folder> <document>...
//   batch_run_bench --window <work folder> <document>...
//
// Prints one line per way of running the set: the median over the rounds of the
// seconds for the whole set, and per document. With --window, one whole run of the window
// alone, its worker started first as the window's prestart starts it: "<seconds> <PDFs>".
#include "core/batch_run.h"
#include "core/payload.h"
#include "core/run_and_wait.h"

#include "core/settings.h"
#include "support/window_fixture.h"
#include "window/file_list.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace Qt::StringLiterals;
using namespace tessaline;

namespace {

void report(const char *name, qint64 elapsedMs, qsizetype documents)
{
    const double seconds = static_cast<double>(elapsedMs) / 1000.0;
    std::printf("%-22s %8.2f s  %7.3f s/document\n", name, seconds, seconds / static_cast<double>(documents));
    std::fflush(stdout);
}

QString outputFor(const QString &folder, const QString &source)
{
    return QDir(folder).filePath(QFileInfo(source).completeBaseName() + u".pdf"_s);
}

// Converts each document in turn into the folder and returns the milliseconds it took.
qint64 timeEach(const QStringList &documents, const QString &outFolder,
    const std::function<void(const QString &source, const QString &output)> &convert)
{
    QDir().mkpath(outFolder);
    QElapsedTimer timer;
    timer.start();
    for (const QString &document : documents)
        convert(document, outputFor(outFolder, document));
    return timer.elapsed();
}

// The window's whole run, from the click on Start to "Done.", converting the documents into
// the folder; the milliseconds it took. Ends the bench when a document got no PDF.
qint64 wholeWindowRun(const QStringList &documents, const QString &runOut)
{
    test::WindowFixture fixture;
    MainWindow &window = *fixture.window;
    QDir().mkpath(runOut);
    window.text1().setText(QDir::toNativeSeparators(runOut));
    window.option1().click();
    for (const QString &document : documents)
        window.listView1().append(QDir::toNativeSeparators(document));
    QElapsedTimer timer;
    timer.start();
    window.pushButton(2).click();
    const qint64 elapsed = timer.elapsed();
    const auto &messages = fixture.prompts.messages();
    if (messages.isEmpty() || messages.constLast().text != u"Done."_s) {
        std::fprintf(stderr, "the run did not convert every document:\n%s\n",
            messages.isEmpty() ? "" : qPrintable(messages.constLast().text));
        std::exit(1);
    }
    return elapsed;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const bool windowAlone = arguments.value(1) == u"--window"_s;
    if (arguments.size() < 4 || (!windowAlone && arguments[1].toInt() < 1)) {
        std::fprintf(stderr,
            "usage: batch_run_bench <rounds> <work folder> <document>...\n"
            "       batch_run_bench --window <work folder> <document>...\n");
        return 2;
    }
    const int rounds = windowAlone ? 1 : arguments[1].toInt();
    const QDir work(arguments[2]);
    QStringList documents;
    for (const QString &argument : arguments.mid(3))
        documents.append(QFileInfo(argument).absoluteFilePath());

    // The converter deployed as a run deploys it, in a folder of the bench's own.
    const QString deployed = work.filePath(u"deployed"_s);
    QDir().mkpath(deployed);
    const QString converter = PayloadPath(deployed, kConverterFileName);
    DeployPayload(LoadPayload(PayloadId::Converter), converter);
    DeployPayload(LoadPayload(PayloadId::Engine), PayloadPath(deployed, engineFileName()));

    const auto startConverter = [&](QProcess &process, const QString &source, const QString &output) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(converter, { source, output });
        process.waitForStarted();
    };
    qputenv("TEMP", work.filePath(u"temp"_s).toLocal8Bit());
    QDir().mkpath(work.filePath(u"temp"_s));

    struct Way {
        const char *name;
        std::function<qint64()> time;
        QList<qint64> runs;
    };
    QList<Way> ways {
        { "converter alone",
            [&] {
                return timeEach(
                    documents, work.filePath(u"alone"_s), [&](const QString &source, const QString &output) {
                        QProcess process;
                        startConverter(process, source, output);
                        process.waitForFinished(-1);
                    });
            },
            {} },
        // The wait as first designed: the exit is seen only at the first poll after it.
        { "fixed 100 ms polls",
            [&] {
                return timeEach(
                    documents, work.filePath(u"fixed"_s), [&](const QString &source, const QString &output) {
                        QProcess process;
                        startConverter(process, source, output);
                        bool running = true;
                        while (running) {
                            running = process.state() != QProcess::NotRunning;
                            QCoreApplication::processEvents();
                            QThread::msleep(100);
                            process.waitForFinished(0);
                        }
                    });
            },
            {} },
        { "RunAndWait",
            [&] {
                return timeEach(
                    documents, work.filePath(u"wait"_s), [&](const QString &source, const QString &output) {
                        RunAndWait({ converter, { source, output } }, 0, nullptr, QString(), 0, 1);
                    });
            },
            {} },
        { "whole run (window)", [&] { return wholeWindowRun(documents, work.filePath(u"run"_s)); }, {} },
    };

    // One conversion first, so that no way pays for loading the office from a cold disk.
    timeEach(
        documents.mid(0, 1), work.filePath(u"warm-up"_s), [&](const QString &source, const QString &output) {
            QProcess process;
            startConverter(process, source, output);
            process.waitForFinished(-1);
        });
    if (windowAlone) {
        const QString runOut = work.filePath(u"run"_s);
        const qint64 elapsed = wholeWindowRun(documents, runOut);
        const auto converted = std::count_if(documents.cbegin(), documents.cend(),
            [&](const QString &source) { return IsCompletePdf(outputFor(runOut, source)); });
        std::printf("%.3f %lld\n", static_cast<double>(elapsed) / 1000.0, static_cast<long long>(converted));
        return 0;
    }
    // Rounds interleave the ways so that a slow spell of the machine hits them alike.
    for (int round = 0; round < rounds; ++round)
        for (Way &way : ways)
            way.runs.append(way.time());
    QList<qint64> medians;
    for (Way &way : ways) {
        std::sort(way.runs.begin(), way.runs.end());
        medians.append(way.runs[way.runs.size() / 2]);
        report(way.name, medians.constLast(), documents.size());
    }
    const double perDocument = 1000.0 * static_cast<double>(documents.size());
    std::printf("run overhead: %.3f s/document over the converter alone; ending the wait on exit saves "
                "%.3f s/document against fixed polls\n",
        static_cast<double>(medians[3] - medians[0]) / perDocument,
        static_cast<double>(medians[1] - medians[2]) / perDocument);
    return 0;
}
