// SPDX-License-Identifier: GPL-3.0-or-later
// The font replacement table: what it adds to a LibreOffice profile, and the faces a real
// conversion draws Word's fonts with.

#include "checks/source_check.h"
#include "converter_harness.h"
#include "fonts/font_choice.h"
#include "fonts/font_substitutions.h"
#include "office/profile.h"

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

// Path of the font replacement table, fixed at build time. settingsJoinTheProfile reads it line by
// line: tab-separated rows with the Word font in the first column and its substitute in the
// second. Blank lines and lines starting with '#' are not rows.
const QString kTable = QStringLiteral(FONT_TABLE_PATH);

using harness::readAll;

// Creates the parent folder first by dropping the last path component, so
// "…/profile-x/user/registrymodifications.xcu" gets "…/profile-x/user". A file that cannot be
// opened for writing fails the running test.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Opening of a LibreOffice registrymodifications.xcu with no closing tag. Data rows append their
// items and "</oor:items>\n" themselves.
const QByteArray kItemsOpen = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                              "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
// An item of LibreOffice's own. The test checks that applying the settings keeps it unchanged.
const QByteArray kOwnItem
    = "<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"ooSetupInstCompleted\" "
      "oor:op=\"fuse\"><value>true</value></prop></item>\n";
// A UseLocking item already in the file. After applying the settings the file must still hold
// exactly one UseLocking prop, not a second copy.
const QByteArray kLockingItem
    = "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"UseLocking\" "
      "oor:op=\"fuse\"><value>false</value></prop></item>\n";

// One paragraph per Word font, each on a page of its own: the face it must be drawn with (part
// of the PDF font name) and text that must come back. Verdana stays out: its face, DejaVu Sans,
// is also what a font without a face falls back to, and must not show up here.
struct ProbeRow {
    // Font name written into the document's paragraph.
    const char *wordFont;
    // Text that pdftotext must give back. The CJK rows check that non-Latin script survives the
    // conversion.
    const char *text;
    // Matched as a substring of pdffonts output, since the PDF font name carries more than the
    // face alone.
    const char *face;
};

// Drives three things: the pages of the probe document built in initTestCase, the rows of
// wordFontsGetTheirFaces, and the set of faces noFontFallsThrough accepts.
const ProbeRow kProbe[] = {
    { "Calibri", "Calibri probe", "Carlito" },
    { "Calibri Light", "Calibri Light probe", "Carlito" },
    { "Cambria", "Cambria probe", "Caladea" },
    { "Cambria Math", "Cambria Math probe", "DejaVuMathTeXGyre" },
    { "Arial", "Arial probe", "LiberationSans" },
    { "Times New Roman", "Times probe", "LiberationSerif" },
    { "Courier New", "Courier probe", "LiberationMono" },
    // Drawn as Windows draws them: as Times New Roman, Arial and Courier New.
    { "Times", "Roman probe", "LiberationSerif" },
    { "Helvetica", "Swiss probe", "LiberationSans" },
    { "Courier", "Typewriter probe", "LiberationMono" },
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

// Opening of a Word fontTable.xml part in the wordprocessingml namespace. Rows append recordedFont
// entries and kFontsClose.
const QByteArray kFontsOpen = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:fonts "
                              "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
const QByteArray kFontsClose = "</w:fonts>";

// A font table entry as Word writes it.
QByteArray recordedFont(
    const QByteArray &name, const QByteArray &family, const QByteArray &pitch = "variable")
{
    // Panose is all zeros and charset "00", so only family and pitch tell the kind. For example,
    // recordedFont("X", "modern", "fixed") records X as a fixed-pitch modern font.
    return "<w:font w:name=\"" + name
        + "\"><w:panose1 w:val=\"00000000000000000000\"/><w:charset w:val=\"00\"/>" + "<w:family w:val=\""
        + family + "\"/><w:pitch w:val=\"" + pitch + "\"/></w:font>";
}

// Fonts no machine has, nor maps to a face of its own.
const QString kMissingSerif = QStringLiteral("Tessaline Missing Book");
// The second missing font. missingFontsTakeTheirRecordedKind records it as a modern fixed font in
// one document and leaves it out of the table in another.
const QString kMissingMono = QStringLiteral("Tessaline Missing Typewriter");

} // namespace

