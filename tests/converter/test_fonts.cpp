// The font replacement table: what it adds to a LibreOffice profile, and the faces a real
// conversion draws Word's fonts with.

#include "converter_harness.h"
#include "font_substitutions.h"
#include "profile.h"
#include "source_check.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <iterator>

namespace {

const QString kTable = QStringLiteral(FONT_TABLE_PATH);

using harness::readAll;

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const QByteArray kItemsOpen = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                              "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
const QByteArray kOwnItem
    = "<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"ooSetupInstCompleted\" "
      "oor:op=\"fuse\"><value>true</value></prop></item>\n";
const QByteArray kLockingItem
    = "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"UseLocking\" "
      "oor:op=\"fuse\"><value>false</value></prop></item>\n";

// One paragraph per Word font, each on a page of its own: the face it must be drawn with (part
// of the PDF font name) and text that must come back. Verdana stays out: its face, DejaVu Sans,
// is also what a font without a face falls back to, and must not show up here.
struct ProbeRow {
    const char *wordFont;
    const char *text;
    const char *face;
};

const ProbeRow kProbe[] = {
    { "Calibri", "Calibri probe", "Carlito" },
    { "Calibri Light", "Calibri Light probe", "Carlito" },
    { "Cambria", "Cambria probe", "Caladea" },
    { "Cambria Math", "Cambria Math probe", "DejaVuMathTeXGyre" },
    { "Arial", "Arial probe", "LiberationSans" },
    { "Times New Roman", "Times probe", "LiberationSerif" },
    { "Courier New", "Courier probe", "LiberationMono" },
    { "Tahoma", "Tahoma probe", "Tahoma" },
    { "Arial Narrow", "Narrow probe", "LiberationSansNarrow" },
    { "Palatino Linotype", "Palatino probe", "P052" },
    { "Book Antiqua", "Antiqua probe", "P052" },
    { "Bookman Old Style", "Bookman probe", "URWBookman" },
    { "Century Schoolbook", "Schoolbook probe", "C059" },
    { "Century Gothic", "Gothic probe", "URWGothic" },
    { "Comic Sans MS", "Comic probe", "ComicNeue" },
    { "Aptos", "Aptos probe", "Carlito" },
    { "Segoe UI", "Segoe probe", "LiberationSans" },
    { "Georgia", "Georgia probe", "P052" },
    { "Consolas", "Consolas probe", "AnonymousPro" },
    { "MS Mincho", "明朝体の日本語テキスト", "IPAMincho" },
    { "ＭＳ ゴシック", "ゴシック体の日本語テキスト", "IPAGothic" },
    { "MS PGothic", "プロポーショナルゴシック", "IPAPGothic" },
    { "SimSun", "简体中文宋体文本", "NotoSerifCJK" },
    { "Microsoft YaHei", "简体中文黑体文本", "NotoSansCJK" },
    { "Batang", "한국어 바탕 텍스트", "NotoSerifCJK" },
    // Word keeps symbol fonts' characters in the private use area (U+F020 to U+F0FF).
    { "Wingdings", "\xEF\x81\x8A\xEF\x81\x8B\xEF\x83\xBC", "Wingdings" },
    { "Symbol", "\xEF\x81\xA1\xEF\x81\xA2", "Symbol" },
};

} // namespace

class FontsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void settingsJoinTheProfile_data();
    void settingsJoinTheProfile();
    void wordFontsGetTheirFaces_data();
    void wordFontsGetTheirFaces();
    void noFontFallsThrough();
    void installedWordFontsWin();
    void embeddedFontsAreSeen_data();
    void embeddedFontsAreSeen();
    void embeddedFontsWin();

private:
    QString makeDocx(const QString &name, const QStringList &options);

    QTemporaryDir m_work;
    QString m_probeFonts; // pdffonts of the probe document
    QString m_probeText;
    QString m_fontFile; // a face the table never picks for Segoe UI
    QStringList m_installedFamilies; // as fontconfig lists them
};

QString FontsTest::makeDocx(const QString &name, const QStringList &options)
{
    const QString path = m_work.filePath(name);
    harness::makeDocument(
        QStringLiteral("make_docx.py"), QStringList { QStringLiteral("text"), path } + options);
    return path;
}

void FontsTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_fontFile = QString::fromUtf8(harness::runTool(QStringLiteral("fc-match"),
        { QStringLiteral("-f"), QStringLiteral("%{file}"), QStringLiteral("Liberation Mono") }));
    QVERIFY2(QFile::exists(m_fontFile), "Liberation Mono is not installed");
    const QString families = QString::fromUtf8(harness::runTool(
        QStringLiteral("fc-list"), { QStringLiteral("--format"), QStringLiteral("%{family}\n") }));
    m_installedFamilies = families.split(QRegularExpression(QStringLiteral("[\n,]")), Qt::SkipEmptyParts);
    QStringList options { QStringLiteral("--text"), QStringLiteral("Font probe"), QStringLiteral("--font"),
        QStringLiteral("Times New Roman") };
    for (const ProbeRow &row : kProbe)
        options << QStringLiteral("--font-page") << QString::fromUtf8(row.wordFont)
                << QString::fromUtf8(row.text);
    const QString pdf = m_work.filePath(QStringLiteral("probe.pdf"));
    harness::runConverter({ makeDocx(QStringLiteral("probe.docx"), options), pdf });
    QVERIFY2(QFile::exists(pdf), "the probe document was not converted");
    m_probeFonts = QString::fromUtf8(harness::runTool(QStringLiteral("pdffonts"), { pdf }));
    m_probeText
        = QString::fromUtf8(harness::runTool(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") }))
              .simplified();
}

void FontsTest::settingsJoinTheProfile_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("new profile") << QByteArray();
    QTest::newRow("LibreOffice's own settings") << kItemsOpen + kOwnItem + "</oor:items>\n";
    QTest::newRow("set up by an older build") << kItemsOpen + kOwnItem + kLockingItem + "</oor:items>\n";
}

void FontsTest::settingsJoinTheProfile()
{
    QFETCH(QByteArray, before);
    const QString profile
        = m_work.filePath(QStringLiteral("profile-%1").arg(QString::fromUtf8(QTest::currentDataTag())));
    const QString settings = profile + QStringLiteral("/user/registrymodifications.xcu");
    if (!before.isEmpty())
        writeAll(settings, before);

    quenlet::applyProfileSettings(profile.toStdString(), {});
    const QByteArray once = readAll(settings);
    quenlet::applyProfileSettings(profile.toStdString(), {});
    QCOMPARE(readAll(settings), once); // a second conversion adds nothing

    QXmlStreamReader xml(once);
    int pairs = 0;
    QStringList substitutes;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("prop")
            && xml.attributes().value(QLatin1String("oor:name")) == QLatin1String("SubstituteFont")) {
            ++pairs;
            substitutes << xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(once.count("oor:name=\"UseLocking\""), 1);
    QVERIFY(once.contains("<prop oor:name=\"Replacement\" oor:op=\"fuse\"><value>true</value></prop>"));
    if (!before.isEmpty())
        QVERIFY(once.contains(kOwnItem));

    // Every row of the data file reaches the profile, but for Word fonts installed here.
    int rows = 0;
    int missing = 0;
    for (const QByteArray &line : readAll(kTable).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ++rows;
        const QList<QByteArray> columns = line.split('\t');
        if (m_installedFamilies.contains(QString::fromUtf8(columns.value(0)), Qt::CaseInsensitive))
            continue;
        ++missing;
        QVERIFY2(substitutes.contains(QString::fromUtf8(columns.value(1))), line.constData());
    }
    QCOMPARE(pairs, missing);
    QCOMPARE(quenlet::fontSubstitutions().size(), static_cast<std::size_t>(rows));

    // A document with fonts of its own switches the table off, the next one on again: the
    // switch flips in place, the file does not grow.
    quenlet::applyProfileSettings(profile.toStdString(), {}, false);
    const QByteArray off = readAll(settings);
    QCOMPARE(off.count("oor:name=\"Replacement\""), 1);
    QVERIFY(off.contains("<prop oor:name=\"Replacement\" oor:op=\"fuse\"><value>false</value></prop>"));
    quenlet::applyProfileSettings(profile.toStdString(), {}, true);
    QCOMPARE(readAll(settings).size(), once.size());
    QCOMPARE(readAll(settings).count("oor:name=\"Replacement\""), 1);
}

void FontsTest::wordFontsGetTheirFaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("face");
    for (const ProbeRow &row : kProbe)
        QTest::newRow(row.wordFont) << QString::fromUtf8(row.text) << QString::fromUtf8(row.face);
}

void FontsTest::wordFontsGetTheirFaces()
{
    QFETCH(QString, text);
    QFETCH(QString, face);
    QVERIFY2(m_probeFonts.contains(face), qPrintable(m_probeFonts));
    QVERIFY2(m_probeText.contains(text), qPrintable(m_probeText));
}

// Every face in the PDF is one the probe expects: a font that fell back shows as another.
void FontsTest::noFontFallsThrough()
{
    const QStringList lines = m_probeFonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines) {
        const bool expected = std::any_of(std::begin(kProbe), std::end(kProbe),
            [&line](const ProbeRow &row) { return line.contains(QLatin1String(row.face)); });
        QVERIFY2(expected, qPrintable(line));
    }
}

