// SPDX-License-Identifier: GPL-3.0-or-later
// The core's Windows layer as Windows (here Wine) shows it: paths with drive letters and
// backslashes, the registry as the settings store, the classic file attributes, and a folder
// scan over a drive.

#include "core/error_report.h"
#include "core/folder_picker.h"
#include "core/folder_scan.h"
#include "core/path_utils.h"
#include "core/platform.h"
#include "core/settings.h"
#include "support/list_helpers.h"
#include "support/sandbox.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QTest>

#include <algorithm>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

const wchar_t kApplicationKey[] = L"Software\\VB and VBA Program Settings\\Marrowick";
const wchar_t kSectionKey[] = L"Software\\VB and VBA Program Settings\\Marrowick\\Tessaline";

QString registryText(const wchar_t *name)
{
    wchar_t value[512] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kSectionKey, name, RRF_RT_REG_SZ, nullptr, value, &size)
        != ERROR_SUCCESS)
        return u"(no value)"_s;
    return QString::fromWCharArray(value);
}

bool setAttributes(const QString &path, DWORD attributes)
{
    return SetFileAttributesW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), attributes);
}

} // namespace

class TestWindowsCore : public QObject {
    Q_OBJECT

private slots:
    void init() { RegDeleteTreeW(HKEY_CURRENT_USER, kApplicationKey); }
    void cleanup() { RegDeleteTreeW(HKEY_CURRENT_USER, kApplicationKey); }

    void pathsOnADrive()
    {
        test::Sandbox sandbox;
        const QString file = sandbox.writeFile(u"docs/a.docx"_s);
        // The sandbox lies on a drive of its own letter, written with backslashes.
        QVERIFY2(
            file.size() > 3 && file[1] == u':' && file[2] == u'\\' && !file.contains(u'/'), qPrintable(file));
        QCOMPARE(nativeSeparator(), QChar(u'\\'));
        const QString folder = FolderOf(file);
        QCOMPARE(folder, sandbox.folder(u"docs"_s) + u'\\');
        QCOMPARE(FileNameOf(file), u"a.docx"_s);
        QVERIFY(PathExists(file));
        QVERIFY(FolderExists(folder));
        QVERIFY(FolderExists(WithoutTrailingSeparator(folder)));
        // Letter case does not matter to Windows, and neither does a doubled separator once collapsed.
        QVERIFY(PathExists(file.toUpper()));
        QVERIFY(PathExists(CollapseBackslashes(folder + u"\\a.docx"_s)));
        QVERIFY(!PathExists(folder + u"b.docx"_s));
        const QString drive = file.left(3);
        QCOMPARE(WithoutTrailingSeparator(drive + u"\\\\"_s), drive);
        NativePlatform platform;
        QVERIFY(platform.isRootFolder(drive));
        QVERIFY(!platform.isRootFolder(folder));
        QCOMPARE(pathCaseSensitivity(), Qt::CaseInsensitive);
    }