// initTestCase converts the probe document once. The PDF's font list and text are then kept in
// members that wordFontsGetTheirFaces and noFontFallsThrough only read. The other slots each build
// and convert documents of their own under m_work.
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
    void chosenFace_data();
    void chosenFace();
    void fontTableRecords_data();
    void fontTableRecords();
    void missingFontsTakeTheirRecordedKind();

private:
    // Builds a .docx named name inside m_work with make_docx.py and returns its path.
    QString makeDocx(const QString &name, const QStringList &options);

    // Holds every document, PDF, profile and font set-up of the run. It is removed when the test
    // object goes.
    QTemporaryDir m_work;
    // Taken once in initTestCase from the probe PDF. Both probe slots read it.
    QString m_probeFonts; // pdffonts of the probe document
    // Text of the probe PDF with whitespace collapsed, so a probe text split across lines still
    // matches.
    QString m_probeText;
    // Path of the installed Liberation Mono file. The _data slots run after initTestCase, so
    // embeddedFontsAreSeen_data can already use it.
    QString m_fontFile; // a face the table never picks for Segoe UI
    // Family names with one entry per name, so a font listing several names appears under each.
    QStringList m_installedFamilies; // as fontconfig lists them
};

// The "text" argument comes before the output path, and the caller's options are appended after
// it.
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
    // fc-match resolves the family to the file fontconfig would use. The exists check below
    // catches a fallback to some unrelated or empty result.
    m_fontFile = QString::fromUtf8(harness::runTool(QStringLiteral("fc-match"),
        { QStringLiteral("-f"), QStringLiteral("%{file}"), QStringLiteral("Liberation Mono") }));
    QVERIFY2(QFile::exists(m_fontFile), "Liberation Mono is not installed");
    const QString families = QString::fromUtf8(harness::runTool(
        QStringLiteral("fc-list"), { QStringLiteral("--format"), QStringLiteral("%{family}\n") }));
    // fc-list joins several family names of one font with commas, so splitting on both commas and
    // newlines gives one entry per name.
    m_installedFamilies = families.split(QRegularExpression(QStringLiteral("[\n,]")), Qt::SkipEmptyParts);
    // The first page is set in Times New Roman. Its face, LiberationSerif, is also in kProbe, so
    // noFontFallsThrough accepts it.
    QStringList options { QStringLiteral("--text"), QStringLiteral("Font probe"), QStringLiteral("--font"),
        QStringLiteral("Times New Roman") };
    // Each kProbe row becomes a --font-page option followed by the font and the text, giving one
    // page per Word font.
    for (const ProbeRow &row : kProbe)
        options << QStringLiteral("--font-page") << QString::fromUtf8(row.wordFont)
                << QString::fromUtf8(row.text);
    const QString pdf = m_work.filePath(QStringLiteral("probe.pdf"));
    // Every later check on the probe rests on this single conversion. If it fails, initTestCase
    // fails and the probe slots do not run.
    harness::runConverter({ makeDocx(QStringLiteral("probe.docx"), options), pdf });
    QVERIFY2(QFile::exists(pdf), "the probe document was not converted");
    m_probeFonts = QString::fromUtf8(harness::runTool(QStringLiteral("pdffonts"), { pdf }));
    m_probeText
        = QString::fromUtf8(harness::runTool(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") }))
              .simplified();
}

// An empty "before" means no settings file exists yet. The other rows pre-fill it with an item of
// LibreOffice's own, and in the last row also a UseLocking item.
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
    // A profile folder per data tag, so one row's settings never carry over into the next.
    const QString profile
        = m_work.filePath(QStringLiteral("profile-%1").arg(QString::fromUtf8(QTest::currentDataTag())));
    const QString settings = profile + QStringLiteral("/user/registrymodifications.xcu");
    if (!before.isEmpty())
        writeAll(settings, before);

    // The settings are applied twice, and the second pass must leave the bytes unchanged. A
    // substitution or switch appended on every conversion would make the file grow.
    quenlet::applyProfileSettings(profile.toStdString(), {});
    const QByteArray once = readAll(settings);
    quenlet::applyProfileSettings(profile.toStdString(), {});
    QCOMPARE(readAll(settings), once); // a second conversion adds nothing

    // Counts the SubstituteFont props and collects each one's text, including its child elements,
    // into substitutes. xml.name() is the local name, while the attribute is looked up by its
    // qualified "oor:name".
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
    // Exactly one UseLocking in every row, including the row whose file already held one.
    QCOMPARE(once.count("oor:name=\"UseLocking\""), 1);
    // With no third argument, the replacement table is switched on.
    QVERIFY(once.contains("<prop oor:name=\"Replacement\" oor:op=\"fuse\"><value>true</value></prop>"));
    if (!before.isEmpty())
        QVERIFY(once.contains(kOwnItem));

    // Every row of the data file reaches the profile, but for Word fonts installed here.
    int rows = 0;
    int missing = 0;
    // Walks the same data file the build uses, so a new row there is covered here without editing
    // the test.
    for (const QByteArray &line : readAll(kTable).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ++rows;
        const QList<QByteArray> columns = line.split('\t');
        // Rows whose Word font fontconfig lists, compared case-insensitively, are skipped. Their
        // substitute need not reach the profile.
        if (m_installedFamilies.contains(QString::fromUtf8(columns.value(0)), Qt::CaseInsensitive))
            continue;
        ++missing;
        QVERIFY2(substitutes.contains(QString::fromUtf8(columns.value(1))), line.constData());
    }
    // Exactly one SubstituteFont pair per row whose font is missing: no extras and no duplicates.
    QCOMPARE(pairs, missing);
    // In contrast to the profile, the in-memory list keeps every row, installed or not.
    QCOMPARE(quenlet::fontSubstitutions().size(), static_cast<std::size_t>(rows));

    // A document with fonts of its own switches the table off, the next one on again: the
    // switch flips in place, the file does not grow.
    quenlet::applyProfileSettings(profile.toStdString(), {}, false);
    const QByteArray off = readAll(settings);
    QCOMPARE(off.count("oor:name=\"Replacement\""), 1);
    QVERIFY(off.contains("<prop oor:name=\"Replacement\" oor:op=\"fuse\"><value>false</value></prop>"));
    quenlet::applyProfileSettings(profile.toStdString(), {}, true);
    // "true" is one byte shorter than "false", so getting back exactly the size of once shows the
    // value was flipped in place rather than a second prop appended.
    QCOMPARE(readAll(settings).size(), once.size());
    QCOMPARE(readAll(settings).count("oor:name=\"Replacement\""), 1);
}