// A Word font that is installed is drawn as itself, while the table still fills the other gaps.
// Installed for one run, without root: a private fontconfig set-up in which a copy of DejaVu
// Serif calls itself Comic Sans MS.
void FontsTest::installedWordFontsWin()
{
    const QString serif = QString::fromUtf8(harness::runTool(QStringLiteral("fc-match"),
        { QStringLiteral("-f"), QStringLiteral("%{file}"), QStringLiteral("DejaVu Serif") }));
    QVERIFY2(serif.endsWith(QStringLiteral("DejaVuSerif.ttf")), qPrintable(serif));
    const QString fontDir = m_work.filePath(QStringLiteral("private-fonts"));
    const QString copy = fontDir + QStringLiteral("/DejaVuSerif.ttf");
    QVERIFY(QDir().mkpath(fontDir) && QFile::copy(serif, copy));
    // The private cache comes first: fontconfig writes into the first cache folder it may.
    const QString config = m_work.filePath(QStringLiteral("fonts.conf"));
    writeAll(config,
        QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig>\n"
                       "<cachedir>%1</cachedir>\n"
                       "<include ignore_missing=\"no\">/etc/fonts/fonts.conf</include>\n"
                       "<dir>%2</dir>\n"
                       "<match target=\"scan\"><test name=\"file\"><string>%3</string></test>"
                       "<edit name=\"family\" mode=\"assign\"><string>Comic Sans MS</string></edit></match>\n"
                       "</fontconfig>\n")
            .arg(m_work.filePath(QStringLiteral("private-font-cache")), fontDir, copy)
            .toUtf8());

    const QString docx = makeDocx(QStringLiteral("installed.docx"),
        { QStringLiteral("--font"), QStringLiteral("Times New Roman"), QStringLiteral("--font-page"),
            QStringLiteral("Comic Sans MS"), QStringLiteral("Comic probe"), QStringLiteral("--font-page"),
            QStringLiteral("Palatino Linotype"), QStringLiteral("Palatino probe") });
    const QString pdf = docx + QStringLiteral(".pdf");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FONTCONFIG_FILE"), config);
    // The warm worker the probe started knows the system's fonts only.
    env.insert(QStringLiteral("TESSALINE_WORKERS"), QStringLiteral("0"));
    const harness::Result run = harness::runConverter({ docx, pdf }, env);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QString fonts = QString::fromUtf8(harness::runTool(QStringLiteral("pdffonts"), { pdf }));
    QVERIFY2(fonts.contains(QLatin1String("DejaVuSerif")) && !fonts.contains(QLatin1String("ComicNeue"))
            && fonts.contains(QLatin1String("P052")),
        qPrintable(fonts));
}

void FontsTest::embeddedFontsAreSeen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("embeds");
    const QStringList embedded { QStringLiteral("--embed-font"), m_fontFile, QStringLiteral("Segoe UI") };
    QTest::newRow("carries a font") << makeDocx(QStringLiteral("embeds.docx"), embedded) << true;
    QTest::newRow("carries none") << makeDocx(QStringLiteral("plain.docx"), {}) << false;
    QTest::newRow("cut short") << makeDocx(
        QStringLiteral("cut.docx"), embedded + QStringList { QStringLiteral("--truncate") })
                               << false;
    const QString text = m_work.filePath(QStringLiteral("notes.docx"));
    writeAll(text, "not a zip package, only words");
    QTest::newRow("not a package") << text << false;
    // An end record that claims a directory far larger than the file.
    QByteArray bytes = readAll(makeDocx(QStringLiteral("lying.docx"), embedded));
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    bytes.replace(end + 12, 4, QByteArray("\xf0\xff\xff\x7f", 4));
    const QString lying = m_work.filePath(QStringLiteral("lying.docx"));
    writeAll(lying, bytes);
    QTest::newRow("lying directory size") << lying << false;
    QTest::newRow("missing") << m_work.filePath(QStringLiteral("missing.docx")) << false;
}

void FontsTest::embeddedFontsAreSeen()
{
    QFETCH(QString, path);
    QFETCH(bool, embeds);
    QCOMPARE(quenlet::checkSource(path.toStdString()).embedsFonts, embeds);
}

// A document's own fonts win over the table, and the next document gets the table again.
void FontsTest::embeddedFontsWin()
{
    const QString segoe = QStringLiteral("Segoe UI");
    const QString own = makeDocx(QStringLiteral("own-font.docx"),
        { QStringLiteral("--font"), segoe, QStringLiteral("--text"), QStringLiteral("Carried face"),
            QStringLiteral("--embed-font"), m_fontFile, segoe });
    const QString plain = makeDocx(QStringLiteral("no-font.docx"),
        { QStringLiteral("--font"), segoe, QStringLiteral("--text"), QStringLiteral("Table face") });
    for (const auto &[docx, face] : { std::pair { own, QStringLiteral("LiberationMono") },
             std::pair { plain, QStringLiteral("LiberationSans") } }) {
        const QString pdf = docx + QStringLiteral(".pdf");
        harness::runConverter({ docx, pdf });
        const QString fonts = QString::fromUtf8(harness::runTool(QStringLiteral("pdffonts"), { pdf }));
        QVERIFY2(fonts.contains(face) && fonts.count(QStringLiteral("Liberation")) == 1, qPrintable(fonts));
    }
}

QTEST_GUILESS_MAIN(FontsTest)
#include "test_fonts.moc"
