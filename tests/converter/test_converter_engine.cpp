// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's parts below LibreOffice: URLs, office discovery, profiles, the PDF check and
// the time limit.

#include "checks/source_check.h"
#include "checks/word_pages.h"
#include "common/file_url.h"
#include "common/reasons.h"
#include "converter_harness.h"
#include "office/hidden/office_version.h"
#include "office/office_locator.h"
#include "office/pdf_file.h"
#include "office/profile.h"
#include "os/os.h"
#include "process/choices.h"
#include "process/leftovers.h"
#include "process/session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <array>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using harness::makeDocument;

using namespace Qt::StringLiterals;

namespace {

std::string toStd(const QString &text)
{
    return text.toStdString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// Package parts as other producers write them (tools/restyle_package.py), all Word documents.
constexpr std::array kProducerStyles { "single-quotes", "attribute-lines", "spaced-equals", "attribute-order",
    "namespace-prefix", "byte-order-mark", "default-main-type", "absolute-target", "percent-target" };

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class ConverterEngineTest : public QObject {
    Q_OBJECT

private slots:
    void fileUrl_data();
    void fileUrl();
    void absolutePathIsNormal();
    void completePdf_data();
    void completePdf();
    void sourceCheck_data();
    void sourceCheck();
    void indexUpdateRequest_data();
    void indexUpdateRequest();
    void wordPageCount_data();
    void wordPageCount();
    void leftoversOfEndedRunsAreSwept();
    void helpersOfSweptFoldersEnd_data();
    void helpersOfSweptFoldersEnd();
    void profileSettingsWinOverEarlierValues();
    void timeoutSeconds_data();
    void timeoutSeconds();
    void officeLibraryMustBeReal();
    void hiddenLoadOnlyOnTestedVersions_data();
    void hiddenLoadOnlyOnTestedVersions();
    void chosenOfficeFolderIsTheOnlyCandidate();
    void sharedProfileIsExclusive();
    void profilesAreCompletedCopies();
    void unwritableCacheFallsBackToThrowaway();
};

void ConverterEngineTest::fileUrl_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");

    QTest::newRow("plain") << QStringLiteral("/tmp/a.docx") << QStringLiteral("file:///tmp/a.docx");
    QTest::newRow("space, hash, percent, question") << QStringLiteral(
        "/tmp/my docs/#1 100% ?.docx") << QStringLiteral("file:///tmp/my%20docs/%231%20100%25%20%3F.docx");
    QTest::newRow("URL-ish characters")
        << QStringLiteral("/a+b;c&d=e,f@g:h[i]!$'()*.docx")
        << QStringLiteral("file:///a%2Bb%3Bc%26d%3De%2Cf%40g%3Ah%5Bi%5D%21%24%27%28%29%2A.docx");
    QTest::newRow("non-ASCII as UTF-8 bytes")
        << QStringLiteral("/tmp/Übersicht – 日本.docx")
        << QStringLiteral("file:///tmp/%C3%9Cbersicht%20%E2%80%93%20%E6%97%A5%E6%9C%AC.docx");
    QTest::newRow("unreserved kept") << QStringLiteral("/x/A-z_0.9~.docx")
                                     << QStringLiteral("file:///x/A-z_0.9~.docx");
    // Windows's own separator and drive forms are checked on Windows (test_windows_os).
    QTest::newRow("backslash in a name")
        << QStringLiteral("/tmp/a\\xffb.docx") << QStringLiteral("file:///tmp/a%5Cxffb.docx");
}

void ConverterEngineTest::fileUrl()
{
    QFETCH(QString, path);
    QFETCH(QString, url);
    QCOMPARE(QString::fromStdString(quenlet::fileUrlFromAbsolutePath(toStd(path))), url);
}

void ConverterEngineTest::absolutePathIsNormal()
{
    const QString cwd = QDir::currentPath();
    QCOMPARE(
        QString::fromStdString(quenlet::absolutePath("sub/../a b.docx")), cwd + QStringLiteral("/a b.docx"));
    QCOMPARE(QString::fromStdString(quenlet::absolutePath("/x/./y/../z.pdf")), QStringLiteral("/x/z.pdf"));
}

void ConverterEngineTest::completePdf_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("complete");

