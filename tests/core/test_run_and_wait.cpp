// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/run_and_wait.h"
#include "fake_converter.h"

#include "core/app_context.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tessaline {

namespace {

// A bar that remembers every text and value it was given.
class RecordingBar final : public ProgressDisplay {
public:
    // Each setText and setValue call is appended to texts or values. onText runs after the text is
    // appended, so it sees a count that includes the new text.
    RecordingBar(QString text, int value) : m_text(std::move(text)), m_value(value) { }
    QString text() const override { return m_text; }
    void setText(const QString &text) override
    {
        m_text = text;
        texts.append(text);
        if (onText)
            onText();
    }
    int value() const override { return m_value; }
    void setValue(double value) override
    {
        // The value is truncated to an int before it is stored and recorded.
        m_value = static_cast<int>(value);
        values.append(m_value);
    }

    QStringList texts;
    QList<int> values;
    std::function<void()> onText;

private:
    QString m_text;
    int m_value;
};

} // namespace

class TestRunAndWait : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // If the file cannot be opened, the path is still returned without a file behind it.
    QString document(const QString &name, const QByteArray &instructions) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(instructions);
        return path;
    }
    // The fake converter gets the instruction file as its source and "<name>.pdf" in m_dir as its
    // output.
    ProcessCommand fakeRun(const QString &name, const QByteArray &instructions) const
    {
        return { test::fakeConverterPath(),
            { document(name, instructions), m_dir.filePath(name + u".pdf"_s) } };
    }

