// SPDX-License-Identifier: GPL-3.0-or-later
// The application shell's core without a window: path helpers, settings texts, the
// error report, the step runner and the start-up rules.
#include "core/error_report.h"
#include "core/path_utils.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/step_runner.h"
#include "support/sandbox.h"
#include "support/scripted_prompts.h"

#include <QFile>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessaline;

namespace {
// Cases are written with backslashes; each runs once as written and once with slashes.
QString withSeparator(QString text, QChar separator)
{
    return separator == u'\\' ? text : text.replace(u'\\', separator);
}

void addForBothSeparators(const char *name, const QString &input, const QString &expected)
{
    for (const QChar separator : { QChar(u'\\'), QChar(u'/') }) {
        QTest::addRow("%s [%c]", name, separator.toLatin1())
            << separator << withSeparator(input, separator) << withSeparator(expected, separator);
    }
}
} // namespace

class ShellCoreTest : public QObject {
    Q_OBJECT

private slots:
    void fileNameOf_data();
    void fileNameOf();
    void folderOf_data();
    void folderOf();
    void stripExtension_data();
    void stripExtension();
    void collapseBackslashes_data();
    void collapseBackslashes();
    void existenceProbes();
    void writeBytesIfMissing();
    void deleteHelpers();

    void textToBoolean_data();
    void textToBoolean();
    void settingsStoreTextsAndDefaults();

    void reportTextIsExact();
    void stepRunnerResumesAfterFailure();
    void stepRunnerConditionals();
    void stepRunnerKnownErrorLeavesProcedure();

    void applicationTitle_data();
    void applicationTitle();
    void webSiteOpensOnceInAHundred_data();
    void webSiteOpensOnceInAHundred();
    void desktopFolder();
};

void ShellCoreTest::fileNameOf_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    addForBothSeparators("full path", u"C:\\docs\\report.docx"_s, u"report.docx"_s);
    addForBothSeparators("bare name", u"report.docx"_s, u"report.docx"_s);
    addForBothSeparators("trailing separator", u"C:\\docs\\"_s, QString());
    addForBothSeparators("empty", QString(), QString());
}

void ShellCoreTest::fileNameOf()
{
    QFETCH(QChar, separator);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FileNameOf(path, separator), expected);
}

void ShellCoreTest::folderOf_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    addForBothSeparators("full path keeps its separator", u"C:\\docs\\report.docx"_s, u"C:\\docs\\"_s);
    addForBothSeparators("bare name", u"report.docx"_s, QString());
    addForBothSeparators("dots in folders", u"C:\\a\\b.c\\report"_s, u"C:\\a\\b.c\\"_s);
}

void ShellCoreTest::folderOf()
{
    QFETCH(QChar, separator);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FolderOf(path, separator), expected);
}

void ShellCoreTest::stripExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("last dot only") << u"report.final.docx"_s << u"report.final"_s;
    QTest::newRow("no dot") << u"README"_s << u"README"_s;
    QTest::newRow("leading dot does not count") << u".docx"_s << u".docx"_s;
    QTest::newRow("dot at position 2") << u"a.docx"_s << u"a"_s;
    QTest::newRow("empty") << QString() << QString();
}

void ShellCoreTest::stripExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(StripExtension(name), expected);
}