void FontsTest::wordFontsGetTheirFaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("face");
    // Each row is named after its Word font, so a failure names the font that lost its face.
    for (const ProbeRow &row : kProbe)
        QTest::newRow(row.wordFont) << QString::fromUtf8(row.text) << QString::fromUtf8(row.face);
}

void FontsTest::wordFontsGetTheirFaces()
{
    QFETCH(QString, text);
    QFETCH(QString, face);
    // On failure, the whole font list of the PDF is printed.
    QVERIFY2(m_probeFonts.contains(face), qPrintable(m_probeFonts));
    QVERIFY2(m_probeText.contains(text), qPrintable(m_probeText));
}

// Every face in the PDF is one the probe expects: a font that fell back shows as another.
void FontsTest::noFontFallsThrough()
{
    // mid(2) drops the two header lines pdffonts prints, the column titles and the dashes. Every
    // line after them is one font in the PDF.
    const QStringList lines = m_probeFonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines) {
        // A font line passes if it contains the face of any probe row. A face no row expects, such
        // as the fallback DejaVu Sans, fails the test.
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
    // The copy must be DejaVu Serif itself, because the final check looks for its name in the PDF.
    const QString serif = QString::fromUtf8(harness::runTool(QStringLiteral("fc-match"),
        { QStringLiteral("-f"), QStringLiteral("%{file}"), QStringLiteral("DejaVu Serif") }));
    QVERIFY2(serif.endsWith(QStringLiteral("DejaVuSerif.ttf")), qPrintable(serif));
    const QString fontDir = m_work.filePath(QStringLiteral("private-fonts"));
    const QString copy = fontDir + QStringLiteral("/DejaVuSerif.ttf");
    // The copy is the file the scan rule below renames, so the system's own DejaVu Serif keeps its
    // name.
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

    // Comic Sans MS is now installed and Palatino Linotype still is not. The result shows both
    // installed-font and table behaviour in one PDF.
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
    // Three conditions must hold. DejaVuSerif shows Comic Sans MS drawn as the installed copy, no
    // ComicNeue shows the table did not override it, and P052 shows the table still served
    // Palatino Linotype.
    QVERIFY2(fonts.contains(QLatin1String("DejaVuSerif")) && !fonts.contains(QLatin1String("ComicNeue"))
            && fonts.contains(QLatin1String("P052")),
        qPrintable(fonts));
}