private slots:
    // The rows trace PollDisplayAt. Before poll 50 nothing changes. From poll 50 the text becomes
    // the base text followed by ", Please wait.. " and the poll count minus 50. The value is set
    // at poll 50 and at every 150 polls after that. With 4 documents the step is 2.5, taken as 2,
    // so 25 becomes 27 at poll 200 and 29 at poll 350. It stops at 48. With 20 documents the step
    // of 0.5 gives 0. With a total of 0 the value is left alone.
    void pollDisplay_data()
    {
        QTest::addColumn<int>("c");
        QTest::addColumn<QString>("baseText");
        QTest::addColumn<int>("baseValue");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -1: the bar's value is left alone

        const QString report = u"Processing: report.docx"_s;
        QTest::newRow("first five seconds") << 49 << report << 25 << 4 << QString() << -1;
        QTest::newRow("poll 50 shows the wait")
            << 50 << report << 25 << 4 << u"Processing: report.docx, Please wait.. 0"_s << 25;
        QTest::newRow("between moves only the text")
            << 123 << report << 25 << 4 << u"Processing: report.docx, Please wait.. 73"_s << -1;
        QTest::newRow("first move, step 2.5 to even 2")
            << 200 << report << 25 << 4 << u"Processing: report.docx, Please wait.. 150"_s << 27;
        QTest::newRow("second move") << 350 << report << 25 << 4
                                     << u"Processing: report.docx, Please wait.. 300"_s << 29;
        QTest::newRow("reaches the cap")
            << 1850 << report << 25 << 4 << u"Processing: report.docx, Please wait.. 1800"_s << 48;
        QTest::newRow("stays at the cap")
            << 3050 << report << 25 << 4 << u"Processing: report.docx, Please wait.. 3000"_s << 48;
        QTest::newRow("empty base text") << 51 << QString() << 0 << 1 << u"Please wait.. 1"_s << -1;
        QTest::newRow("twenty documents do not move")
            << 500 << report << 5 << 20 << u"Processing: report.docx, Please wait.. 450"_s << 5;
        QTest::newRow("last document never shows past 100")
            << 350 << report << 100 << 4 << u"Processing: report.docx, Please wait.. 300"_s << 100;
        QTest::newRow("three documents, step 3.33 to 3")
            << 200 << report << 33 << 3 << u"Processing: report.docx, Please wait.. 150"_s << 36;
        QTest::newRow("an emptied list moves nothing")
            << 200 << report << 25 << 0 << u"Processing: report.docx, Please wait.. 150"_s << -1;
    }

    void pollDisplay()
    {
        QFETCH(int, c);
        QFETCH(QString, baseText);
        QFETCH(int, baseValue);
        QFETCH(int, total);
        QFETCH(QString, text);
        QFETCH(int, value);

        // Unset text maps to an empty string and unset value to -1, matching the data columns.
        const PollDisplay display = PollDisplayAt(c, baseText, baseValue, total);
        QCOMPARE(display.text.value_or(QString()), text);
        QCOMPARE(display.value.value_or(-1), value);
    }

    // Styles 0 to 6 are kept as given; an absent style, -1 and 7 all become 6.
    void windowStyle_data()
    {
        QTest::addColumn<std::optional<int>>("given");
        QTest::addColumn<int>("used");
        QTest::newRow("absent") << std::optional<int>() << 6;
        QTest::newRow("-1") << std::optional<int>(-1) << 6;
        QTest::newRow("7") << std::optional<int>(7) << 6;
        for (int style = 0; style <= 6; ++style)
            QTest::addRow("%d", style) << std::optional<int>(style) << style;
    }

    void windowStyle()
    {
        QFETCH(std::optional<int>, given);
        QFETCH(int, used);
        QCOMPARE(NormaliseWindowStyle(given), used);
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The fake converter writes each start to this log for the whole test run, so a test that
        // reads it removes the log first and sees only its own start.
        qputenv("FAKE_CONVERTER_LOG", m_dir.filePath(u"starts.log"_s).toLocal8Bit());
    }

    void argumentsReachTheProgramUnchanged()
    {
        // The quotes, $HOME, backticks, semicolon and $(...) in these names would change if a
        // shell read them. The log must show the exact strings, and the output must appear under
        // its literal name.
        const QString source = document(u"a \"quoted\" $HOME `x`; 'doc'.docx"_s, "say converted\n");
        const QString output = m_dir.filePath(u"out $(true) \"q\" .pdf"_s);
        QFile::remove(m_dir.filePath(u"starts.log"_s));

        const ProcessOutcome outcome
            = RunAndWait({ test::fakeConverterPath(), { source, output } }, 0, nullptr, QString(), 0, 1);

        QVERIFY(outcome.started);
        QCOMPARE(outcome.status, 0);
        QCOMPARE(outcome.errorOutput.trimmed(), u"converted"_s);
        const QList<QStringList> starts { { test::fakeConverterPath(), source, output } };
        QCOMPARE(test::fakeConverterStarts(m_dir.filePath(u"starts.log"_s)), starts);
        QVERIFY(QFile::exists(output));
    }

    void endsOfTheProcess_data()
    {
        QTest::addColumn<QByteArray>("instructions");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<QString>("errorOutput");
        QTest::newRow("converted") << QByteArray() << 0 << false << QString();
        QTest::newRow("failed with a reason")
            << QByteArray("say bad zip header\nexit 3\n") << 3 << false << u"bad zip header"_s;
        // The crashed row's status of -1 only tells the test to skip the status check, since the
        // exit code of a crash is not compared.
        QTest::newRow("crashed") << QByteArray("crash\n") << -1 << true << QString();
    }

    void endsOfTheProcess()
    {
        QFETCH(QByteArray, instructions);
        QFETCH(int, status);
        QFETCH(bool, crashed);
        QFETCH(QString, errorOutput);

        const ProcessOutcome outcome
            = RunAndWait(fakeRun(u"end.docx"_s, instructions), 0, nullptr, QString(), 0, 1);
        QVERIFY(outcome.started);
        QCOMPARE(outcome.crashed, crashed);
        if (status >= 0)
            QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.errorOutput.trimmed(), errorOutput);
    }

    void quickExitLeavesTheBarAsItWas_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("baseText");
        QTest::addColumn<QString>("after");
        QTest::newRow("processing text")
            << u"Processing: a.docx"_s << u"Processing: a.docx"_s << u"Processing: a.docx"_s;
        QTest::newRow("empty base text") << u"Progress Bar"_s << QString() << u"Progress Bar"_s;
    }

    // A process that ends before poll 50 must leave the bar's text and value as they were. The
    // empty values list shows that setValue was never called at all, not merely called with the
    // same value.
    void quickExitLeavesTheBarAsItWas()
    {
        QFETCH(QString, before);
        QFETCH(QString, baseText);
        QFETCH(QString, after);

        RecordingBar bar(before, 25);
        RunAndWait(fakeRun(u"quick.docx"_s, QByteArray()), 0, &bar, baseText, 25, 4);
        QCOMPARE(bar.text(), after);
        QCOMPARE(bar.value(), 25);
        QVERIFY(bar.values.isEmpty());
    }

    // The expected status codes are the exact negative values that RunAndWait must return for each
    // failure to start.
    void startFailureIsReturnedAndTheBarUntouched_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("status");
        QTest::newRow("missing file") << m_dir.filePath(u"absent/Quennet.exe"_s) << -2147221451;
        QTest::newRow("not executable") << document(u"plain.txt"_s, "text") << -2147221504 + 70;
    }

    void startFailureIsReturnedAndTheBarUntouched()
    {
        QFETCH(QString, program);
        QFETCH(int, status);

        RecordingBar bar(u"Processing: a.docx"_s, 50);
        const ProcessOutcome outcome = RunAndWait({ program, {} }, 0, &bar, bar.text(), 50, 2);
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.status, status);
        QVERIFY(bar.texts.isEmpty());
        QVERIFY(bar.values.isEmpty());
    }

    // With 2 ms polls, poll 50 comes quickly. The third text creates the release file that the
    // fake converter waits for. More texts may follow before the converter notices it, which is
    // why the check asks for at least three. Every text but the last must count 0, 1, 2 and so on
    // in order, and the last must restore the base text.
    void longWaitCountsThePollsBeyondFifty()
    {
        RecordingBar bar(u"Processing: slow.docx"_s, 100);
        // The converter runs until the bar has told of the wait three times.
        const QString released = m_dir.filePath(u"released"_s);
        bar.onText = [&] {
            QFile file(released);
            if (bar.texts.size() == 3)
                file.open(QIODevice::WriteOnly);
        };
        // Short polls stand in for the 100 ms ones so that poll 50 comes quickly.
        RunAndWait(fakeRun(u"slow.docx"_s, "wait-for " + QFile::encodeName(released) + '\n'), 0, &bar,
            bar.text(), 100, 1, 2ms);

        QVERIFY2(bar.texts.size() >= 3, "the wait never reached poll 52");
        for (qsizetype i = 0; i + 1 < bar.texts.size(); ++i)
            QCOMPARE(bar.texts[i], u"Processing: slow.docx, Please wait.. %1"_s.arg(i));
        QCOMPARE(bar.texts.constLast(), u"Processing: slow.docx"_s);
        QCOMPARE(bar.values.value(0), 100);
    }

    // The poll interval is 60 s, so finishing in under 30 s shows the wait ends when the process
    // exits, not at the next poll.
    void waitEndsWithinOnePollOfTheExit()
    {
        QElapsedTimer timer;
        timer.start();
        const ProcessOutcome outcome
            = RunAndWait(fakeRun(u"brief.docx"_s, "sleep 50\n"), 0, nullptr, QString(), 0, 1, 60s);
        QVERIFY(outcome.started);
        QVERIFY2(timer.elapsed() < 30000, "the wait went on after the process had ended");
    }
};

} // namespace tessaline

QTEST_GUILESS_MAIN(tessaline::TestRunAndWait)
#include "test_run_and_wait.moc"