void ShellCoreTest::collapseBackslashes_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    addForBothSeparators("doubled inside", u"C:\\out\\\\a.pdf"_s, u"C:\\out\\a.pdf"_s);
    addForBothSeparators("run of three keeps two", u"C:\\out\\\\\\a.pdf"_s, u"C:\\out\\\\a.pdf"_s);
    addForBothSeparators("run of four keeps two", u"C:\\out\\\\\\\\a.pdf"_s, u"C:\\out\\\\a.pdf"_s);
    addForBothSeparators("empty", QString(), QString());
    // A leading backslash run is a network prefix and always becomes exactly two.
    QTest::newRow("network path keeps two [\\]")
        << QChar(u'\\') << u"\\\\server\\share\\\\a.pdf"_s << u"\\\\server\\share\\a.pdf"_s;
    QTest::newRow("leading run of three [\\]") << QChar(u'\\') << u"\\\\\\server\\a"_s << u"\\\\server\\a"_s;
    QTest::newRow("single leading gains one [\\]") << QChar(u'\\') << u"\\docs\\a"_s << u"\\\\docs\\a"_s;
    QTest::newRow("single separator [\\]") << QChar(u'\\') << u"\\"_s << u"\\\\"_s;
    // With the slash a leading separator is the filesystem root, not half a network prefix.
    QTest::newRow("root stays single [/]") << QChar(u'/') << u"/home/a.pdf"_s << u"/home/a.pdf"_s;
    QTest::newRow("root joined with a separator [/]") << QChar(u'/') << u"//a.docx"_s << u"/a.docx"_s;
    QTest::newRow("drive root join [\\]") << QChar(u'\\') << u"D:\\\\a.docx"_s << u"D:\\a.docx"_s;
}

void ShellCoreTest::collapseBackslashes()
{
    QFETCH(QChar, separator);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(CollapseBackslashes(path, separator), expected);
}

void ShellCoreTest::existenceProbes()
{
    test::Sandbox sandbox;
    const QString file = sandbox.writeFile(u"docs/a.docx"_s);
    const QString folder = sandbox.folder(u"docs"_s);
    QVERIFY(PathExists(file));
    QVERIFY(PathExists(folder));
    QVERIFY(!PathExists(folder + u"/missing.docx"_s));
    QVERIFY(!PathExists(QString()));
    QVERIFY(FolderExists(folder));
    QVERIFY(FolderExists(folder + nativeSeparator()));
    QVERIFY(!FolderExists(file));
    QVERIFY(!FolderExists(QString()));
    QVERIFY(!FolderExists(folder + u"/missing"_s));
}

void ShellCoreTest::writeBytesIfMissing()
{
    test::Sandbox sandbox;
    const QString target = sandbox.folder(u"out"_s) + u"/payload.bin"_s;
    const QByteArray bytes("\x00\x01payload\xff", 11);
    WriteBytesIfMissing(bytes, target);
    QCOMPARE(test::contentOf(target), bytes);

    // An existing file is left alone whatever it holds.
    const QString existing = sandbox.writeFile(u"out/existing.bin"_s, "old");
    WriteBytesIfMissing(bytes, existing);
    QCOMPARE(test::contentOf(existing), QByteArray("old"));

    // A missing folder is the caller's failure to report.
    try {
        WriteBytesIfMissing(bytes, sandbox.path() + u"/no/such/folder/f.bin"_s);
        QFAIL("writing into a missing folder did not fail");
    } catch (const AppError &error) {
        QCOMPARE(error.number(), ErrorNumber::PathNotFound);
    }
}

void ShellCoreTest::deleteHelpers()
{
    test::Sandbox sandbox;
    DeleteFileQuietly(sandbox.path() + u"/missing.pdf"_s); // nothing to do, nothing raised

    const QString readOnly = sandbox.writeFile(u"ro.pdf"_s);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    DeleteFileQuietly(readOnly);
    QVERIFY(!QFile::exists(readOnly));

    const QString forced = sandbox.writeFile(u"ro2.pdf"_s);
    QFile::setPermissions(forced, QFileDevice::ReadOwner);
    DeleteFileForced(forced);
    QVERIFY(!QFile::exists(forced));
    QVERIFY_THROWS_EXCEPTION(AppError, DeleteFileForced(forced));
}

