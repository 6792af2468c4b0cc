// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/error_report.h"
#include "core/folder_picker.h"
#include "core/folder_scan.h"
#include "core/platform.h"
#include "support/list_helpers.h"
#include "support/platform_double.h"
#include "support/sandbox.h"
#include "support/scripted_prompts.h"

#include <QDir>
#include <QSet>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tessaline;
using tessaline::test::PlatformDouble;
using tessaline::test::Sandbox;
using tessaline::test::ScriptedPrompts;

namespace {

// Start folders go into the scan with a trailing native separator, and scanIsBreadthFirst checks
// that the first entry keeps exactly this form.
QString withSeparator(const QString &folder)
{
    return folder + QDir::separator();
}

// The collection relative to root ("" for root itself), with "/" between names.
QStringList relativeFolders(const QString &root, const QStringList &folders)
{
    // Root and each folder both pass through PlatformDouble::key, so dropping top.size() + 1
    // characters removes the root and the "/" after it: top "/s/tree" and "/s/tree/b/b1" give
    // "b/b1". The start folder stays in the collection with its trailing separator, yet the
    // expected lists hold "" for it, so they rely on key giving both spellings the same form.
    const QString top = PlatformDouble::key(root);
    QStringList relative;
    for (const QString &folder : folders) {
        const QString path = PlatformDouble::key(folder);
        relative << (path == top ? QString() : path.mid(top.size() + 1));
    }
    return relative;
}

// FileNameList is read from index 1 up to highestIndex. Slot 0 holds no name, and an empty result
// has highestIndex 0, as filesInFolder checks.
QStringList names(const FileNameList &list)
{
    QStringList result;
    for (int i = 1; i <= list.highestIndex(); ++i)
        result << list.at(i);
    return result;
}

} // namespace

// Each private slot is one QtTest case. A slot with a _data partner runs once for each row that
// the partner adds.
class TestFolderScan : public QObject {
    Q_OBJECT

private slots:
    void scanIsBreadthFirst();
    void skippedFolders_data();
    void skippedFolders();
    void unlistableFolderIsDropped_data();
    void unlistableFolderIsDropped();
    void unexpectedFailureIsReported();
    void linksLeadingBackAreTakenOnce();
    void hasUnsafeChars_data();
    void hasUnsafeChars();
    void filesInFolder();
    void filesInFolderGrowsPastItsSlots();
    void fileExistsStrict_data();
    void fileExistsStrict();
    void derivedAttributes_data();
    void derivedAttributes();
    void wildcard_data();
    void wildcard();
    void withoutTrailingSeparator_data();
    void withoutTrailingSeparator();
};

void TestFolderScan::scanIsBreadthFirst()
{
    Sandbox sandbox;
    // Names ending in "/" are made as folders and the rest as files. Files add nothing to the
    // collection, and the chain c/d/e/f/g checks that AllLevels goes down through every level of
    // it.
    const QString root = sandbox.makeTree(u"tree"_s,
        { u"a.docx"_s, u"b/x.docx"_s, u"c/d/e/f/g/deep.docx"_s, u"b/b1/"_s, u"b/b2/b21/"_s, u"c/c1/"_s,
            u".hidden/"_s });
    // NativePlatform reads the real sandbox, so ".hidden" (a dot folder, value 18 in
    // derivedAttributes) is still collected. Only some attribute values make the scan leave a
    // folder out.
    NativePlatform platform;
    ScriptedPrompts prompts;
    QStringList folders { withSeparator(root) };
    GetSubDirectories2016(folders, ScanDepth::AllLevels, platform, prompts);

    const QStringList relative = relativeFolders(root, folders);
    // Both sides are sorted because this comparison checks membership only. The loop below checks
    // the order.
    QCOMPARE(test::sorted(relative),
        test::sorted({ QString(), u"b"_s, u"c"_s, u".hidden"_s, u"b/b1"_s, u"b/b2"_s, u"c/c1"_s, u"c/d"_s,
            u"b/b2/b21"_s, u"c/d/e"_s, u"c/d/e/f"_s, u"c/d/e/f/g"_s }));
    // Level by level, and within a level the children of an earlier folder first.
    for (qsizetype i = 1; i < relative.size(); ++i) {
        const QString &previous = relative.at(i - 1);
        const QString &current = relative.at(i);
        // Depth, counted as the "/" in a relative name, never drops along the list. For example,
        // "c/c1" (one "/") may not come after "b/b2/b21" (two).
        QVERIFY2(previous.count(u'/') <= current.count(u'/') || previous.isEmpty(), qPrintable(current));
        // Within one depth below the top, children follow the order of their parents. With "b"
        // listed before "c", "b/b1" and "b/b2" must come before "c/c1" and "c/d". The call
        // section(u'/', 0, -2) cuts the last name off to give the parent.
        if (previous.count(u'/') == current.count(u'/') && current.count(u'/') > 0) {
            const qsizetype parentOfPrevious = relative.indexOf(previous.section(u'/', 0, -2));
            const qsizetype parentOfCurrent = relative.indexOf(current.section(u'/', 0, -2));
            QVERIFY2(parentOfPrevious <= parentOfCurrent, qPrintable(current));
        }
    }
    // The start folder stays at the front unchanged, trailing separator included, and a clean scan
    // shows no message.
    QCOMPARE(folders.first(), withSeparator(root));
    QVERIFY(prompts.messages().isEmpty());

    QStringList direct { withSeparator(root) };
    // DirectSubfolders adds only the children of the start folder, so the grandchildren found
    // above are absent here.
    GetSubDirectories2016(direct, ScanDepth::DirectSubfolders, platform, prompts);
    QCOMPARE(test::sorted(relativeFolders(root, direct)),
        test::sorted({ QString(), u"b"_s, u"c"_s, u".hidden"_s }));
}

