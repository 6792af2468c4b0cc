// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/error_report.h"
#include "core/settings.h"
#include "support/list_helpers.h"
#include "support/platform_double.h"
#include "support/window_fixture.h"
#include "window/file_list.h"

#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace tessaline;
using tessaline::test::PlatformDouble;
using tessaline::test::WindowFixture;

namespace {

// Paths are built the way the window lists them, with native separators, so expected rows compare
// with listed rows as plain strings.
QString join(const QString &folder, const QString &relative)
{
    return QDir::toNativeSeparators(QDir(folder).filePath(relative));
}

QStringList joinAll(const QString &folder, const QStringList &relatives)
{
    QStringList paths;
    for (const QString &relative : relatives)
        paths << join(folder, relative);
    return paths;
}

// The data comes back in a unique_ptr because QMimeData is a QObject and cannot be copied. Each
// path becomes a local file URL, which is how a file list travels in a drag.
std::unique_ptr<QMimeData> fileListData(const QStringList &paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Sends a drag over the list's viewport and then the drop, as the platform does.
// Returns whether the drag was accepted and the drop action it ended with.
std::pair<bool, Qt::DropAction> dragAndDrop(
    FileList &list, const QMimeData &data, Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction)
{
    // An item view takes drag events on its viewport, so the events go there and not to the list
    // widget itself.
    QWidget *viewport = list.viewport();
    const QPoint point = viewport->rect().center();
    QDragEnterEvent enter(point, allowed, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(point, allowed, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    // If enter or move is refused, no drop is sent, just as a real drag would end there, and the
    // result reports a refusal with IgnoreAction.
    if (!enter.isAccepted() || !move.isAccepted())
        return { false, Qt::IgnoreAction };
    // QDropEvent takes a QPointF position, unlike the enter and move events built above.
    QDropEvent drop(QPointF(point), allowed, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    // dropAction is the action the list settled on, which dragWithoutFileListIsRefused expects to
    // be a copy.
    return { drop.isAccepted(), drop.dropAction() };
}

// This is the size, in characters, of the buffer that a dialog selection must fit into.
// addFilesByDialog_data builds selections just inside and just outside it.
constexpr int kBufferSize = 30000;

// This text appears, with no title, no icon and only an OK button, when the chosen files do not
// fit the buffer.
const QString kTooMany
    = u"You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button."_s;

} // namespace

// Drives the main window through WindowFixture by clicking buttons, sending drags and drops and
// calling openWith. Folder and file choices are scripted on fixture.prompts, and the rows of
// listView1 are then checked.
class TestIntake : public QObject {
    Q_OBJECT

private slots:
    void addFilesByDialog_data();
    void addFilesByDialog();
    void addFolder();
    void addFolderCancelled();
    void addFolderFromFilesystemRoot();
    void addFolderSkipsWhatTheScanRejects();
    void addFolderListsLinkedFilesOnce();
    void closingMidScanEndsTheProgram();
    void dragWithoutFileListIsRefused_data();
    void dragWithoutFileListIsRefused();
    void dropFiles();
    void dropFolders();
    void openWithAddsAsADrop_data();
    void openWithAddsAsADrop();
};

void TestIntake::addFilesByDialog_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("message");

    // rootPath already ends in a separator, so root + "a.docx" names a file directly in the root.
    const QString root = QDir::rootPath();
    const QString docs = QDir::toNativeSeparators(QDir::tempPath() + u"/docs"_s);
    const QString sep = QDir::separator();
    QTest::newRow("cancel") << QStringList() << QStringList() << QString();
    // A doubled separator comes back unchanged, which shows that paths from the dialog are listed
    // exactly as returned.
    QTest::newRow("one file as returned") << QStringList { docs + sep + sep + u"a.docx"_s }
                                          << QStringList { docs + sep + sep + u"a.docx"_s } << QString();
    QTest::newRow("several in order")
        << QStringList { docs + sep + u"b.docx"_s, docs + sep + u"a.docx"_s }
        << QStringList { docs + sep + u"b.docx"_s, docs + sep + u"a.docx"_s } << QString();
    QTest::newRow("several in the root") << QStringList { QDir::toNativeSeparators(root + u"a.docx"_s),
        QDir::toNativeSeparators(root + u"b.docx"_s) }
                                         << QStringList { QDir::toNativeSeparators(root + u"a.docx"_s),
                                                QDir::toNativeSeparators(root + u"b.docx"_s) }
                                         << QString();

    // The buffer holds the folder, a NUL and a name per file, and two closing NULs.
    QStringList fits;
    // Each name is 5 digits, 89 "n" characters and ".docx", so 99 characters, plus its NUL makes
    // 100. With a 9-character docs, for example, count = (30000 - 2 - 9) / 100 = 299 and spare =
    // 29989 - 29900 = 89.
    const int count = (kBufferSize - 2 - static_cast<int>(docs.size())) / 100;
    for (int i = 0; i < count; ++i)
        fits << docs + sep + u"%1"_s.arg(i, 5, 10, QChar(u'0')) + QString(89, u'n') + u".docx"_s;
    const int spare = kBufferSize - 2 - static_cast<int>(docs.size()) - 100 * count;
    // The spare characters go into the last name just before ".docx", so fits fills the buffer
    // exactly.
    fits.last().insert(fits.last().size() - 5, QString(spare, u'n'));
    QStringList tooMany = fits;
    // One more character makes tooMany overflow the buffer by one. Then nothing at all is added
    // and kTooMany is shown.
    tooMany.last().insert(tooMany.last().size() - 5, u'n');
    QTest::newRow("the buffer just holds them") << fits << fits << QString();
    QTest::newRow("too many for the buffer") << tooMany << QStringList() << kTooMany;
}

void TestIntake::addFilesByDialog()
{
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, expected);
    QFETCH(QString, message);

    WindowFixture fixture;
    FileList &list = fixture.window->listView1();
    // A row is already listed, and the first chosen file is listed too. The dialog's files are
    // appended after them with no check for duplicates.
    list.append(u"already listed"_s);
    if (!chosen.isEmpty())
        list.append(chosen.first());
    fixture.prompts.chooseNextFiles(chosen);
    // pushButton(1) opens the file dialog, which answers with the files scripted just before.
    QTest::mouseClick(&fixture.window->pushButton(1), Qt::LeftButton);

    QCOMPARE(fixture.prompts.fileDialogTitles(),
        QStringList { u"Add File(s) - Hold Ctrl to select multiple files"_s });
    QCOMPARE(fixture.prompts.fileDialogFilters(), QStringList { u"Docx (*.docx)|*.docx"_s });
    QStringList before { u"already listed"_s };
    if (!chosen.isEmpty())
        before << chosen.first();
    QCOMPARE(test::rowsOf(list), before + expected);
    if (message.isEmpty()) {
        QVERIFY(fixture.prompts.messages().isEmpty());
    } else {
        QCOMPARE(fixture.prompts.messages().size(), 1);
        const auto &shown = fixture.prompts.messages().first();
        QCOMPARE(shown.text, message);
        QCOMPARE(shown.title, QString());
        QCOMPARE(shown.icon, MessageIcon::None);
        QCOMPARE(shown.buttons, MessageButtons::Ok);
    }
    // Every scripted answer must have been used, so no dialog was skipped.
    QVERIFY(fixture.prompts.allAnswersUsed());
}

void TestIntake::addFolder()
{
    PlatformDouble platform;
    WindowFixture fixture(0.5, test::WindowFixture::Load::Now, &platform);
    const QString tree = fixture.sandbox.makeTree(u"tree"_s,
        { u"top.docx"_s, u"~$top.docx"_s, u"notes.txt"_s, u".hidden.docx"_s, u"archived.docx"_s,
            u"x/x.docx"_s, u"y/y.docx"_s, u"y/y.pdf"_s, u"x/xx/xx.docx"_s, u"a/b/c/d/e/deep.docx"_s,
            u"empty/sub/"_s });
    // archived.docx is given 34 and is not listed, while .hidden.docx is given 2 and is listed.
    // "~$top.docx" and notes.txt are left out because of their names.
    platform.setAttributes(join(tree, u"archived.docx"_s), 34);
    platform.setAttributes(join(tree, u".hidden.docx"_s), 2);
    bool busyWhileScanning = true;
    // This runs at every folder listing. The &= keeps the flag true only if the pointer was busy
    // at each one.
    platform.onListing
        = [&](const QString &) { busyWhileScanning &= fixture.window->context().pointer.isBusy(); };
    fixture.sandbox.settings().SaveSetting(SettingKey::LastFolder, u"previous"_s);
    // Two answers are scripted. The first click takes the one with a trailing separator, yet
    // LastFolder is saved without it. The second click takes the other answer.
    fixture.prompts.chooseNextFolder(tree + QDir::separator());
    fixture.prompts.chooseNextFolder(tree);
    QPushButton &addAll = fixture.window->pushButton(4);
    QTest::mouseClick(&addAll, Qt::LeftButton);

    const QStringList listed = test::rowsOf(fixture.window->listView1());
    // Expected rows are grouped by folder depth: the top folder's files, then those one level
    // down, and so on. Depths 3 and 4 (a/b/c and a/b/c/d) hold no documents, and empty/sub adds
    // nothing. Order within a depth is not fixed, so each slice is compared sorted.
    const QStringList levels[] = {
        joinAll(tree, { u"top.docx"_s, u".hidden.docx"_s }),
        joinAll(tree, { u"x/x.docx"_s, u"y/y.docx"_s }),
        joinAll(tree, { u"x/xx/xx.docx"_s }),
        {},
        {},
        joinAll(tree, { u"a/b/c/d/e/deep.docx"_s }),
    };
    qsizetype at = 0;
    for (const QStringList &level : levels) {
        QCOMPARE(test::sorted(listed.mid(at, level.size())), test::sorted(level));
        at += level.size();
    }
    QCOMPARE(listed.size(), at);
    QVERIFY(busyWhileScanning);
    QCOMPARE(fixture.window->context().pointer.code(), PointerCode::Default);
    QCOMPARE(fixture.prompts.folderPrompts(), QStringList { u"Please select folder:"_s });
    // The folder dialog opened at the saved LastFolder, which is "previous".
    QCOMPARE(fixture.prompts.folderStarts(), QStringList { u"previous"_s });
    QCOMPARE(fixture.sandbox.reopenSettings()->GetSetting(SettingKey::LastFolder, QString()), tree);

    // The same folder again lists its files again, opening where the last choice was.
    QTest::mouseClick(&addAll, Qt::LeftButton);
    QCOMPARE(fixture.prompts.folderStarts().last(), tree);
    // The same files come again after the first batch, because rows already listed are not
    // filtered out.
    QCOMPARE(test::rowsOf(fixture.window->listView1()), listed + listed);
    QVERIFY(fixture.prompts.messages().isEmpty());
    QVERIFY(fixture.prompts.allAnswersUsed());
}

void TestIntake::addFolderCancelled()
{
    WindowFixture fixture;
    fixture.sandbox.settings().SaveSetting(SettingKey::LastFolder, u"kept"_s);
    fixture.window->listView1().append(u"row"_s);
    // An empty choice is a cancel, which leaves the list, the saved folder and the pointer as they
    // were.
    fixture.prompts.chooseNextFolder(QString());
    QTest::mouseClick(&fixture.window->pushButton(4), Qt::LeftButton);

    QCOMPARE(test::rowsOf(fixture.window->listView1()), QStringList { u"row"_s });
    QCOMPARE(fixture.sandbox.reopenSettings()->GetSetting(SettingKey::LastFolder, QString()), u"kept"_s);
    QCOMPARE(fixture.window->context().pointer.code(), PointerCode::Default);
    QVERIFY(fixture.prompts.messages().isEmpty());

    // A folder without documents is still remembered.
    const QString bare = fixture.sandbox.makeTree(u"bare"_s, { u"sub/readme.txt"_s });
    fixture.prompts.chooseNextFolder(bare);
    QTest::mouseClick(&fixture.window->pushButton(4), Qt::LeftButton);
    QCOMPARE(test::rowsOf(fixture.window->listView1()), QStringList { u"row"_s });
    QCOMPARE(fixture.sandbox.reopenSettings()->GetSetting(SettingKey::LastFolder, QString()), bare);
    QVERIFY(fixture.prompts.messages().isEmpty());
}

void TestIntake::addFolderFromFilesystemRoot()
{
    PlatformDouble platform;
    WindowFixture fixture(0.5, test::WindowFixture::Load::Now, &platform);
    const QString tree = fixture.sandbox.makeTree(u"tree"_s, { u"top.docx"_s, u"sub/inner.docx"_s });
    // With the double exposing only tree, a scan from the filesystem root yields just the tree's
    // two files.
    platform.exposeOnly(tree);
    fixture.prompts.chooseNextFolder(QDir::toNativeSeparators(QDir::rootPath()));
    QTest::mouseClick(&fixture.window->pushButton(4), Qt::LeftButton);

    // The root already ends in its separator; the rows carry no doubled one.
    QCOMPARE(
        test::rowsOf(fixture.window->listView1()), joinAll(tree, { u"top.docx"_s, u"sub/inner.docx"_s }));
    QCOMPARE(fixture.sandbox.reopenSettings()->GetSetting(SettingKey::LastFolder, QString()),
        QDir::toNativeSeparators(QDir::rootPath()));
}

void TestIntake::addFolderSkipsWhatTheScanRejects()
{
    PlatformDouble platform;
    WindowFixture fixture(0.5, test::WindowFixture::Load::Now, &platform);
    const QString tree = fixture.sandbox.makeTree(u"tree"_s,
        { u"ok.docx"_s, u"system/s.docx"_s, u"denied/d.docx"_s, u"denied/below/b.docx"_s, u"what?/q.docx"_s,
            u"en\u2013dash/e.docx"_s });
    // Three folders lose their documents: "system" for its value 22, "denied" (with "below") for
    // its failed listing, and "what?" for its "?". The en dash name is kept, and no message is
    // shown.
    platform.setAttributes(join(tree, u"system"_s), 22);
    platform.failListing(join(tree, u"denied"_s), ErrorNumber::PermissionDenied);
    fixture.prompts.chooseNextFolder(tree);
    QTest::mouseClick(&fixture.window->pushButton(4), Qt::LeftButton);

    QCOMPARE(test::sorted(test::rowsOf(fixture.window->listView1())),
        test::sorted(joinAll(tree, { u"ok.docx"_s, u"en\u2013dash/e.docx"_s })));
    QVERIFY(fixture.prompts.messages().isEmpty());
}

void TestIntake::addFolderListsLinkedFilesOnce()
{
    WindowFixture fixture;
    const QString tree = fixture.sandbox.makeTree(u"tree"_s, { u"a.docx"_s, u"sub/b.docx"_s });
    // sub/back leads to the tree and again leads to sub, so sub's file can be reached on more than
    // one path. It is listed once, but the path it carries is not fixed, so only its ending is
    // checked.
    fixture.sandbox.makeLink(tree, u"tree/sub/back"_s);
    fixture.sandbox.makeLink(join(tree, u"sub"_s), u"tree/again"_s);
    fixture.prompts.chooseNextFolder(tree);
    QTest::mouseClick(&fixture.window->pushButton(4), Qt::LeftButton);

    const QStringList listed = test::rowsOf(fixture.window->listView1());
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.first(), join(tree, u"a.docx"_s));
    QVERIFY(listed.last().endsWith(QDir::separator() + u"b.docx"_s));
}

void TestIntake::closingMidScanEndsTheProgram()
{
    WindowFixture fixture;
    const QString tree = fixture.sandbox.makeTree(u"tree"_s, { u"sub/a.docx"_s });
    fixture.prompts.chooseNextFolder(tree);
    fixture.window->show();
    // Delivered at the scan's first yield to the event loop.
    QCoreApplication::postEvent(fixture.window.get(), new QCloseEvent);
    QTest::mouseClick(&fixture.window->pushButton(4), Qt::LeftButton);
    // The close arrived while the scan was running, and that ended the program.
    QVERIFY(fixture.endedProgram);

    // A second fixture closes an idle window. With no scan running, closing does not end the
    // program.
    WindowFixture idle;
    idle.window->show();
    QCoreApplication::postEvent(idle.window.get(), new QCloseEvent);
    QCoreApplication::processEvents();
    QVERIFY(!idle.endedProgram);
}

void TestIntake::dragWithoutFileListIsRefused_data()
{
    QTest::addColumn<bool>("text");
    QTest::addColumn<QString>("url");
    QTest::addColumn<Qt::DropActions>("allowed");
    QTest::addColumn<bool>("accepted");

    // Only file URLs offered with a copy are taken. Plain text, a web address and a file offered
    // only for a move are all refused.
    QTest::newRow("text") << true << QString() << Qt::DropActions(Qt::CopyAction) << false;
    QTest::newRow("web address") << false << u"https://example.org/a.docx"_s
                                 << Qt::DropActions(Qt::CopyAction) << false;
    QTest::newRow("file, copy or move offered")
        << false << u"file"_s << Qt::DropActions(Qt::CopyAction | Qt::MoveAction) << true;
    QTest::newRow("file, only a move offered")
        << false << u"file"_s << Qt::DropActions(Qt::MoveAction) << false;
}

void TestIntake::dragWithoutFileListIsRefused()
{
    QFETCH(bool, text);
    QFETCH(QString, url);
    QFETCH(Qt::DropActions, allowed);
    QFETCH(bool, accepted);

    WindowFixture fixture;
    const QString file = fixture.sandbox.writeFile(u"a.docx"_s);
    QMimeData data;
    // Text and URL are set independently, so the text row carries the file's path as text only,
    // with no URL.
    if (text)
        data.setText(file);
    if (url == u"file"_s)
        data.setUrls({ QUrl::fromLocalFile(file) });
    else if (!url.isEmpty())
        data.setUrls({ QUrl(url) });
    const auto [dropped, action] = dragAndDrop(fixture.window->listView1(), data, allowed);
    QCOMPARE(dropped, accepted);
    // Never a move: the source must not delete what it handed over.
    QCOMPARE(action, accepted ? Qt::CopyAction : Qt::IgnoreAction);
    QCOMPARE(test::rowsOf(fixture.window->listView1()), accepted ? QStringList { file } : QStringList());
    // Whether or not the drop was taken, the file is still on disk afterwards.
    QVERIFY(QFileInfo::exists(file));
}

void TestIntake::dropFiles()
{
    WindowFixture fixture;
    const QString tree = fixture.sandbox.makeTree(u"in"_s, { u"b.docx"_s, u"a.pdf"_s, u"~$c.docx"_s });
    // vanished.docx is never created. Dropped files are kept whatever their extension or "~$"
    // prefix, and only the missing file is skipped. b.docx is added again although it is already
    // listed.
    const QStringList files = joinAll(tree, { u"b.docx"_s, u"a.pdf"_s, u"vanished.docx"_s, u"~$c.docx"_s });
    fixture.window->listView1().append(files.first());
    const auto data = fileListData(files);
    QVERIFY(dragAndDrop(fixture.window->listView1(), *data).first);

    QCOMPARE(test::rowsOf(fixture.window->listView1()),
        QStringList({ files.at(0), files.at(0), files.at(1), files.at(3) }));
    QCOMPARE(fixture.window->context().pointer.code(), PointerCode::Default);
    QVERIFY(fixture.prompts.messages().isEmpty());
}

void TestIntake::dropFolders()
{
    PlatformDouble platform;
    WindowFixture fixture(0.5, test::WindowFixture::Load::Now, &platform);
    const QString first = fixture.sandbox.makeTree(u"first"_s,
        { u"one.docx"_s, u"two.pdf"_s, u"~$lock.docx"_s, u"sub/three.txt"_s, u"sub/deep/four"_s,
            u"archived.docx"_s, u"system/hidden.docx"_s });
    const QString second = fixture.sandbox.makeTree(u"second"_s, { u"five.docx"_s, u"more/six.odt"_s });
    platform.setAttributes(join(first, u"archived.docx"_s), 34);
    // Three things are left out: "system" with its file for the value 1046, archived.docx for 34,
    // and the "~$" lock file. Everything else is listed, whatever its extension, even with none.
    platform.setAttributes(join(first, u"system"_s), 1046);
    const QString inside = join(first, u"one.docx"_s);
    // Dropped items are handled in order: first's files level by level, then second's, then the
    // single file. That file is added again although the scan of first already listed it.
    const auto data = fileListData({ first, second, inside });
    QVERIFY(dragAndDrop(fixture.window->listView1(), *data).first);

    const QStringList firstLevels[] = { joinAll(first, { u"one.docx"_s, u"two.pdf"_s }),
        joinAll(first, { u"sub/three.txt"_s }), joinAll(first, { u"sub/deep/four"_s }) };
    const QStringList secondLevels[]
        = { joinAll(second, { u"five.docx"_s }), joinAll(second, { u"more/six.odt"_s }) };
    const QStringList listed = test::rowsOf(fixture.window->listView1());
    qsizetype at = 0;
    for (const QStringList &level : firstLevels) {
        QCOMPARE(test::sorted(listed.mid(at, level.size())), test::sorted(level));
        at += level.size();
    }
    for (const QStringList &level : secondLevels) {
        QCOMPARE(test::sorted(listed.mid(at, level.size())), test::sorted(level));
        at += level.size();
    }
    QCOMPARE(listed.mid(at), QStringList { inside });
    QVERIFY(fixture.prompts.messages().isEmpty());
}

void TestIntake::openWithAddsAsADrop_data()
{
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("files, a lock file, a vanished one and one listed already")
        << QStringList { u"b.docx"_s, u"a.pdf"_s, u"vanished.docx"_s, u"~$c.docx"_s }
        << QStringList { u"b.docx"_s, u"b.docx"_s, u"a.pdf"_s, u"~$c.docx"_s };
    // A folder named with a trailing "/" is scanned at every depth. A file inside it named
    // afterwards is listed a second time.
    QTest::newRow("a folder scanned at every depth, then a file in it")
        << QStringList { u"sub/"_s, u"sub/d.docx"_s }
        << QStringList { u"b.docx"_s, u"sub/d.docx"_s, u"sub/deep/e.docx"_s, u"sub/d.docx"_s };
    // Without names nothing is added, and no drop is sent to the twin window either.
    QTest::newRow("nothing") << QStringList() << QStringList { u"b.docx"_s };
}

// The paths a file manager's "Open With" passes land in the list as a drop of them would
// land there; relative ones are taken from the current folder.
void TestIntake::openWithAddsAsADrop()
{
    QFETCH(QStringList, named);
    QFETCH(QStringList, expected);
    WindowFixture opened;
    WindowFixture dropped;
    const QString tree = opened.sandbox.makeTree(
        u"in"_s, { u"b.docx"_s, u"a.pdf"_s, u"~$c.docx"_s, u"sub/d.docx"_s, u"sub/deep/e.docx"_s });
    // Both windows start with b.docx listed, so a repeated name is treated the same way in each.
    for (WindowFixture *fixture : { &opened, &dropped })
        fixture->window->listView1().append(join(tree, u"b.docx"_s));

    const QString before = QDir::currentPath();
    // openWith resolves relative names against the current folder. So the current folder is
    // switched to tree for the call and restored straight after it.
    QVERIFY(QDir::setCurrent(tree));
    opened.window->openWith(named);
    QVERIFY(QDir::setCurrent(before));
    // The drop gets the same names made absolute under tree.
    const auto data = fileListData(joinAll(tree, named));
    if (!named.isEmpty())
        QVERIFY(dragAndDrop(dropped.window->listView1(), *data).first);

    const QStringList rows = test::rowsOf(opened.window->listView1());
    // Both windows must end with the same rows in the same order.
    QCOMPARE(rows, test::rowsOf(dropped.window->listView1()));
    QCOMPARE(test::sorted(rows), test::sorted(joinAll(tree, expected)));
    QVERIFY(opened.prompts.messages().isEmpty());
}

QTEST_MAIN(TestIntake)
#include "test_intake.moc"