    const QByteArray body = "%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n";
    QTest::newRow("whole") << body + "%%EOF\n" << true;
    QTest::newRow("marker then trailing bytes") << body + "%%EOF\r\n\n  " << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("cut before the end marker") << body << false;
    QTest::newRow("end marker only far from the end") << body + "%%EOF\n" + QByteArray(4096, ' ') << false;
    QTest::newRow("not a PDF") << QByteArray("PK\x03\x04 %%EOF") << false;
    QTest::newRow("header only") << QByteArray("%PDF-") << false;
}

void ConverterEngineTest::completePdf()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, complete);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    writeFile(path, content);
    QCOMPARE(quenlet::looksLikeCompletePdf(toStd(path)), complete);
}

void ConverterEngineTest::sourceCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason"); // empty: converted
    QTest::addColumn<QStringList>("damagedParts");

    QTest::newRow("Word package") << QStringLiteral("text.docx") << QString() << QStringList();
    QTest::newRow("RTF under a .docx name") << QStringLiteral("rtf.docx") << QString() << QStringList();
    QTest::newRow("binary Word container") << QStringLiteral("compound.docx") << QString() << QStringList();
    QTest::newRow("Word's flat XML") << QStringLiteral("flat.docx") << QString() << QStringList();
    QTest::newRow("Word package with comments")
        << QStringLiteral("commented.docx") << QString() << QStringList();
    QTest::newRow("empty comments part") << QStringLiteral("no-comments.docx") << QString() << QStringList();
    QTest::newRow("empty comments part, linked")
        << QStringLiteral("linked-no-comments.docx") << QString() << QStringList();
    QTest::newRow("damaged picture") << QStringLiteral("picture-crc.docx") << QString()
                                     << QStringList { QStringLiteral("word/media/image1.png") };
    for (const char *style : kProducerStyles)
        QTest::newRow(style) << QStringLiteral("text-") + QLatin1String(style) + QStringLiteral(".docx")
                             << QString() << QStringList();
    QTest::newRow("comments behind namespace prefixes")
        << QStringLiteral("commented-namespace-prefix.docx") << QString() << QStringList();
    QTest::newRow("comments in single quotes")
        << QStringLiteral("commented-single-quotes.docx") << QString() << QStringList();
    QTest::newRow("spreadsheet main part") << QStringLiteral("text-sheet-main-type.docx")
                                           << QStringLiteral("not a Word document") << QStringList();
    QTest::newRow("main part not in the package") << QStringLiteral("text-missing-main-part.docx")
                                                  << QStringLiteral("damaged document") << QStringList();
    QTest::newRow("content types not well-formed")
        << QStringLiteral("text-malformed-types.docx") << QStringLiteral("damaged document") << QStringList();
    QTest::newRow("entity expansion bomb") << QStringLiteral("text-entity-expansion.docx")
                                           << QStringLiteral("damaged document") << QStringList();
    // The entity is a named pipe: a reader that fetched it would wait here for ever.
    QTest::newRow("external entity never fetched")
        << QStringLiteral("text-external-entity.docx") << QString() << QStringList();
    QTest::newRow("empty") << QStringLiteral("empty.docx") << QStringLiteral("not a Word document")
                           << QStringList();
    QTest::newRow("random bytes") << QStringLiteral("random.docx") << QStringLiteral("not a Word document")
                                  << QStringList();
    QTest::newRow("plain text") << QStringLiteral("text.txt.docx") << QStringLiteral("not a Word document")
                                << QStringList();
    QTest::newRow("other XML") << QStringLiteral("page.docx") << QStringLiteral("not a Word document")
                               << QStringList();
    QTest::newRow("zip without a document")
        << QStringLiteral("other.zip.docx") << QStringLiteral("not a Word document") << QStringList();
    QTest::newRow("damaged main part")
        << QStringLiteral("main-crc.docx") << QStringLiteral("damaged document") << QStringList();
    QTest::newRow("cut short") << QStringLiteral("truncated.docx") << QStringLiteral("damaged document")
                               << QStringList();
    QTest::newRow("zip bomb") << QStringLiteral("bomb.docx") << QStringLiteral("damaged document")
                              << QStringList();
    QTest::newRow("named pipe") << QStringLiteral("pipe.docx") << QStringLiteral("not a regular file")
                                << QStringList();
    QTest::newRow("folder") << QStringLiteral("folder.docx")
                            << QStringLiteral("it is a folder, not a document") << QStringList();
    QTest::newRow("missing") << QStringLiteral("missing.docx") << QStringLiteral("file not found")
                             << QStringList();
}