void TestFolderScan::skippedFolders_data()
{
    QTest::addColumn<QString>("folder");
    // Attribute values follow derivedAttributes: 16 for a folder, 2 for a dot name and 1024 for a
    // link. The double reports whatever value a row sets.
    QTest::addColumn<int>("attributes");
    QTest::addColumn<bool>("root");
    QTest::addColumn<QStringList>("expected");

    const QStringList everything { QString(), u"sub"_s, u"sub/inner"_s };
    // In these rows only the whole values 22 and 1046 keep a folder out. The values 18, 1040 and
    // 22 + 32 = 54 do not, so the scan compares the value rather than testing single bits. When
    // "sub" is left out, "sub/inner" is never reached.
    QTest::newRow("system hidden folder") << u"sub"_s << 22 << false << QStringList { QString() };
    QTest::newRow("system hidden link") << u"sub"_s << 1046 << false << QStringList { QString() };
    QTest::newRow("hidden only") << u"sub"_s << 18 << false << everything;
    QTest::newRow("link") << u"sub"_s << 1040 << false << everything;
    QTest::newRow("22 with more bits") << u"sub"_s << 22 + 32 << false << everything;
    // An empty folder puts the value on the start folder itself. It keeps its place in the list
    // but is not expanded, unless treatAsRoot makes it the root, which is expanded whatever its
    // value.
    QTest::newRow("start folder keeps its place") << QString() << 22 << false << QStringList { QString() };
    QTest::newRow("root is scanned whatever its value") << QString() << 22 << true << everything;
}

void TestFolderScan::skippedFolders()
{
    QFETCH(QString, folder);
    QFETCH(int, attributes);
    QFETCH(bool, root);
    QFETCH(QStringList, expected);

    Sandbox sandbox;
    const QString tree = sandbox.makeTree(u"tree"_s, { u"sub/inner/"_s });
    PlatformDouble platform;
    // An empty folder column means the tree itself.
    const QString target = folder.isEmpty() ? tree : QDir(tree).filePath(folder);
    platform.setAttributes(target, attributes);
    if (root)
        platform.treatAsRoot(target);
    ScriptedPrompts prompts;
    QStringList folders { withSeparator(tree) };
    GetSubDirectories2016(folders, ScanDepth::AllLevels, platform, prompts);
    // This comparison is unsorted because, with one child per level, the order is fixed.
    QCOMPARE(relativeFolders(tree, folders), expected);
}