    void settingsLiveInTheRegistry()
    {
        const QString folder = u"C:\\Users\\Zoë\\PDF ☃"_s;
        Settings::openUserStore()->SaveSetting(SettingKey::Text1, folder);
        Settings::openUserStore()->SaveSetting(SettingKey::Option1, booleanText(true));

        // As text values of the program's own key, where the next start finds them.
        QCOMPARE(registryText(L"Text1"), folder);
        QCOMPARE(registryText(L"Option1"), u"True"_s);
        const auto reopened = Settings::openUserStore();
        QCOMPARE(reopened->GetSetting(SettingKey::Text1, u"default"_s), folder);
        QCOMPARE(reopened->GetSetting(SettingKey::LastFolder, u"default"_s), u"default"_s);
        // A value set in the registry by anybody else is read as it stands.
        const wchar_t typed[] = L"D:\\typed";
        QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, kSectionKey, L"LastFolder", REG_SZ, typed, sizeof(typed)),
            LONG(ERROR_SUCCESS));
        QCOMPARE(reopened->GetSetting(SettingKey::LastFolder, u"default"_s), u"D:\\typed"_s);
    }

    void fileAttributes_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("expected");
        // Wine keeps the archive bit on every file, so the rows set it as Windows would leave it.
        QTest::newRow("plain file") << false << int(FILE_ATTRIBUTE_ARCHIVE) << 32;
        QTest::newRow("read-only file")
            << false << int(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE) << 32 + FileAttribute::ReadOnly;
        QTest::newRow("hidden archived file")
            << false << int(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE) << kSkippedFileAttributes;
        QTest::newRow("folder") << true << int(FILE_ATTRIBUTE_NORMAL) << int(FileAttribute::Directory);
        QTest::newRow("hidden system folder")
            << true << int(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) << kSkippedFolderAttributes;
    }

    void fileAttributes()
    {
        QFETCH(bool, folder);
        QFETCH(int, set);
        QFETCH(int, expected);
        test::Sandbox sandbox;
        const QString path = folder ? sandbox.folder(u"item"_s) : sandbox.writeFile(u"item.docx"_s);
        QVERIFY(setAttributes(path, static_cast<DWORD>(set)));
        NativePlatform platform;
        QCOMPARE(platform.fileAttributes(path), expected);
        // Read-only files are neither opened for writing nor refused for reading.
        QCOMPARE(platform.opensAsExistingFile(path), !folder);
        setAttributes(path, FILE_ATTRIBUTE_NORMAL);
    }

    void missingPathsRaiseTheirNumbers()
    {
        test::Sandbox sandbox;
        NativePlatform platform;
        const auto numberFor = [&](const QString &path) {
            try {
                platform.fileAttributes(path);
            } catch (const AppError &error) {
                return error.number();
            }
            return 0;
        };
        QCOMPARE(numberFor(sandbox.pathOf(u"missing.docx"_s)), ErrorNumber::FileNotFound);
        QCOMPARE(numberFor(sandbox.pathOf(u"missing\\a.docx"_s)), ErrorNumber::PathNotFound);
        QVERIFY(platform.matchingFileNames(sandbox.pathOf(u"missing"_s), u"*.*"_s).isEmpty());
    }

    void folderScanOverADrive()
    {
        test::Sandbox sandbox;
        const QString tree = sandbox.makeTree(u"tree"_s,
            { u"top.docx"_s, u"Upper.DOCX"_s, u"notes.txt"_s, u"x/x.docx"_s, u"x/deep/d.docx"_s,
                u"secret/inner/s.docx"_s, u"ÿ ünïcode/u.docx"_s, u"hidden.docx"_s });
        QVERIFY(setAttributes(tree + u"\\secret"_s, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        QVERIFY(setAttributes(tree + u"\\hidden.docx"_s, FILE_ATTRIBUTE_HIDDEN));
        NativePlatform platform;
        test::ScriptedPrompts prompts;

        QStringList folders { tree + u'\\' };
        GetSubDirectories2016(folders, ScanDepth::AllLevels, platform, prompts);

        // The hidden system folder is neither listed nor entered (its inner folder stays out);
        // everything else is, by its Unicode name.
        QCOMPARE(folders.first(), tree + u'\\');
        QCOMPARE(test::sorted(folders),
            test::sorted(
                { tree + u'\\', tree + u"\\x\\"_s, tree + u"\\x\\deep\\"_s, tree + u"\\ÿ ünïcode\\"_s }));
        QVERIFY(prompts.messages().isEmpty());
        // Hidden files are listed too; the pattern ignores letter case.
        const FileNameList files = GetFilesInFolder(tree, u"*.docx"_s, platform);
        QStringList names;
        for (int i = 1; i <= files.highestIndex(); ++i)
            names.append(files.at(i));
        QCOMPARE(test::sorted(names), test::sorted({ u"top.docx"_s, u"Upper.DOCX"_s, u"hidden.docx"_s }));
        QCOMPARE(GetFilesInFolder(tree + u"\\ÿ ünïcode"_s, u"*.docx"_s, platform).at(1), u"u.docx"_s);
        setAttributes(tree + u"\\secret"_s, FILE_ATTRIBUTE_NORMAL);
    }
};

} // namespace tessaline

QTEST_GUILESS_MAIN(tessaline::TestWindowsCore)
#include "test_windows_core.moc"