void ConverterEngineTest::sourceCheck()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QFETCH(QStringList, damagedParts);

    static QTemporaryDir dir;
    const auto at = [](const char *file) { return dir.filePath(QLatin1String(file)); };
    if (!QFileInfo::exists(at("text.docx"))) {
        QVERIFY(makeDocument(QStringLiteral("make_docx.py"), { QStringLiteral("text"), at("text.docx") }));
        QVERIFY(makeDocument(QStringLiteral("make_docx.py"),
            { QStringLiteral("report"), at("truncated.docx"), QStringLiteral("--truncate") }));
        QVERIFY(makeDocument(QStringLiteral("make_hostile.py"),
            { QStringLiteral("bad-crc"), at("picture-crc.docx"), QStringLiteral("word/media/image1.png") }));
        QVERIFY(makeDocument(QStringLiteral("make_hostile.py"),
            { QStringLiteral("bad-crc"), at("main-crc.docx"), QStringLiteral("word/document.xml") }));
        QVERIFY(makeDocument(QStringLiteral("make_hostile.py"), { QStringLiteral("bomb"), at("bomb.docx") }));
        QVERIFY(makeDocument(QStringLiteral("make_hostile.py"),
            { QStringLiteral("commented-linked-image"), at("commented.docx"),
                QStringLiteral("missing.png") }));
        QVERIFY(QFile::copy(at("text.docx"), at("no-comments.docx")));
        writeFile(at("rtf.docx"), "{\\rtf1\\ansi Hello}");
        writeFile(
            at("compound.docx"), QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + QByteArray(512, '\0'));
        writeFile(at("flat.docx"),
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<w:wordDocument "
            "xmlns:w=\"http://schemas.microsoft.com/office/word/2003/wordml\"/>");
        writeFile(at("empty.docx"), {});
        QByteArray noise(64 * 1024, '\0');
        QRandomGenerator generator(4711);
        for (char &c : noise)
            c = static_cast<char>(generator.bounded(256));
        writeFile(at("random.docx"), noise);
        writeFile(at("text.txt.docx"), "Dear reader,\nthis is plain text.\n");
        writeFile(at("page.docx"), "<?xml version=\"1.0\"?>\n<html><body>a web page</body></html>");
        QProcess zip;
        zip.start(QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral("import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w')"
                               ".writestr('notes.txt', 'hello')"),
                at("other.zip.docx") });
        QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
        // Some writers put an empty comments part in every document.
        zip.start(QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral(
                    "import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'a').writestr('word/comments.xml', "
                    "'<w:comments xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                    "main\"/>')"),
                at("no-comments.docx") });
        QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
        // ... and the relationship to it.
        zip.start(QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral(
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2], 'w') as b:\n"
                    "    for n in a.namelist(): b.writestr(n, a.read(n) if n != 'word/comments.xml' else "
                    "'<w:comments xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                    "main\"/>')"),
                at("commented.docx"), at("linked-no-comments.docx") });
        QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
        QVERIFY(mkfifo(QFile::encodeName(at("pipe.docx")).constData(), 0600) == 0);
        QStringList styles { QStringLiteral("sheet-main-type"), QStringLiteral("missing-main-part"),
            QStringLiteral("malformed-types"), QStringLiteral("entity-expansion") };
        for (const char *style : kProducerStyles)
            styles << QLatin1String(style);
        QVERIFY(makeDocument(
            QStringLiteral("restyle_package.py"), QStringList { at("text.docx"), dir.path() } + styles));
        QVERIFY(makeDocument(QStringLiteral("restyle_package.py"),
            { at("text.docx"), dir.path(), QStringLiteral("external-entity"), QStringLiteral("--system-id"),
                QUrl::fromLocalFile(at("pipe.docx")).toString() }));
        QVERIFY(makeDocument(QStringLiteral("restyle_package.py"),
            { at("commented.docx"), dir.path(), QStringLiteral("namespace-prefix"),
                QStringLiteral("single-quotes") }));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.docx")));
    }

    const quenlet::SourceCheck check = quenlet::checkSource(toStd(dir.filePath(name)));
    QCOMPARE(QString::fromStdString(check.reason), reason);
    QCOMPARE(check.refused, !reason.isEmpty());
    QStringList damaged;
    for (const auto &part : check.damagedParts)
        damaged << QString::fromStdString(part);
    QCOMPARE(damaged, damagedParts);
    // Only actual comments send a document past LibreOfficeKit.

    if (!damagedParts.isEmpty()) {
        // The repaired copy passes the same check whole.
        const QString copy = dir.filePath(QStringLiteral("repaired-") + name);
        QVERIFY(quenlet::copyPackageWithout(toStd(dir.filePath(name)), toStd(copy), check.damagedParts));
        const quenlet::SourceCheck again = quenlet::checkSource(toStd(copy));
        QVERIFY(!again.refused);
        QVERIFY(again.damagedParts.empty());
    }
}