void TestFolderScan::unlistableFolderIsDropped_data()
{
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QStringList>("expected");

    // PermissionDenied and PathNotFound while listing remove the folder together with everything
    // below it, without any message.
    QTest::newRow("permission denied")
        << ErrorNumber::PermissionDenied << QStringList { QString(), u"open"_s, u"open/deeper"_s };
    QTest::newRow("path not found") << ErrorNumber::PathNotFound
                                    << QStringList { QString(), u"open"_s, u"open/deeper"_s };
    // Any other failure keeps the folder, so its own files are still listed.
    QTest::newRow("other failure") << ErrorNumber::PathFileAccessError
                                   << QStringList { QString(), u"closed"_s, u"closed2"_s, u"open"_s,
                                          u"open/deeper"_s };
}

void TestFolderScan::unlistableFolderIsDropped()
{
    QFETCH(int, errorNumber);
    QFETCH(QStringList, expected);

    Sandbox sandbox;
    const QString tree
        = sandbox.makeTree(u"tree"_s, { u"closed/below/"_s, u"closed2/"_s, u"open/deeper/"_s });
    PlatformDouble platform;
    platform.failListing(QDir(tree).filePath(u"closed"_s), errorNumber);
    platform.failListing(QDir(tree).filePath(u"closed2"_s), errorNumber);
    ScriptedPrompts prompts;
    QStringList folders { withSeparator(tree) };
    GetSubDirectories2016(folders, ScanDepth::AllLevels, platform, prompts);
    // For the other failure, "closed" stays but "closed/below" is absent, because a folder whose
    // listing failed is not expanded.
    QCOMPARE(test::sorted(relativeFolders(tree, folders)), expected);
    QVERIFY(prompts.messages().isEmpty());

    // A failing start folder goes too; the other start folder is still expanded.
    QStringList two { withSeparator(QDir(tree).filePath(u"closed"_s)),
        withSeparator(QDir(tree).filePath(u"open"_s)) };
    GetSubDirectories2016(two, ScanDepth::AllLevels, platform, prompts);
    // Only PathFileAccessError keeps the failing start folder. The other two errors drop it, which
    // leaves "open" first.
    const bool dropped = errorNumber != ErrorNumber::PathFileAccessError;
    QCOMPARE(relativeFolders(tree, two),
        dropped ? QStringList({ u"open"_s, u"open/deeper"_s })
                : QStringList({ u"closed"_s, u"open"_s, u"open/deeper"_s }));
}

void TestFolderScan::unexpectedFailureIsReported()
{
    Sandbox sandbox;
    const QString tree = sandbox.makeTree(u"tree"_s, { u"odd/below/"_s, u"fine/"_s });
    PlatformDouble platform;
    platform.failAttributes(QDir(tree).filePath(u"odd"_s), ErrorNumber::PathFileAccessError);
    ScriptedPrompts prompts;
    QStringList folders { withSeparator(tree) };
    GetSubDirectories2016(folders, ScanDepth::AllLevels, platform, prompts);

    // Opening it failed quietly, so it was not expanded; taking it into the collection
    // failed in its test, which is reported and resumes by taking it.
    QCOMPARE(test::sorted(relativeFolders(tree, folders)), test::sorted({ QString(), u"fine"_s, u"odd"_s }));
    // There is exactly one report, for "odd". Its box is titled "Application Error", and its text
    // begins with the error's description followed by a fixed location line. The rest of the text
    // is not checked.
    QCOMPARE(prompts.messages().size(), 1);
    QCOMPARE(prompts.messages().first().title, u"Application Error"_s);
    QVERIFY(prompts.messages().first().text.startsWith(
        AppError::fromNumber(ErrorNumber::PathFileAccessError).description()
        + u"\r\nin Dunmarsh2021/08/31.AddFolder.GetSubDirectories2016 at line 118\r\r"_s));
}