void FontsTest::embeddedFontsAreSeen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("embeds");
    // Embeds the Liberation Mono file under the name Segoe UI.
    const QStringList embedded { QStringLiteral("--embed-font"), m_fontFile, QStringLiteral("Segoe UI") };
    QTest::newRow("carries a font") << makeDocx(QStringLiteral("embeds.docx"), embedded) << true;
    QTest::newRow("carries none") << makeDocx(QStringLiteral("plain.docx"), {}) << false;
    // --truncate cuts the package short. A package that cannot be read counts as carrying no
    // fonts.
    QTest::newRow("cut short") << makeDocx(
        QStringLiteral("cut.docx"), embedded + QStringList { QStringLiteral("--truncate") })
                               << false;
    const QString text = m_work.filePath(QStringLiteral("notes.docx"));
    // Plain text with a .docx name must be read as carrying no fonts, not cause an error.
    writeAll(text, "not a zip package, only words");
    QTest::newRow("not a package") << text << false;
    // An end record that claims a directory far larger than the file.
    QByteArray bytes = readAll(makeDocx(QStringLiteral("lying.docx"), embedded));
    // lastIndexOf finds the ZIP end-of-central-directory record, which sits at the end of the
    // file. Offset 12 in it is the 4-byte size of the central directory, overwritten here.
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    bytes.replace(end + 12, 4, QByteArray("\xf0\xff\xff\x7f", 4));
    const QString lying = m_work.filePath(QStringLiteral("lying.docx"));
    writeAll(lying, bytes);
    QTest::newRow("lying directory size") << lying << false;
    // Never created, so the check must cope with a path that does not exist.
    QTest::newRow("missing") << m_work.filePath(QStringLiteral("missing.docx")) << false;
}

void FontsTest::embeddedFontsAreSeen()
{
    QFETCH(QString, path);
    QFETCH(bool, embeds);
    // Only the embedsFonts verdict of checkSource is compared against the row.
    QCOMPARE(quenlet::checkSource(path.toStdString()).embedsFonts, embeds);
}

// A document's own fonts win over the table, and the next document gets the table again.
void FontsTest::embeddedFontsWin()
{
    const QString segoe = QStringLiteral("Segoe UI");
    // Both documents use Segoe UI, but only this one carries a font file under that name, and that
    // file is Liberation Mono.
    const QString own = makeDocx(QStringLiteral("own-font.docx"),
        { QStringLiteral("--font"), segoe, QStringLiteral("--text"), QStringLiteral("Carried face"),
            QStringLiteral("--embed-font"), m_fontFile, segoe });
    const QString plain = makeDocx(QStringLiteral("no-font.docx"),
        { QStringLiteral("--font"), segoe, QStringLiteral("--text"), QStringLiteral("Table face") });
    // The two conversions run in this order. The second must get the table's LiberationSans,
    // showing that switching the table off for the first document did not last.
    for (const auto &[docx, face] : { std::pair { own, QStringLiteral("LiberationMono") },
             std::pair { plain, QStringLiteral("LiberationSans") } }) {
        const QString pdf = docx + QStringLiteral(".pdf");
        harness::runConverter({ docx, pdf });
        const QString fonts = QString::fromUtf8(harness::runTool(QStringLiteral("pdffonts"), { pdf }));
        // Exactly one Liberation face per PDF. The embedded document must not also pull in the
        // table's face, and the plain one must use no other.
        QVERIFY2(fonts.contains(face) && fonts.count(QStringLiteral("Liberation")) == 1, qPrintable(fonts));
    }
}