void ConverterEngineTest::indexUpdateRequest_data()
{
    QTest::addColumn<QStringList>("made"); // tools/make_word_fields.py's arguments, then restyles
    QTest::addColumn<bool>("asks");

    QTest::newRow("dirty TOC as pandoc writes it") << QStringList { QStringLiteral("dirty") } << true;
    QTest::newRow("dirty simple TOC field") << QStringList { QStringLiteral("simple") } << true;
    QTest::newRow("settings update fields") << QStringList { QStringLiteral("settings") } << true;
    QTest::newRow("settings reached through a percent escape")
        << QStringList { QStringLiteral("settings"), QStringLiteral("percent-target") } << true;
    QTest::newRow("settings behind namespace prefixes")
        << QStringList { QStringLiteral("settings"), QStringLiteral("namespace-prefix") } << true;
    QTest::newRow("TOC as Word leaves it") << QStringList { QStringLiteral("clean") } << false;
    QTest::newRow("no TOC") << QStringList { QStringLiteral("none") } << false;
}

void ConverterEngineTest::indexUpdateRequest()
{
    QFETCH(QStringList, made);
    QFETCH(bool, asks);
    QTemporaryDir dir;
    QString document = dir.filePath(QStringLiteral("doc.docx"));
    QVERIFY(makeDocument(QStringLiteral("make_word_fields.py"), { made.first(), document }));
    if (made.size() > 1) {
        QVERIFY(makeDocument(QStringLiteral("restyle_package.py"), { document, dir.path(), made.at(1) }));
        document = dir.filePath(QStringLiteral("doc-%1.docx").arg(made.at(1)));
    }
    const quenlet::SourceCheck check = quenlet::checkSource(toStd(document));
    QVERIFY(!check.refused);
    QCOMPARE(check.asksForIndexUpdate, asks);
}

void ConverterEngineTest::wordPageCount_data()
{
    QTest::addColumn<QStringList>("options"); // tools/make_word_fields.py's, after "none"
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("whyNot");

    const QString word = QStringLiteral("word");
    const QString stamp = QStringLiteral("--stamp");
    QTest::newRow("saved by Word") << QStringList { stamp, word, QStringLiteral("--pages"),
        QStringLiteral("7") } << 7 << QString();
    QTest::newRow("dense but possible") << QStringList { stamp, word, QStringLiteral("--pages"),
        QStringLiteral("2"), QStringLiteral("--words"), QStringLiteral("3900"), QStringLiteral("--lines"),
        QStringLiteral("390") } << 2 << QString();
    QTest::newRow("rewritten by a tool") << QStringList { stamp, QStringLiteral("tool") } << 0
                                         << QString::fromUtf8(quenlet::word_pages::kRewritten);
    QTest::newRow("written by LibreOffice")
        << QStringList { stamp, word, QStringLiteral("--application"), QStringLiteral("LibreOffice/7.4.7.2") }
        << 0 << QString::fromUtf8(quenlet::word_pages::kNotWord);
    QTest::newRow("one page for 42,922 words") << QStringList { stamp, word, QStringLiteral("--pages"),
        QStringLiteral("1"), QStringLiteral("--words"), QStringLiteral("42922") }
                                               << 0 << QString::fromUtf8(quenlet::word_pages::kContradicted);
    QTest::newRow("one page for 900 lines") << QStringList { stamp, word, QStringLiteral("--pages"),
        QStringLiteral("1"), QStringLiteral("--lines"), QStringLiteral("900") }
                                            << 0 << QString::fromUtf8(quenlet::word_pages::kContradicted);
    QTest::newRow("no properties") << QStringList { stamp, word, QStringLiteral("--application"), QString() }
                                   << 0 << QString::fromUtf8(quenlet::word_pages::kNoCount);
    // One element's text, as Word writes it, or no count: never pieces joined into a number.
    const QString noCount = QString::fromUtf8(quenlet::word_pages::kNoCount);
    for (const auto &[name, pages] : { std::pair { "two Pages elements", "3</Pages><Pages>4" },
             std::pair { "a comment inside", "1<!-- -->2" }, std::pair { "an element inside", "1<b/>2" },
             std::pair { "an instruction inside", "1<?x?>2" } })
        QTest::newRow(name) << QStringList { stamp, word, QStringLiteral("--pages"),
            QString::fromUtf8(pages) }
                            << 0 << noCount;
    // Pages without text are plausible up to a point; past it each page needs a character.
    const QString contradicted = QString::fromUtf8(quenlet::word_pages::kContradicted);
    const auto count = [&](const char *pages, const char *words, const char *characters) {
        return QStringList { stamp, word, QStringLiteral("--pages"), QString::fromUtf8(pages),
            QStringLiteral("--words"), QString::fromUtf8(words), QStringLiteral("--characters"),
            QString::fromUtf8(characters) };
    };
    QTest::newRow("a thousand pages of pictures") << count("1000", "0", "0") << 1000 << QString();
    QTest::newRow("one more than text allows") << count("1003", "1", "2") << 0 << contradicted;
    QTest::newRow("as many as text allows") << count("1002", "1", "2") << 1002 << QString();
    QTest::newRow("two billion pages for one word") << count("2147483647", "1", "5") << 0 << contradicted;
    // A part far larger than Word's, once as a large file and once as a zip bomb, is not read
    // (expat's work on one huge token grows with the square of its length).
    for (const auto &[name, bytes] : { std::pair { "a huge attribute", "1048576" },
             std::pair { "a zip bomb of an attribute", "67108864" } })
        QTest::newRow(name) << QStringList { stamp, word, QStringLiteral("--padding"),
            QString::fromUtf8(bytes) }
                            << 0 << noCount;
}