void TestFolderScan::linksLeadingBackAreTakenOnce()
{
    Sandbox sandbox;
    const QString tree = sandbox.makeTree(u"tree"_s, { u"a/b/"_s, u"c/"_s });
    // Each link leads back to a folder that is already in the tree: a/loop to the root, a/b/up to
    // "a", c/again to "a/b" and self to "c".
    sandbox.makeLink(tree, u"tree/a/loop"_s);
    sandbox.makeLink(QDir(tree).filePath(u"a"_s), u"tree/a/b/up"_s);
    sandbox.makeLink(QDir(tree).filePath(u"a/b"_s), u"tree/c/again"_s);
    sandbox.makeLink(QDir(tree).filePath(u"c"_s), u"tree/self"_s);

    NativePlatform platform;
    ScriptedPrompts prompts;
    QStringList folders { withSeparator(tree) };
    GetSubDirectories2016(folders, ScanDepth::AllLevels, platform, prompts);

    // The four real folders (tree, a, a/b and c) give four entries with four distinct identities.
    // So no folder is taken twice, whether the scan meets it by its own path or through a link.
    QCOMPARE(folders.size(), 4);
    QSet<QString> identities;
    for (const QString &folder : folders)
        identities.insert(platform.folderIdentity(folder));
    QCOMPARE(identities.size(), 4);
}

void TestFolderScan::hasUnsafeChars_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unsafe");

    // Control characters count as unsafe: tab, DEL U+007F and the C1 range up to U+009F. So does
    // "?". Non-ASCII text does not count as unsafe, such as the no-break space, dashes, curly
    // quotes, CJK and characters outside the BMP.
    QTest::newRow("plain") << u"Reports 2021"_s << false;
    QTest::newRow("question mark") << u"what?"_s << true;
    QTest::newRow("tab") << u"a\tb"_s << true;
    QTest::newRow("delete") << u"a\u007Fb"_s << true;
    QTest::newRow("C1 control") << u"a\u0085b"_s << true;
    QTest::newRow("last C1 control") << u"a\u009Fb"_s << true;
    QTest::newRow("no-break space") << u"a\u00A0b"_s << false;
    QTest::newRow("typographic dash") << u"a\u2013b"_s << false;
    QTest::newRow("curly quote") << u"\u201Cquoted\u201D"_s << false;
    // In a QString, U+1F600 is stored as a surrogate pair, so this row checks that surrogate
    // halves are not taken as control characters.
    QTest::newRow("outside the BMP") << u"a\U0001F600b"_s << false;
    QTest::newRow("CJK") << u"\u65E5\u672C\u8A9E\u306E\u6587\u66F8"_s << false;
}

void TestFolderScan::hasUnsafeChars()
{
    QFETCH(QString, name);
    QFETCH(bool, unsafe);
    NativePlatform platform;
    QCOMPARE(HasUnsafeChars(name), unsafe);

    // And the scan follows exactly the safe names.
    Sandbox sandbox;
    // A safe name yields 3 entries: the root, the folder and its "inner" child. An unsafe name
    // yields only the root, since its folder and everything below it are left out.
    const QString tree = sandbox.makeTree(u"tree"_s, { name + u"/inner/"_s });
    ScriptedPrompts prompts;
    QStringList folders { withSeparator(tree) };
    GetSubDirectories2016(folders, ScanDepth::AllLevels, platform, prompts);
    QCOMPARE(folders.size(), unsafe ? 1 : 3);
}

void TestFolderScan::filesInFolder()
{
    Sandbox sandbox;
    const QString tree = sandbox.makeTree(u"tree"_s,
        { u"a.docx"_s, u"B.DOCX"_s, u".hidden.docx"_s, u"~$lock.docx"_s, u"notes.txt"_s, u"a.docxx"_s,
            u"noext"_s, u"folder.docx/"_s });
    // link.docx points at a real file and is listed. dangling.docx points at nothing and is not
    // listed.
    sandbox.makeLink(QDir(tree).filePath(u"a.docx"_s), u"tree/link.docx"_s);
    sandbox.makeLink(QDir(tree).filePath(u"gone"_s), u"tree/dangling.docx"_s);
    // mkfifo makes a named pipe whose name matches "*.docx", which the listing must still leave
    // out.
    QVERIFY(::mkfifo(QFile::encodeName(QDir(tree).filePath(u"pipe.docx"_s)).constData(), 0600) == 0);
    NativePlatform platform;

    // The listing itself leaves out nothing but non-matches, folders and what cannot
    // be opened; "~" names are the caller's business.
    const QStringList docx { u"a.docx"_s, u"B.DOCX"_s, u".hidden.docx"_s, u"~$lock.docx"_s, u"link.docx"_s };
    // Matching ignores letter case (B.DOCX) and keeps dot names. The folder "folder.docx" matches
    // by name but is not a file. A trailing separator on the folder gives the same list.
    QCOMPARE(test::sorted(names(GetFilesInFolder(tree, u"*.docx"_s, platform))), test::sorted(docx));
    QCOMPARE(test::sorted(names(GetFilesInFolder(withSeparator(tree), u"*.docx"_s, platform))),
        test::sorted(docx));
    // The pattern "*.*" also takes names with no dot, such as "noext".
    QCOMPARE(test::sorted(names(GetFilesInFolder(tree, u"*.*"_s, platform))),
        test::sorted(docx + QStringList { u"notes.txt"_s, u"a.docxx"_s, u"noext"_s }));

    // No match yields highestIndex 0 and an empty slot 0. A folder that does not exist gives the
    // same result and raises no error.
    const FileNameList none = GetFilesInFolder(tree, u"*.pdf"_s, platform);
    QCOMPARE(none.highestIndex(), 0);
    QCOMPARE(none.at(0), QString());
    QCOMPARE(GetFilesInFolder(QDir(tree).filePath(u"missing"_s), u"*.*"_s, platform).highestIndex(), 0);
}