void ShellCoreTest::textToBoolean_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // -1: type mismatch
    QTest::newRow("True") << u"True"_s << 1;
    QTest::newRow("False") << u"False"_s << 0;
    QTest::newRow("one") << u"1"_s << 1;
    QTest::newRow("zero") << u"0"_s << 0;
    QTest::newRow("other number") << u"-3"_s << 1;
    QTest::newRow("fraction") << u"0.5"_s << 1;
    QTest::newRow("zero as a fraction") << u"0.0"_s << 0;
    QTest::newRow("word") << u"maybe"_s << -1;
    QTest::newRow("empty") << QString() << -1;
    QTest::newRow("lower case true") << u"true"_s << -1;
    QTest::newRow("upper case FALSE") << u"FALSE"_s << -1;
    QTest::newRow("blank before True") << u" True"_s << -1;
    QTest::newRow("blank after False") << u"False "_s << -1;
    QTest::newRow("blank after a number") << u"1 "_s << -1;
    QTest::newRow("Yes") << u"Yes"_s << -1;
    QTest::newRow("group separator") << u"1,000"_s << -1;
}

void ShellCoreTest::textToBoolean()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    if (expected < 0) {
        try {
            tessaline::textToBoolean(text);
            QFAIL("no type mismatch raised");
        } catch (const AppError &error) {
            QCOMPARE(error.number(), ErrorNumber::TypeMismatch);
        }
    } else {
        QCOMPARE(tessaline::textToBoolean(text), expected == 1);
    }
}

void ShellCoreTest::settingsStoreTextsAndDefaults()
{
    test::Sandbox sandbox;
    Settings &settings = sandbox.settings();
    QCOMPARE(settings.GetSetting(SettingKey::Option1, u"1"_s), u"1"_s);
    settings.SaveSetting(SettingKey::Text1, QString());
    settings.SaveSetting(SettingKey::Option2, booleanText(true));

    // Written at once: a store opened afresh sees the values, an empty text stays empty.
    const auto reopened = sandbox.reopenSettings();
    QCOMPARE(reopened->GetSetting(SettingKey::Text1, u"default"_s), QString());
    QCOMPARE(reopened->GetSetting(SettingKey::Option2, u"0"_s), u"True"_s);
    QSettings raw(sandbox.settingsFile(), QSettings::IniFormat);
    QCOMPARE(raw.value(u"Tessaline/Option2"_s).toString(), u"True"_s);
}

void ShellCoreTest::reportTextIsExact()
{
    test::ScriptedPrompts prompts;
    ReportApplicationError(prompts, u"in Halvorine2021/08/31.Form1.Form_Load "_s, u"File not found"_s, 136);
    QCOMPARE(prompts.messages().size(), 1);
    const auto &box = prompts.messages().first();
    QCOMPARE(box.text,
        u"File not found\r\nin Halvorine2021/08/31.Form1.Form_Load at line 136\r\rPlease email "
        "screenshot of this message to "_s
            + supportEmail());
    QCOMPARE(box.title, u"Application Error"_s);
    QCOMPARE(box.icon, MessageIcon::Warning);
    QCOMPARE(box.buttons, MessageButtons::Ok);
}

void ShellCoreTest::stepRunnerResumesAfterFailure()
{
    test::ScriptedPrompts prompts;
    GuardedProcedure procedure(prompts, u"in Test.Proc "_s);
    QStringList ran;
    const auto failingHelper = [] { throw AppError::fromNumber(ErrorNumber::PathNotFound); };
    procedure.run({
        { 100, [&] { ran << u"100"_s; } },
        { 102,
            [&] {
                failingHelper();
                ran << u"102 after failure"_s;
            } },
        { 104, [&] { ran << u"104"_s; } },
        { 106, [&] { throw std::runtime_error("engine said no"); } },
    });
    QCOMPARE(ran, (QStringList { u"100"_s, u"104"_s }));
    QCOMPARE(prompts.messages().size(), 2);
    // A helper's failure carries the caller's location and line.
    QVERIFY(prompts.messages().at(0).text.startsWith(u"Path not found\r\nin Test.Proc at line 102\r\r"_s));
    QVERIFY(prompts.messages().at(1).text.startsWith(u"engine said no\r\nin Test.Proc at line 106\r\r"_s));

    GuardedProcedure untouched(prompts, u"in Test.Other "_s);
    QCOMPARE(untouched.line(), 0);
}