void ConverterEngineTest::wordPageCount()
{
    QFETCH(QStringList, options);
    QFETCH(int, pages);
    QFETCH(QString, whyNot);
    QTemporaryDir dir;
    const QString document = dir.filePath(QStringLiteral("doc.docx"));
    QVERIFY(makeDocument(
        QStringLiteral("make_word_fields.py"), QStringList { QStringLiteral("none"), document } + options));
    const quenlet::WordPageCount count = quenlet::wordPageCount(toStd(document));
    QCOMPARE(count.pages, pages);
    QCOMPARE(QString::fromStdString(count.whyNot), whyNot);
}

void ConverterEngineTest::leftoversOfEndedRunsAreSwept()
{
    QTemporaryDir dir;
    // A process that has ended, and been reaped.
    QProcess ended;
    ended.start(QStringLiteral("true"));
    QVERIFY(ended.waitForStarted());
    const QString dead = QString::number(ended.processId());
    QVERIFY(ended.waitForFinished());
    const QString self = QString::number(QCoreApplication::applicationPid());
    // A process that runs under a number a name gives, but started at another time.
    QProcess running;
    running.start(QStringLiteral("sleep"), { QStringLiteral("60") });
    QVERIFY(running.waitForStarted());
    const QString other = QString::number(running.processId());
    const std::uint64_t started = quenlet::os::processStartTime(running.processId());
    QVERIFY(started > 0);
    const QString host = QString::fromStdString(quenlet::os::hostIdentity());
    QVERIFY(!host.isEmpty());
    const auto named = [](const QString &pid, std::uint64_t start, const QString &ofHost) {
        return QStringLiteral(".tessaline-out-%1.%2.%3-abc123").arg(pid).arg(start).arg(ofHost);
    };
    const QStringList names {
        named(dead, 1, host), // swept
        named(other, started - 1, host), // swept
        named(other, started, host), // its owner runs
        named(self, 1, host), // its owner runs
        // Another machine's task on a shared output folder: its numbers mean nothing here.
        named(dead, 1, QStringLiteral("0ther")),
        // Earlier builds named no host.
        QStringLiteral(".tessaline-out-%1.1-abc123").arg(dead),
        QStringLiteral(".tessaline-out-%1-abc123").arg(dead),
        QStringLiteral(".tessaline-out-x-abc123"), // not one of ours
        QStringLiteral("report.pdf"),
    };
    for (const QString &name : names)
        QVERIFY(QDir(dir.path()).mkdir(name));
    quenlet::sweepLeftovers(toStd(dir.path()), { quenlet::kOutputPrefix });
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    QStringList kept = names.mid(2);
    kept.sort();
    QCOMPARE(left, kept);
    running.kill();
    running.waitForFinished();
}