void TestFolderScan::filesInFolderGrowsPastItsSlots()
{
    Sandbox sandbox;
    QStringList entries;
    // The 151 names f000 to f150 are zero-padded, so their sorted order equals the order they were
    // made in, and the sorted listing compares directly with entries.
    for (int i = 0; i < 151; ++i)
        entries << u"f%1.docx"_s.arg(i, 3, 10, QChar(u'0'));
    const QString tree = sandbox.makeTree(u"tree"_s, entries);
    NativePlatform platform;
    const FileNameList list = GetFilesInFolder(tree, u"*.docx"_s, platform);
    QCOMPARE(list.highestIndex(), 151);
    QCOMPARE(test::sorted(names(list)), entries);
}

void TestFolderScan::fileExistsStrict_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("exists");

    // Only files count, including read-only ones and files reached through a link. Folders,
    // missing paths, dangling links, pipes and the empty path do not count.
    QTest::newRow("file") << u"tree/file.docx"_s << true;
    QTest::newRow("read-only file") << u"tree/readonly.docx"_s << true;
    QTest::newRow("link to a file") << u"tree/link.docx"_s << true;
    QTest::newRow("folder") << u"tree/folder"_s << false;
    QTest::newRow("missing") << u"tree/missing.docx"_s << false;
    QTest::newRow("dangling link") << u"tree/dangling"_s << false;
    QTest::newRow("pipe") << u"tree/pipe"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestFolderScan::fileExistsStrict()
{
    QFETCH(QString, relative);
    QFETCH(bool, exists);

    Sandbox sandbox;
    const QString tree = sandbox.makeTree(u"tree"_s, { u"file.docx"_s, u"readonly.docx"_s, u"folder/"_s });
    // ReadOwner alone takes away every write permission, which derivedAttributes reports as value
    // 1.
    QFile::setPermissions(QDir(tree).filePath(u"readonly.docx"_s), QFileDevice::ReadOwner);
    sandbox.makeLink(QDir(tree).filePath(u"file.docx"_s), u"tree/link.docx"_s);
    sandbox.makeLink(QDir(tree).filePath(u"missing"_s), u"tree/dangling"_s);
    QVERIFY(::mkfifo(QFile::encodeName(QDir(tree).filePath(u"pipe"_s)).constData(), 0600) == 0);

    NativePlatform platform;
    // The empty row passes an empty path straight in, not through pathOf, which would make it a
    // sandbox path.
    QCOMPARE(FileExistsStrict(relative.isEmpty() ? QString() : sandbox.pathOf(relative), platform), exists);
}

void TestFolderScan::derivedAttributes_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("attributes");

    // Values add up from parts: a dot folder is 16 + 2 = 18 and a link to a folder is 1024 + 16 =
    // 1040. A link to a plain file reports 1024 alone. A trailing separator changes neither a
    // folder nor a link to one.
    QTest::newRow("file") << u"tree/file.docx"_s << 0;
    QTest::newRow("read-only file") << u"tree/readonly.docx"_s << 1;
    QTest::newRow("dot file") << u"tree/.hidden.docx"_s << 2;
    QTest::newRow("folder") << u"tree/folder"_s << 16;
    QTest::newRow("folder with trailing separator") << u"tree/folder/"_s << 16;
    QTest::newRow("dot folder") << u"tree/.git"_s << 18;
    QTest::newRow("link to a file") << u"tree/link.docx"_s << 1024;
    QTest::newRow("link to a folder") << u"tree/linked"_s << 1040;
    QTest::newRow("link to a folder, trailing separator") << u"tree/linked/"_s << 1040;
}