void FontsTest::chosenFace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("altName");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("pitch");
    QTest::addColumn<QString>("panose");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("face");
    // An empty expected face means chosenFace picks nothing.
    const QString none;
    const QString serif = QString::fromUtf8(quenlet::kSerifFace);
    const QString sans = QString::fromUtf8(quenlet::kSansFace);
    const QString mono = QString::fromUtf8(quenlet::kMonoFace);
    const QString zeros = QStringLiteral("00000000000000000000");
    // "default" pitch leaves the choice to the family: roman gives the serif face.
    QTest::newRow("roman") << "inherit" << none << "roman"
                           << "default" << zeros << "00" << serif;
    QTest::newRow("swiss") << "DIN" << none << "swiss"
                           << "variable" << zeros << "00" << sans;
    QTest::newRow("modern") << "Typewriter" << none << "modern"
                            << "variable" << zeros << "00" << mono;
    // Fixed pitch decides over a roman family, giving the monospace face.
    QTest::newRow("fixed pitch over family") << "Typewriter" << none << "roman"
                                             << "fixed" << zeros << "00" << mono;
    // With family "auto", the panose string alone decides the kind. The three rows that follow
    // cover serif, sans and monospace.
    QTest::newRow("serif classification") << "Baskerville" << none << "auto"
                                          << "variable"
                                          << "02020502070401020303"
                                          << "00" << serif;
    QTest::newRow("sans classification") << "Avenir Black" << none << "auto"
                                         << "variable"
                                         << "020B0803020203020204"
                                         << "00" << sans;
    QTest::newRow("monospaced classification") << "Andale Mono" << none << "auto"
                                               << "variable"
                                               << "020B0509000000000004"
                                               << "00" << mono;
    // The remaining panose rows expect no face: a symbol classification, one that names no kind,
    // and a string that is not panose at all.
    QTest::newRow("classification of no text face") << "Bookshelf Symbol 7" << none << "auto"
                                                    << "variable"
                                                    << "05010101010101010101"
                                                    << "00" << none;
    QTest::newRow("classification that says nothing") << "Big Caslon" << none << "auto"
                                                      << "variable"
                                                      << "02000603090000020003"
                                                      << "00" << none;
    QTest::newRow("malformed classification") << "Odd" << none << "auto"
                                              << "variable"
                                              << "02zz"
                                              << "00" << none;
    // Script and decorative families have no face of their kind, so nothing is chosen.
    QTest::newRow("script") << "Brush Script" << none << "script"
                            << "variable" << zeros << "00" << none;
    QTest::newRow("decorative") << "Bauhaus 93" << none << "decorative"
                                << "variable" << zeros << "00" << none;
    // Charset "02" gives no face, even with a roman family.
    QTest::newRow("symbol character set") << "Dingbats" << none << "roman"
                                          << "variable" << zeros << "02" << none;
    // "Installed Face" is in the stubbed list, so nothing replaces it.
    QTest::newRow("installed") << "Installed Face" << none << "roman"
                               << "variable" << zeros << "00" << none;
    // A name the fixed table covers gets nothing here, whatever its family. The next row shows the
    // lookup ignores case and blanks: "calibrilight" matches "Calibri Light".
    QTest::newRow("fixed table first") << "Calibri Light" << none << "swiss"
                                       << "variable" << zeros << "00" << none;
    QTest::newRow("fixed table, any case and blanks") << "calibrilight" << none << "roman"
                                                      << "variable" << zeros << "00" << none;
    // An installed alternative name is taken as it stands, ahead of the family.
    QTest::newRow("alternative with a face") << "MinionPro-Regular"
                                             << "Times New Roman"
                                             << "roman"
                                             << "default" << zeros << "00"
                                             << "Times New Roman";
    // An alternative that is not installed but is in the fixed table gets the table's face:
    // Georgia becomes P052.
    QTest::newRow("alternative in the fixed table") << "Archer Medium"
                                                    << "Georgia"
                                                    << "swiss"
                                                    << "default" << zeros << "00"
                                                    << "P052";
    // An alternative that is neither installed nor in the table falls back to the family, here
    // sans.
    QTest::newRow("alternative without a face") << "Futura Book"
                                                << "Nowhere Sans"
                                                << "swiss"
                                                << "variable" << zeros << "00" << sans;
    // An empty name yields an empty choice even with a roman family.
    QTest::newRow("no name") << "" << none << "roman"
                             << "variable" << zeros << "00" << none;
}

