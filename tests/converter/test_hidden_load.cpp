// SPDX-License-Identifier: GPL-3.0-or-later
// Documents load hidden where the office allows it, and through LibreOfficeKit's documentLoad
// where it does not (TESSALINE_ENGINE=kit-visible takes that way as an office without the
// hidden load's entry points would): either way a document gives the same outcome, reason and
// PDF text, macros never run and nothing outside the document is read.

#include "converter_harness.h"
#include "support/workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace harness;

namespace {

const QString kVisibleLoad = QStringLiteral("kit-visible");
// The size of the picture only the outside world has.
const QString kOutsidePicture = QStringLiteral("33x17");

QProcessEnvironment environment(const QString &engine, bool workers)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSALINE_WORKER_IDLE_SECONDS"), QStringLiteral("30"));
    env.insert(QStringLiteral("TESSALINE_WORKERS"), workers ? QStringLiteral("1") : QStringLiteral("0"));
    if (engine.isEmpty())
        env.remove(QStringLiteral("TESSALINE_ENGINE"));
    else
        env.insert(QStringLiteral("TESSALINE_ENGINE"), engine);
    return env;
}

// The "load" line of the one worker's status file.
QString workerLoadWay()
{
    const QStringList files = tessaline::test::workerStatusFiles();
    if (files.size() != 1)
        return QStringLiteral("%1 status files").arg(files.size());
    for (const QByteArray &line :
        readAll(tessaline::test::workerFolder() + QLatin1Char('/') + files.first()).split('\n')) {
        if (line.startsWith("load "))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

} // namespace

class HiddenLoadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void bothWaysAgree_data();
    void bothWaysAgree();
    void workerSaysHowItLoads_data();
    void workerSaysHowItLoads();

private:
    QString at(const QString &name) const { return m_work.filePath(name); }

    QTemporaryDir m_work;
};

void HiddenLoadTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY2(!qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty(), "the test sandbox sets XDG_RUNTIME_DIR");
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"),
        { QStringLiteral("text"), at(QStringLiteral("plain.docx")), QStringLiteral("--text"),
            QStringLiteral("Plain marker 1414") }));
    QVERIFY(makeDocument(QStringLiteral("make_docx.py"),
        { QStringLiteral("text"), at(QStringLiteral("commented.docx")), QStringLiteral("--comment"),
            QStringLiteral("Commented 1618"), QStringLiteral("Remark 3141") }));
    QVERIFY(makeDocument(QStringLiteral("make_protected_docx.py"),
        { at(QStringLiteral("plain.docx")), at(QStringLiteral("protected.docx")) }));
    QVERIFY(makeDocument(QStringLiteral("make_hostile.py"),
        { QStringLiteral("cut-xml"), at(QStringLiteral("damaged.docx")),
            QStringLiteral("word/document.xml") }));
    QVERIFY(makeDocument(QStringLiteral("make_hostile.py"),
        { QStringLiteral("odt-macro"), at(QStringLiteral("macro.docx")), at(QStringLiteral("macro-ran")) }));
    QProcess picture;
    picture.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); from make_docx import png_bytes; "
                           "open(sys.argv[2], 'wb').write(png_bytes(33, 17))"),
            toolsDir(), at(QStringLiteral("outside.png")) });
    QVERIFY(picture.waitForFinished(30000) && picture.exitCode() == 0);
    QVERIFY(makeDocument(QStringLiteral("make_hostile.py"),
        { QStringLiteral("linked-image"), at(QStringLiteral("linked.docx")),
            QStringLiteral("file://") + at(QStringLiteral("outside.png")), QStringLiteral("outside.png") }));
}

void HiddenLoadTest::cleanup()
{
    QVERIFY(tessaline::test::stopWorkers());
    QDir(tessaline::test::workerFolder()).removeRecursively();
}

void HiddenLoadTest::bothWaysAgree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("exitCode");
    // The reason the converter's last line ends with; for a conversion, text its PDF holds.
    QTest::addColumn<QString>("said");

    QTest::newRow("plain") << QStringLiteral("plain") << 0 << QStringLiteral("Plain marker 1414");
    QTest::newRow("comments") << QStringLiteral("commented") << 0 << QStringLiteral("Commented 1618");
    QTest::newRow("password protected")
        << QStringLiteral("protected") << 1 << QStringLiteral("password protected");
    QTest::newRow("damaged") << QStringLiteral("damaged") << 1 << QStringLiteral("damaged document");
    QTest::newRow("macro") << QStringLiteral("macro") << 0 << QStringLiteral("Hostile document");
    QTest::newRow("linked picture") << QStringLiteral("linked") << 0 << QStringLiteral("Hostile document");
}

void HiddenLoadTest::bothWaysAgree()
{
    QFETCH(QString, name);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    const QString source = at(name + QStringLiteral(".docx"));
    QString texts[2];
    QString lastLines[2];
    const QString engines[2] = { QString(), kVisibleLoad };
    for (int way = 0; way < 2; ++way) {
        // In the converter's own process: the same loads as a worker's, without a worker's
        // retirement after a refused document.
        const QString pdf = at(name + QString::number(way) + QStringLiteral(".pdf"));
        const Result r = runConverter({ source, pdf }, environment(engines[way], false));
        QVERIFY2(r.exitCode == exitCode, r.err.constData());
        lastLines[way] = r.lastLine();
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("macro-ran"))));
        if (exitCode != 0) {
            QVERIFY2(lastLines[way].endsWith(said), qPrintable(lastLines[way]));
            QVERIFY(!QFileInfo::exists(pdf));
            continue;
        }
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        texts[way] = pdfText(pdf);
        QVERIFY2(texts[way].contains(said) && !texts[way].contains(QStringLiteral("Remark 3141")),
            qPrintable(texts[way]));
        QVERIFY(!pdfImageSizes(pdf).contains(kOutsidePicture));
    }
    QCOMPARE(lastLines[0], lastLines[1]);
    QCOMPARE(texts[0], texts[1]);
}

void HiddenLoadTest::workerSaysHowItLoads_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("loadWay");

    QTest::newRow("hidden") << QString() << QStringLiteral("hidden");
    QTest::newRow("without the hidden load's entry points")
        << kVisibleLoad << QStringLiteral("documentLoad (asked for by TESSALINE_ENGINE=kit-visible)");
}

void HiddenLoadTest::workerSaysHowItLoads()
{
    QFETCH(QString, engine);
    QFETCH(QString, loadWay);

    for (const QString &name : { QStringLiteral("plain"), QStringLiteral("commented") }) {
        const QString pdf = at(name + QStringLiteral("-worker.pdf"));
        const Result r = runConverter({ at(name + QStringLiteral(".docx")), pdf }, environment(engine, true));
        QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
        QVERIFY(isWholePdf(pdf));
    }
    QCOMPARE(tessaline::test::onlyWorker().documents, 2);
    QCOMPARE(workerLoadWay(), loadWay);
}

QTEST_GUILESS_MAIN(HiddenLoadTest)
#include "test_hidden_load.moc"