void TestFolderScan::derivedAttributes()
{
    QFETCH(QString, relative);
    QFETCH(int, attributes);

    Sandbox sandbox;
    const QString tree = sandbox.makeTree(
        u"tree"_s, { u"file.docx"_s, u"readonly.docx"_s, u".hidden.docx"_s, u"folder/"_s, u".git/"_s });
    QFile::setPermissions(QDir(tree).filePath(u"readonly.docx"_s), QFileDevice::ReadOwner);
    sandbox.makeLink(QDir(tree).filePath(u"file.docx"_s), u"tree/link.docx"_s);
    sandbox.makeLink(QDir(tree).filePath(u"folder"_s), u"tree/linked"_s);

    NativePlatform platform;
    QCOMPARE(platform.fileAttributes(sandbox.pathOf(relative)), attributes);
}

void TestFolderScan::wildcard_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");

    // Matching ignores letter case and lets "*" backtrack, so "*a*b.docx" matches "aaab.docx". "?"
    // needs exactly one character, and "*.*" matches a name with no dot. "[" and "]" are plain
    // characters, not a character class.
    QTest::newRow("extension") << u"report.docx"_s << u"*.docx"_s << true;
    QTest::newRow("letter case") << u"REPORT.DocX"_s << u"*.docx"_s << true;
    QTest::newRow("longer extension") << u"report.docxx"_s << u"*.docx"_s << false;
    QTest::newRow("two dots") << u"a.b.docx"_s << u"*.docx"_s << true;
    QTest::newRow("star dot star without dot") << u"README"_s << u"*.*"_s << true;
    QTest::newRow("question mark") << u"a1.txt"_s << u"a?.txt"_s << true;
    QTest::newRow("question mark needs one") << u"a.txt"_s << u"a?.txt"_s << false;
    QTest::newRow("backtracking") << u"aaab.docx"_s << u"*a*b.docx"_s << true;
    QTest::newRow("brackets in the name") << u"[draft] a.docx"_s << u"*.docx"_s << true;
    QTest::newRow("a bracket is a plain character") << u"a[1].docx"_s << u"a[1].*"_s << true;
    QTest::newRow("not a character class") << u"a1.docx"_s << u"a[1].*"_s << false;
}

void TestFolderScan::wildcard()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(MatchesWildcard(name, pattern), matches);
}

void TestFolderScan::withoutTrailingSeparator_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("expected");

    // One trailing separator is removed unless the folder is a root. "C:\" and "/" stay as they
    // are, and "\\server\share\" loses its last separator. "//" comes down to "/", and the empty
    // string of a cancelled choice stays empty.
    QTest::newRow("backslash folder") << u"C:\\Docs\\"_s << QChar(u'\\') << u"C:\\Docs"_s;
    QTest::newRow("backslash plain") << u"C:\\Docs"_s << QChar(u'\\') << u"C:\\Docs"_s;
    QTest::newRow("drive root") << u"C:\\"_s << QChar(u'\\') << u"C:\\"_s;
    QTest::newRow("network share") << u"\\\\server\\share\\"_s << QChar(u'\\') << u"\\\\server\\share"_s;
    QTest::newRow("slash folder") << u"/home/ann/"_s << QChar(u'/') << u"/home/ann"_s;
    QTest::newRow("filesystem root") << u"/"_s << QChar(u'/') << u"/"_s;
    QTest::newRow("doubled root") << u"//"_s << QChar(u'/') << u"/"_s;
    QTest::newRow("cancel") << QString() << QChar(u'/') << QString();
}

void TestFolderScan::withoutTrailingSeparator()
{
    QFETCH(QString, folder);
    QFETCH(QChar, separator);
    QFETCH(QString, expected);
    QCOMPARE(WithoutTrailingSeparator(folder, separator), expected);
}

QTEST_GUILESS_MAIN(TestFolderScan)
#include "test_folder_scan.moc"