void ConverterEngineTest::helpersOfSweptFoldersEnd_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("within"); // the value, after the swept folder
    QTest::addColumn<bool>("anotherUser");
    QTest::addColumn<bool>("ends");
    QTest::newRow("the soffice helper's") << u"TMPDIR"_s << u"/tmp"_s << false << true;
    QTest::newRow("the engine's own") << u"TMPDIR"_s << QString() << false << true;
    QTest::newRow("working there") << u"PWD"_s << u"/tmp"_s << false << false;
    QTest::newRow("another variable") << u"HOME"_s << QString() << false << false;
    QTest::newRow("a temporary folder deeper in") << u"TMPDIR"_s << u"/tmp/x"_s << false << false;
    // Its /proc environ is root's once it may not be traced, and the converter may run as
    // root: it is still nobody's to end but its user's.
    QTest::newRow("another user's") << u"TMPDIR"_s << QString() << true << false;
}

void ConverterEngineTest::helpersOfSweptFoldersEnd()
{
    QFETCH(QString, variable);
    QFETCH(QString, within);
    QFETCH(bool, anotherUser);
    QFETCH(bool, ends);
    QVERIFY2(!anotherUser || getuid() == 0, "another user's process needs the tests to run as root");
    QTemporaryDir dir;
    QProcess ended;
    ended.start(QStringLiteral("true"));
    QVERIFY(ended.waitForStarted());
    const qint64 dead = ended.processId();
    QVERIFY(ended.waitForFinished());
    const QString folder = dir.filePath(QStringLiteral(".tessaline-out-%1.1.%2-abc123")
                                            .arg(dead)
                                            .arg(QString::fromStdString(quenlet::os::hostIdentity())));
    QVERIFY(QDir().mkdir(folder));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, folder + within);
    process.setProcessEnvironment(environment);
    // It says when it is ready: under its user, and no longer traceable.
    const QString script = QStringLiteral("import ctypes, time\n%1print(flush=True)\ntime.sleep(60)")
                               .arg(anotherUser ? u"ctypes.CDLL(None).prctl(4, 0, 0, 0, 0)\n"_s : QString());
    // The system's own, which every user may run.
    QStringList command { u"/usr/bin/python3"_s, u"-c"_s, script };
    if (anotherUser)
        command = QStringList { u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s }
            + command;
    process.start(command.first(), command.mid(1));
    QVERIFY(process.waitForReadyRead(30000));

    quenlet::sweepLeftovers(toStd(dir.path()), { quenlet::kOutputPrefix });

    QVERIFY(!QFileInfo::exists(folder));
    // Whoever ends it first shows in its signal: the sweep's kill or ours.
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), ends ? SIGKILL : SIGTERM);
}

void ConverterEngineTest::profileSettingsWinOverEarlierValues()
{
    QTemporaryDir profile;
    const QString settings = profile.filePath(QStringLiteral("user/registrymodifications.xcu"));
    QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
    writeFile(settings,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items "
        "xmlns:oor=\"http://openoffice.org/2001/registry\">\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
        "oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" "
        "oor:op=\"fuse\"><value>false</value></prop></item>\n</oor:items>\n");
    quenlet::applyProfileSettings(toStd(profile.path()), "7.4");
    QFile file(settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QCOMPARE(text.count(QStringLiteral("oor:name=\"MacroSecurityLevel\"")), 1);
    QVERIFY(
        text.contains(QStringLiteral("oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value>")));
    QVERIFY(text.contains(QStringLiteral("oor:name=\"FirstRun\"")));
    QVERIFY(text.contains(
        QStringLiteral("oor:name=\"BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true</value>")));
    QVERIFY(text.trimmed().endsWith(QStringLiteral("</oor:items>")));
    QCOMPARE(text.count(QStringLiteral("</oor:items>")), 1);
}

void ConverterEngineTest::timeoutSeconds_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("unset");
    QTest::addColumn<double>("seconds");

    // -1: refused, to be reported
    QTest::newRow("unset") << QByteArray() << true << 120.0;
    QTest::newRow("empty") << QByteArray("") << false << 120.0;
    QTest::newRow("whole") << QByteArray("30") << false << 30.0;
    QTest::newRow("fraction") << QByteArray("0.5") << false << 0.5;
    QTest::newRow("zero") << QByteArray("0") << false << -1.0;
    QTest::newRow("negative") << QByteArray("-5") << false << -1.0;
    QTest::newRow("word") << QByteArray("soon") << false << -1.0;
    QTest::newRow("unit suffix") << QByteArray("5s") << false << -1.0;
    QTest::newRow("infinite") << QByteArray("inf") << false << -1.0;
}