// Which faces this machine has is given: the choice itself is plain data.
void FontsTest::chosenFace()
{
    QFETCH(QString, name);
    QFETCH(QString, altName);
    QFETCH(QString, family);
    QFETCH(QString, pitch);
    QFETCH(QString, panose);
    QFETCH(QString, charset);
    QFETCH(QString, face);
    // Stands in for the installed fonts. hasFace answers only from this list, so the result does
    // not depend on the machine.
    const QStringList faces { QString::fromUtf8(quenlet::kSerifFace), QString::fromUtf8(quenlet::kSansFace),
        QString::fromUtf8(quenlet::kMonoFace), QStringLiteral("Installed Face"),
        QStringLiteral("Times New Roman") };
    const quenlet::HasFace hasFace
        = [&faces](const std::string &font) { return faces.contains(QString::fromStdString(font)); };
    const quenlet::RecordedFont font { name.toStdString(), altName.toStdString(), family.toStdString(),
        pitch.toStdString(), panose.toStdString(), charset.toStdString() };
    // The real substitution list is passed, so rows naming fixed-table fonts test against the
    // shipped data.
    QCOMPARE(QString::fromStdString(quenlet::chosenFace(font, hasFace, quenlet::fontSubstitutions())), face);
    // Without the face of its kind installed, nothing is chosen in its place.
    if (altName.isEmpty() && !face.isEmpty())
        QCOMPARE(quenlet::chosenFace(font, [](const std::string &) { return false; }, {}), std::string());
}

void FontsTest::fontTableRecords_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("fonts");
    QTest::addColumn<QString>("firstFamily");
    // Two fonts: a roman one first, so firstFamily is "roman", then a modern fixed one.
    const QByteArray two
        = recordedFont("Tessaline Book", "roman") + recordedFont("Tessaline Code", "modern", "fixed");
    QTest::newRow("as Word writes it") << kFontsOpen + two + kFontsClose << 2 << "roman";
    // The part is cut off mid-element, so no fonts are taken from it.
    QTest::newRow("cut short") << kFontsOpen + two.left(two.size() / 2) << 0 << QString();
    // A root element without the w namespace is not a font table, so it yields no fonts.
    QTest::newRow("no font table element") << QByteArray("<fonts>" + two + "</fonts>") << 0 << QString();
    QByteArray many = kFontsOpen;
    // i runs from 0 to kMaxRecordedFonts inclusive, which gives one font more than the limit, and
    // the whole table yields none.
    for (std::size_t i = 0; i <= quenlet::kMaxRecordedFonts; ++i)
        many += recordedFont("Font " + QByteArray::number(qulonglong(i)), "swiss");
    QTest::newRow("more fonts than Word records") << many + kFontsClose << 0 << QString();
    // 100000 nested unknown elements inside one font. The font and its swiss family must still be
    // read.
    QTest::newRow("deep nesting") << kFontsOpen + "<w:font w:name=\"Deep\"><w:family w:val=\"swiss\"/>"
            + QByteArray("<w:x>").repeated(100000) + QByteArray("</w:x>").repeated(100000) + "</w:font>"
            + kFontsClose << 1 << "swiss";
    // A 4096-byte name and family still give one font, but its family comes back empty.
    QTest::newRow("values out of all measure")
        << kFontsOpen + recordedFont(QByteArray(4096, 'n'), QByteArray(4096, 'f')) + kFontsClose << 1
        << QString();
    // Each entity repeats the one before ten times. a has 10 characters, b has 100, and so on up
    // to h with 10^8. The table must yield no fonts instead of expanding them.
    QTest::newRow("entities expanding without end")
        << QByteArray(
               "<?xml version=\"1.0\"?><!DOCTYPE w:fonts [<!ENTITY a \"aaaaaaaaaa\">"
               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
               "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
               "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
               "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>")
            + kFontsOpen.mid(kFontsOpen.indexOf("<w:fonts")) + recordedFont("&h;", "roman") + kFontsClose
        << 0 << QString();
}

