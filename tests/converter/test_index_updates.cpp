// SPDX-License-Identifier: GPL-3.0-or-later
// Tables of contents a document asks to have updated on opening, filled in before export with
// the pages their headings are on; and those that ask for nothing, left as they are.

#include "converter_harness.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QStringList kHeadings { QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"),
    QStringLiteral("Delta") };

QString pageText(const QString &pdf, int page)
{
    return QString::fromUtf8(harness::runTool(QStringLiteral("pdftotext"),
        { QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
            QString::number(page), pdf, QStringLiteral("-") }));
}

// The table's lines: "Heading....N" for every heading listed, as its page shows it.
QMap<QString, int> tableEntries(const QString &text)
{
    static const QRegularExpression entry(
        QStringLiteral("^\\s*(\\w+)[ .]*\\.[ .]*(\\d+)\\s*$"), QRegularExpression::MultilineOption);
    QMap<QString, int> entries;
    for (auto match = entry.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        entries.insert(found.captured(1), found.captured(2).toInt());
    }
    return entries;
}

// The page each heading is on: the one with a line of the heading alone.
QMap<QString, int> headingPages(const QString &pdf)
{
    QMap<QString, int> pages;
    for (int page = 1; page <= harness::pageCount(pdf); ++page) {
        const QStringList lines = pageText(pdf, page).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (kHeadings.contains(line.trimmed()))
                pages.insert(line.trimmed(), page);
        }
    }
    return pages;
}

} // namespace

class IndexUpdatesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void askedTablesAreFilled_data();
    void askedTablesAreFilled();
    void tablesNotAskedForStayAsTheyAre_data();
    void tablesNotAskedForStayAsTheyAre();
    void unloadableDocumentsFailAtOnce_data();
    void unloadableDocumentsFailAtOnce();

private:
    QString convert(const QString &toc, const QString &setting, const QString &engine);

    QTemporaryDir m_work;
};

namespace {

// The converter's own time limit for documents that must fail at once: far above what a refusal
// takes on a busy machine, and far below the default limit they used to run to.
constexpr const char *kHangLimitSeconds = "60";

QProcessEnvironment environment(const QString &setting, const QString &engine)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // In the converter's own LibreOffice: the workers' way has its tests in the command line's.
    env.insert(QStringLiteral("TESSALINE_WORKERS"), QStringLiteral("0"));
    if (setting.isEmpty())
        env.remove(QStringLiteral("TESSALINE_UPDATE_FIELDS"));
    else
        env.insert(QStringLiteral("TESSALINE_UPDATE_FIELDS"), setting);
    // "soffice": the helper a document LibreOfficeKit refuses goes to.
    if (engine.isEmpty())
        env.remove(QStringLiteral("TESSALINE_ENGINE"));
    else
        env.insert(QStringLiteral("TESSALINE_ENGINE"), engine);
    return env;
}

} // namespace

void IndexUpdatesTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    // A table of contents that asks for an update, in a package whose main part is cut short,
    // and behind a password.
    const QString asking = m_work.filePath(QStringLiteral("asking.docx"));
    QVERIFY(
        harness::makeDocument(QStringLiteral("make_word_fields.py"), { QStringLiteral("dirty"), asking }));
    QVERIFY(harness::makeDocument(QStringLiteral("make_hostile.py"),
        { QStringLiteral("cut-xml"), m_work.filePath(QStringLiteral("damaged.docx")),
            QStringLiteral("word/document.xml"), asking }));
    QVERIFY(harness::makeDocument(QStringLiteral("make_protected_docx.py"),
        { asking, m_work.filePath(QStringLiteral("protected.docx")) }));
}

QString IndexUpdatesTest::convert(const QString &toc, const QString &setting, const QString &engine)
{
    const QString name = toc + QLatin1Char('-') + (setting.isEmpty() ? QStringLiteral("asked") : setting)
        + QLatin1Char('-') + (engine.isEmpty() ? QStringLiteral("kit") : engine);
    const QString source = m_work.filePath(name + QStringLiteral(".docx"));
    const QString pdf = m_work.filePath(name + QStringLiteral(".pdf"));
    QStringList arguments { toc, source };
    for (const QString &heading : kHeadings)
        arguments << QStringLiteral("--heading") << heading;
    if (!harness::makeDocument(QStringLiteral("make_word_fields.py"), arguments))
        return {};
    const harness::Result result = harness::runConverter({ source, pdf }, environment(setting, engine));
    return result.exitCode == 0 && harness::isWholePdf(pdf) ? pdf : QString();
}