void ConverterEngineTest::timeoutSeconds()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, unset);
    QFETCH(double, seconds);
    QCOMPARE(quenlet::session::timeoutSeconds(unset ? nullptr : text.constData()).value_or(-1.0), seconds);
}

// LibreOfficeKit's version information as 7.4.7 and 25.2.3 give it; on any other version
// documents load through LibreOfficeKit's own calls.
void ConverterEngineTest::hiddenLoadOnlyOnTestedVersions_data()
{
    QTest::addColumn<QString>("versionInfo");
    QTest::addColumn<QString>("why");

    const QString info = QStringLiteral("{ \"ProductName\": \"LibreOffice\", \"ProductVersion\": \"%1\", "
                                        "\"ProductExtension\": \"%2\", \"BuildId\": \"40\" }");
    const QString untested = QStringLiteral("LibreOffice %1 is not one the hidden load was tested with");
    const QString unknown = untested.arg(QStringLiteral("of an unknown version"));
    QTest::newRow("7.4") << info.arg(QStringLiteral("7.4"), QStringLiteral(".7.2")) << QString();
    QTest::newRow("25.2") << info.arg(QStringLiteral("25.2"), QStringLiteral(".3.2")) << QString();
    // What Debian 13's security updates brought.
    QTest::newRow("26.8") << info.arg(QStringLiteral("26.8"), QStringLiteral(".3.1"))
                          << untested.arg(QStringLiteral("26.8"));
    QTest::newRow("25.2 only in another field")
        << info.arg(QStringLiteral("25.8"), QStringLiteral("25.2")) << untested.arg(QStringLiteral("25.8"));
    QTest::newRow("no version") << QStringLiteral("{ \"ProductName\": \"LibreOffice\" }") << unknown;
    QTest::newRow("cut short") << QStringLiteral("{ \"ProductVersion\": \"25.2") << unknown;
}

void ConverterEngineTest::hiddenLoadOnlyOnTestedVersions()
{
    QFETCH(QString, versionInfo);
    QFETCH(QString, why);

    QCOMPARE(QString::fromStdString(quenlet::hidden::untestedVersion(toStd(versionInfo))), why);
}

void ConverterEngineTest::officeLibraryMustBeReal()
{
    QTemporaryDir dir;
    QVERIFY(quenlet::lokLibraryIn(toStd(dir.path())).empty());
    // A merged build leaves a tiny text stub under the sofficeapp name.
    writeFile(dir.filePath(QStringLiteral("libsofficeapp.so")), "INPUT(libmergedlo.so)\n");
    QVERIFY(quenlet::lokLibraryIn(toStd(dir.path())).empty());
    writeFile(dir.filePath(QStringLiteral("libmergedlo.so")), QByteArray(4096, '\x7f'));
    QCOMPARE(QString::fromStdString(quenlet::lokLibraryIn(toStd(dir.path()))),
        dir.filePath(QStringLiteral("libmergedlo.so")));
}

void ConverterEngineTest::chosenOfficeFolderIsTheOnlyCandidate()
{
    QTemporaryDir empty;
    {
        const ScopedEnv chosen(quenlet::kOfficeProgramVariable, empty.path().toUtf8());
        const quenlet::OfficeSearch search = quenlet::findOffice();
        QVERIFY(search.programDir.empty());
        const QString problem = QString::fromStdString(search.problem);
        QVERIFY2(problem.contains(QLatin1String(quenlet::kOfficeProgramVariable)), qPrintable(problem));
        QVERIFY2(problem.contains(empty.path()), qPrintable(problem));
        QVERIFY2(!problem.contains(QLatin1Char('\n')), qPrintable(problem));
    }
    QTemporaryDir fake;
    writeFile(fake.filePath(QStringLiteral("libmergedlo.so")), QByteArray(4096, '\x7f'));
    const ScopedEnv chosen(quenlet::kOfficeProgramVariable, fake.path().toUtf8());
    const quenlet::OfficeSearch search = quenlet::findOffice();
    QCOMPARE(QString::fromStdString(search.programDir), fake.path());
    QVERIFY(search.problem.empty());
}