// A hostile font table costs one pass and gives nothing to choose from; the document goes on.
void FontsTest::fontTableRecords()
{
    QFETCH(QByteArray, table);
    QFETCH(int, fonts);
    QFETCH(QString, firstFamily);
    // Files are named per data tag, so rows never reuse each other's table or document.
    const QString tablePath
        = m_work.filePath(QStringLiteral("fontTable-%1.xml").arg(QString::fromUtf8(QTest::currentDataTag())));
    writeAll(tablePath, table);
    const QString docx
        = makeDocx(QStringLiteral("font-table-%1.docx").arg(QString::fromUtf8(QTest::currentDataTag())),
            { QStringLiteral("--font-table"), tablePath });
    const quenlet::SourceCheck check = quenlet::checkSource(docx.toStdString());
    // A bad font table must not make checkSource refuse the document. detail explains any refusal.
    QVERIFY2(!check.refused, check.detail.c_str());
    QCOMPARE(int(check.fonts.size()), fonts);
    // The family is compared only when fonts were recorded, so front() is never called on an empty
    // list.
    if (fonts > 0)
        QCOMPARE(QString::fromStdString(check.fonts.front().family), firstFamily);
}

// A font this machine lacks is drawn in the face of the kind its document records, chosen
// anew for each document: the same name recorded as another kind, or not recorded at all,
// gets that document's face in the same worker.
void FontsTest::missingFontsTakeTheirRecordedKind()
{
    // Converted in order by the same converter. Each document's faces must come from its own
    // table, not from what an earlier document recorded.
    const struct {
        QByteArray table;
        QStringList faces;
        QStringList absent;
    } documents[] = {
        { kFontsOpen + recordedFont(kMissingSerif.toUtf8(), "roman")
                + recordedFont(kMissingMono.toUtf8(), "modern", "fixed") + kFontsClose,
            { QStringLiteral("LiberationSerif"), QStringLiteral("LiberationMono") },
            { QStringLiteral("DejaVu") } },
        { kFontsOpen + recordedFont(kMissingSerif.toUtf8(), "swiss") + kFontsClose,
            { QStringLiteral("LiberationSans") },
            { QStringLiteral("LiberationSerif"), QStringLiteral("LiberationMono") } },
        { {}, { QStringLiteral("DejaVuSans") }, { QStringLiteral("Liberation") } },
    };
    // Numbers the table and document files of each round.
    int n = 0;
    for (const auto &document : documents) {
        QStringList options { QStringLiteral("--font"), kMissingSerif, QStringLiteral("--text"),
            QStringLiteral("Recorded kind"), QStringLiteral("--font-page"), kMissingMono,
            QStringLiteral("Typed") };
        // An empty table means no --font-table option for that document.
        if (!document.table.isEmpty()) {
            const QString table = m_work.filePath(QStringLiteral("kinds-%1.xml").arg(n));
            writeAll(table, document.table);
            options << QStringLiteral("--font-table") << table;
        }
        const QString docx = makeDocx(QStringLiteral("kinds-%1.docx").arg(n++), options);
        const QString pdf = docx + QStringLiteral(".pdf");
        const harness::Result run = harness::runConverter({ docx, pdf });
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QString fonts = QString::fromUtf8(harness::runTool(QStringLiteral("pdffonts"), { pdf }));
        for (const QString &face : document.faces)
            QVERIFY2(fonts.contains(face), qPrintable(fonts));
        for (const QString &face : document.absent)
            QVERIFY2(!fonts.contains(face), qPrintable(fonts));
    }
}

// Runs the tests without a GUI application. The moc include supplies the code for the Q_OBJECT
// class defined in this file.
QTEST_GUILESS_MAIN(FontsTest)
#include "test_fonts.moc"