void IndexUpdatesTest::askedTablesAreFilled_data()
{
    QTest::addColumn<QString>("toc");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("engine");
    QTest::newRow("dirty TOC") << QStringLiteral("dirty") << QString() << QString();
    QTest::newRow("settings ask for an update") << QStringLiteral("settings") << QString() << QString();
    QTest::newRow("Word's TOC, always") << QStringLiteral("clean") << QStringLiteral("always") << QString();
    QTest::newRow("dirty TOC, soffice") << QStringLiteral("dirty") << QString() << QStringLiteral("soffice");
}

void IndexUpdatesTest::askedTablesAreFilled()
{
    QFETCH(QString, toc);
    QFETCH(QString, setting);
    QFETCH(QString, engine);
    const QString pdf = convert(toc, setting, engine);
    QVERIFY2(!pdf.isEmpty(), "the document was not converted");
    const QMap<QString, int> pages = headingPages(pdf);
    QStringList headings = kHeadings;
    headings.sort();
    QCOMPARE(pages.keys(), headings);
    // Every heading on a page of its own after the table's.
    QCOMPARE(pages.value(QStringLiteral("Alpha")), 2);
    QCOMPARE(tableEntries(pageText(pdf, 1)), pages);
}

void IndexUpdatesTest::tablesNotAskedForStayAsTheyAre_data()
{
    QTest::addColumn<QString>("toc");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("table"); // the first page's text, simplified
    const QString wordTable = QStringLiteral("Contents Alpha 99 Beta 99 Gamma 99 Delta 99");
    QTest::newRow("Word's TOC") << QStringLiteral("clean") << QString() << QString() << wordTable;
    QTest::newRow("dirty TOC, never")
        << QStringLiteral("dirty") << QStringLiteral("never") << QString() << QStringLiteral("Contents");
    QTest::newRow("Word's TOC, soffice")
        << QStringLiteral("clean") << QString() << QStringLiteral("soffice") << wordTable;
}

void IndexUpdatesTest::tablesNotAskedForStayAsTheyAre()
{
    QFETCH(QString, toc);
    QFETCH(QString, setting);
    QFETCH(QString, engine);
    QFETCH(QString, table);
    const QString pdf = convert(toc, setting, engine);
    QVERIFY2(!pdf.isEmpty(), "the document was not converted");
    QString text = pageText(pdf, 1);
    text.replace(QRegularExpression(QStringLiteral("\\.{2,}")), QStringLiteral(" "));
    QCOMPARE(text.simplified(), table);
}

// A document soffice cannot load fails with the load's own reason, whichever way it takes and
// whether or not its indexes are to be updated, instead of running to the time limit.
void IndexUpdatesTest::unloadableDocumentsFailAtOnce_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("reason");
    const QString soffice = QStringLiteral("soffice");
    const QString damaged = QStringLiteral("damaged document");
    const QString protectedReason = QStringLiteral("password protected");
    // The damaged one asks for the update itself; what a password hides, nobody can read.
    QTest::newRow("damaged, soffice") << QStringLiteral("damaged") << QString() << soffice << damaged;
    QTest::newRow("damaged") << QStringLiteral("damaged") << QString() << QString() << damaged;
    QTest::newRow("protected, always, soffice")
        << QStringLiteral("protected") << QStringLiteral("always") << soffice << protectedReason;
    QTest::newRow("protected, always")
        << QStringLiteral("protected") << QStringLiteral("always") << QString() << protectedReason;
    QTest::newRow("protected, never, soffice")
        << QStringLiteral("protected") << QStringLiteral("never") << soffice << protectedReason;
}

void IndexUpdatesTest::unloadableDocumentsFailAtOnce()
{
    QFETCH(QString, document);
    QFETCH(QString, setting);
    QFETCH(QString, engine);
    QFETCH(QString, reason);
    const QString source = m_work.filePath(document + QStringLiteral(".docx"));
    const QString pdf = m_work.filePath(document + QStringLiteral(".pdf"));
    QProcessEnvironment env = environment(setting, engine);
    env.insert(QStringLiteral("TESSALINE_CONVERT_TIMEOUT"), QLatin1String(kHangLimitSeconds));
    const harness::Result result = harness::runConverter({ source, pdf }, env);
    QVERIFY2(result.exitCode == 1, result.err.constData());
    QCOMPARE(result.lastLine(), QStringLiteral("cannot open \"%1\": %2").arg(source, reason));
    QVERIFY(!QFileInfo::exists(pdf));
}

QTEST_GUILESS_MAIN(IndexUpdatesTest)
#include "test_index_updates.moc"