void ShellCoreTest::stepRunnerConditionals()
{
    test::ScriptedPrompts prompts;
    GuardedProcedure procedure(prompts, u"in Test.Proc "_s);
    QStringList ran;
    const auto table = [&](std::function<StepOutcome()> test) {
        ran.clear();
        procedure.run({
            { 100, std::move(test) },
            { 102,
                [&] {
                    ran << u"true branch"_s;
                    return StepOutcome::end();
                } },
            { 104, [&] { ran << u"false branch"_s; } },
            { 106, [&] { ran << u"after"_s; } },
        });
        return ran;
    };
    QCOMPARE(table([] { return StepOutcome::next(); }), QStringList { u"true branch"_s });
    QCOMPARE(table([] { return StepOutcome::goTo(104); }), (QStringList { u"false branch"_s, u"after"_s }));
    // A failing test resumes in the branch taken when the test holds.
    QCOMPARE(table([]() -> StepOutcome { throw AppError::fromNumber(ErrorNumber::TypeMismatch); }),
        QStringList { u"true branch"_s });
    QCOMPARE(prompts.messages().size(), 1);
    QVERIFY(prompts.messages().first().text.contains(u"at line 100\r"_s));
}

void ShellCoreTest::stepRunnerKnownErrorLeavesProcedure()
{
    test::ScriptedPrompts prompts;
    GuardedProcedure procedure(prompts, u"in Test.Proc "_s);
    bool handled = false;
    bool continued = false;
    procedure.onError(ErrorNumber::BufferTooSmall, [&] { handled = true; });
    procedure.run({
        { 100, [] { throw AppError::fromNumber(ErrorNumber::BufferTooSmall); } },
        { 102, [&] { continued = true; } },
    });
    QVERIFY(handled);
    QVERIFY(!continued);
    QVERIFY(prompts.messages().isEmpty());
}

void ShellCoreTest::applicationTitle_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one word stays") << u"Tessaline"_s << u"Tessaline"_s;
    QTest::newRow("short name loses its last word") << u"Tessaline Batch Converter"_s << u"Tessaline Batch"_s;
    QTest::newRow("cut until 40 or shorter") << u"Tessaline Batch Converter For Word Documents To PDF Files"_s
                                             << u"Tessaline Batch Converter For Word"_s;
}

void ShellCoreTest::applicationTitle()
{
    QFETCH(QString, product);
    QFETCH(QString, expected);
    QCOMPARE(SetApplicationTitle(product), expected);
}

void ShellCoreTest::webSiteOpensOnceInAHundred_data()
{
    QTest::addColumn<double>("random");
    QTest::addColumn<bool>("opens");
    QTest::newRow("n = 7") << 0.065 << true;
    QTest::newRow("n = 6") << 0.059 << false;
    QTest::newRow("n = 8") << 0.07 << false;
    QTest::newRow("n = 1") << 0.0 << false;
}

void ShellCoreTest::webSiteOpensOnceInAHundred()
{
    QFETCH(double, random);
    QFETCH(bool, opens);
    test::ScriptedPrompts prompts;
    OpenWebSiteAtRandom(prompts, [random] { return random; });
    QCOMPARE(prompts.openedExternally(), opens ? QStringList { webSiteAddress() } : QStringList());
}

void ShellCoreTest::desktopFolder()
{
    QCOMPARE(DesktopFolder(u"/home/u/Desktop"_s),
        QDir::toNativeSeparators(u"/home/u/Desktop"_s) + nativeSeparator());
    QVERIFY_THROWS_EXCEPTION(AppError, DesktopFolder(QString()));
}

QTEST_GUILESS_MAIN(ShellCoreTest)
#include "test_shell_core.moc"