void ConverterEngineTest::sharedProfileIsExclusive()
{
    QTemporaryDir cache;
    const ScopedEnv xdg("XDG_CACHE_HOME", cache.path().toUtf8());
    const QString shared = cache.filePath(QStringLiteral("tessaline/lok-profile"));
    QCOMPARE(QString::fromStdString(quenlet::sharedProfileDir()), shared);

    quenlet::ProfileLease first = quenlet::ProfileLease::acquire("7.4", quenlet::sharedProfileDir());
    QCOMPARE(first.kind(), quenlet::ProfileLease::Kind::Shared);
    QCOMPARE(QString::fromStdString(first.dir()), shared);
    QVERIFY(QString::fromStdString(first.url()).startsWith(QStringLiteral("file:///")));

    quenlet::ProfileLease second = quenlet::ProfileLease::acquire("7.4", quenlet::sharedProfileDir());
    QCOMPARE(second.kind(), quenlet::ProfileLease::Kind::Throwaway);
    const QString throwaway = QString::fromStdString(second.dir());
    QVERIFY(throwaway != shared);
    QVERIFY(QFileInfo(throwaway).isDir());
    second.release();
    QVERIFY2(!QFileInfo::exists(throwaway), "a throw-away profile outlived its conversion");

    first.release();
    QVERIFY2(QFileInfo(shared).isDir(), "the shared profile must be kept for the next conversion");
    quenlet::ProfileLease again = quenlet::ProfileLease::acquire("7.4", quenlet::sharedProfileDir());
    QCOMPARE(again.kind(), quenlet::ProfileLease::Kind::Shared);
}

void ConverterEngineTest::profilesAreCompletedCopies()
{
    QTemporaryDir cache;
    const ScopedEnv xdg("XDG_CACHE_HOME", cache.path().toUtf8());
    const QString settings = QStringLiteral("/user/registrymodifications.xcu");
    const QString fallback = QString::fromStdString(quenlet::fallbackProfileDir());
    {
        quenlet::ProfileLease shared = quenlet::ProfileLease::acquire("7.4", quenlet::sharedProfileDir());
        const QByteArray text = harness::readAll(QString::fromStdString(shared.dir()) + settings);
        // Without the version LibreOffice last started, every start redoes its first-start work.
        QVERIFY2(text.contains("<prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>7.4</value>"),
            text.constData());
        writeFile(QString::fromStdString(shared.dir()) + QStringLiteral("/user/marker"), "set up once");
    }
    {
        quenlet::ProfileLease lease = quenlet::ProfileLease::acquire("7.4", quenlet::fallbackProfileDir());
        QCOMPARE(lease.kind(), quenlet::ProfileLease::Kind::Shared);
        QCOMPARE(QString::fromStdString(lease.dir()), fallback);
        QCOMPARE(harness::readAll(fallback + QStringLiteral("/user/marker")), QByteArray("set up once"));
        QCOMPARE(harness::readAll(fallback + settings).count("ooSetupLastVersion"), 1);
        // Made once: what the fallback's LibreOffice keeps in it stays.
        writeFile(fallback + QStringLiteral("/user/marker"), "the fallback's own");
    }
    quenlet::ProfileLease again = quenlet::ProfileLease::acquire("7.4", quenlet::fallbackProfileDir());
    QCOMPARE(harness::readAll(fallback + QStringLiteral("/user/marker")), QByteArray("the fallback's own"));
}

void ConverterEngineTest::unwritableCacheFallsBackToThrowaway()
{
    QTemporaryDir dir;
    // A file where the cache folder should be: nothing can be created below it.
    const QString blocked = dir.filePath(QStringLiteral("not-a-folder"));
    writeFile(blocked, "x");
    const ScopedEnv xdg("XDG_CACHE_HOME", blocked.toUtf8());
    quenlet::ProfileLease lease = quenlet::ProfileLease::acquire("7.4", quenlet::sharedProfileDir());
    QCOMPARE(lease.kind(), quenlet::ProfileLease::Kind::Throwaway);
    const QString throwaway = QString::fromStdString(lease.dir());
    lease.release();
    QVERIFY(!QFileInfo::exists(throwaway));
}

QTEST_GUILESS_MAIN(ConverterEngineTest)
#include "test_converter_engine.moc"
