// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"
#include "support/list_helpers.h"
#include "support/window_fixture.h"
#include "window/file_list.h"
#include "window/list_interactions.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessaline;

namespace {

const QStringList kFiveRows = { u"C:\\docs\\1.docx"_s, u"C:\\docs\\2.docx"_s, u"C:\\docs\\3.docx"_s,
    u"C:\\docs\\4.docx"_s, u"C:\\docs\\5.docx"_s };

QStringList fiveRows(std::initializer_list<int> order)
{
    QStringList texts;
    for (int number : order)
        texts.append(kFiveRows.at(number - 1));
    return texts;
}

// A window on screen (offscreen), so that the list has its real viewport geometry.
struct ShownWindow : test::WindowFixture {
    explicit ShownWindow(const QStringList &rows = kFiveRows)
    {
        for (const QString &row : rows)
            list().append(row);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qFatal("window not exposed");
    }

    FileList &list() const { return window->listView1(); }
    QWidget *viewport() const { return list().viewport(); }
    int rowHeight() const { return list().visualRect(list().model()->index(0, 0)).height(); }
    QPoint rowPoint(int row) const { return list().visualRect(list().model()->index(row - 1, 0)).center(); }
    QPoint belowRows() const { return { rowPoint(1).x(), viewport()->height() - 2 }; }

    void press(const QPoint &point) const { QTest::mousePress(viewport(), Qt::LeftButton, {}, point); }
    void moveHeld(const QPoint &point) const { QTest::mouseMove(viewport(), point); }
    void release(const QPoint &point) const { QTest::mouseRelease(viewport(), Qt::LeftButton, {}, point); }
    void drag(int from, const QList<int> &over) const
    {
        press(rowPoint(from));
        for (int row : over)
            moveHeld(rowPoint(row));
        release(rowPoint(over.isEmpty() ? from : over.last()));
    }
    // A move with no button held, as the pointer crosses the list.
    void hover(const QPoint &point) const
    {
        QMouseEvent move(QEvent::MouseMove, point, viewport()->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
            Qt::NoModifier);
        QApplication::sendEvent(viewport(), &move);
    }
    void doubleClick(int row) const
    {
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, rowPoint(row));
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, rowPoint(row));
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, rowPoint(row));
    }
    void writeDragPicture() const
    {
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(Qt::darkBlue);
        if (!picture.save(QDir(sandbox.programFolder()).filePath(kDragPointerFile), "ICO"))
            qFatal("cannot write drag.ico");
    }
};

} // namespace

class TestListInteractions : public QObject {
    Q_OBJECT

private slots:
    void moveSteps_data();
    void moveSteps();
    void scrollBand_data();
    void scrollBand();
    void dragOfaRowThatIsGone();
    void dragPointer();
    void pointerResetOverTheList();
    void remove_data();
    void remove();
    void clearList_data();
    void clearList();
    void isInList_data();
    void isInList();
};

void TestListInteractions::moveSteps_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("pressed");
    QTest::addColumn<QList<int>>("over");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("selected");

    QTest::newRow("row 3 dragged down across 4 and 5")
        << kFiveRows << 3 << QList<int> { 4, 5 } << fiveRows({ 1, 2, 4, 5, 3 }) << 5;
    QTest::newRow("row 4 dragged up to the top")
        << kFiveRows << 4 << QList<int> { 3, 2, 1 } << fiveRows({ 4, 1, 2, 3, 5 }) << 1;
    QTest::newRow("one move jumps from row 2 to row 5")
        << kFiveRows << 2 << QList<int> { 5 } << fiveRows({ 1, 5, 3, 4, 2 }) << 5;
    QTest::newRow("down and back up again")
        << kFiveRows << 1 << QList<int> { 2, 3, 2 } << fiveRows({ 2, 1, 3, 4, 5 }) << 2;
    QTest::newRow("staying on the pressed row") << kFiveRows << 2 << QList<int> { 2, 2 } << kFiveRows << 2;
    const QStringList twins = { u"a.docx"_s, u"b.docx"_s, u"a.docx"_s, u"c.docx"_s, u"d.docx"_s };
    QTest::newRow("onto a row with the same text") << twins << 1 << QList<int> { 3 } << twins << 1;
    QTest::newRow("same text differing in case swaps")
        << QStringList { u"a.docx"_s, u"A.docx"_s, u"b"_s, u"c"_s, u"d"_s } << 1 << QList<int> { 2 }
        << QStringList { u"A.docx"_s, u"a.docx"_s, u"b"_s, u"c"_s, u"d"_s } << 2;
}

void TestListInteractions::moveSteps()
{
    QFETCH(QStringList, rows);
    QFETCH(int, pressed);
    QFETCH(QList<int>, over);
    QFETCH(QStringList, expected);
    QFETCH(int, selected);

    ShownWindow f(rows);
    f.drag(pressed, over);
    QCOMPARE(test::rowsOf(f.list()), expected);
    QCOMPARE(f.list().selectedRow(), selected);
    QVERIFY(f.prompts.messages().isEmpty());

    // Once the button is up, moving over the rows moves nothing.
    f.hover(f.rowPoint(1));
    f.hover(f.rowPoint(4));
    QCOMPARE(test::rowsOf(f.list()), expected);
}

// The list shows two rows; a quarter of the visible height at the top and at the bottom
// is the band in which a swap scrolls the neighbouring row into view.
void TestListInteractions::scrollBand_data()
{
    QTest::addColumn<int>("firstShown");
    QTest::addColumn<int>("pressed");
    // Where the pointer moves, in row heights from the top of the visible rows.
    QTest::addColumn<double>("pointerAt");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("firstShownAfter");

    QTest::newRow("swap onto row 4 in the top band shows row 3")
        << 4 << 5 << 0.2 << fiveRows({ 1, 2, 3, 5, 4 }) << 3;
    QTest::newRow("swap onto row 1 in the top band scrolls nothing")
        << 1 << 2 << 0.2 << fiveRows({ 2, 1, 3, 4, 5 }) << 1;
    QTest::newRow("swap onto row 2 in the bottom band shows row 3")
        << 1 << 1 << 1.8 << fiveRows({ 2, 1, 3, 4, 5 }) << 2;
    QTest::newRow("swap onto the last row in the bottom band scrolls nothing")
        << 4 << 4 << 1.8 << fiveRows({ 1, 2, 3, 5, 4 }) << 4;
    QTest::newRow("swap onto the upper row below the top band scrolls nothing")
        << 3 << 4 << 0.6 << fiveRows({ 1, 2, 4, 3, 5 }) << 3;
    QTest::newRow("swap onto the lower row above the bottom band scrolls nothing")
        << 2 << 2 << 1.4 << fiveRows({ 1, 3, 2, 4, 5 }) << 2;
    QTest::newRow("no swap in the bottom band scrolls nothing") << 1 << 2 << 1.8 << kFiveRows << 1;
}

void TestListInteractions::scrollBand()
{
    QFETCH(int, firstShown);
    QFETCH(int, pressed);
    QFETCH(double, pointerAt);
    QFETCH(QStringList, expected);
    QFETCH(int, firstShownAfter);

    ShownWindow f;
    FileList &list = f.list();
    list.resize(list.width(), list.height() - f.viewport()->height() + 2 * f.rowHeight());
    QCOMPARE(f.viewport()->height(), 2 * f.rowHeight());
    list.scrollTo(list.model()->index(firstShown - 1, 0), QAbstractItemView::PositionAtTop);
    QCOMPARE(list.hitTest(QPoint(5, 1)), firstShown);

    f.press(f.rowPoint(pressed));
    f.moveHeld(QPoint(5, qRound(pointerAt * f.rowHeight())));
    QCOMPARE(test::rowsOf(list), expected);
    QCOMPARE(list.hitTest(QPoint(5, 1)), firstShownAfter);
    f.release(QPoint(5, 1));
}

void TestListInteractions::dragOfaRowThatIsGone()
{
    ShownWindow f;
    // A click picks the entry; a press on empty space then moves that same entry.
    QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.rowPoint(4));
    f.list().selectRow(1);
    QTest::keyClick(&f.list(), Qt::Key_Delete);
    QCOMPARE(test::rowsOf(f.list()), fiveRows({ 2, 3, 4, 5 }));
    f.press(f.belowRows());
    f.moveHeld(f.rowPoint(1));
    f.release(f.rowPoint(1));
    QCOMPARE(test::rowsOf(f.list()), fiveRows({ 4, 3, 2, 5 }));

    // The picked row itself removed: later moves find no entry to move.
    QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.rowPoint(2));
    QTest::keyClick(&f.list(), Qt::Key_Delete);
    f.press(f.belowRows());
    f.moveHeld(f.rowPoint(1));
    f.moveHeld(f.rowPoint(3));
    f.release(f.rowPoint(3));
    QCOMPARE(test::rowsOf(f.list()), fiveRows({ 4, 2, 5 }));

    // The list cleared and filled again: still nothing to move.
    QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.rowPoint(2));
    QTest::mouseClick(&f.window->pushButton(3), Qt::LeftButton);
    for (const QString &row : kFiveRows)
        f.list().append(row);
    f.press(f.belowRows());
    f.moveHeld(f.rowPoint(2));
    f.moveHeld(f.rowPoint(5));
    f.release(f.rowPoint(5));
    QCOMPARE(test::rowsOf(f.list()), kFiveRows);
}

void TestListInteractions::dragPointer()
{
    ShownWindow f;
    // Without the picture the list shows the plain arrow while dragging.
    f.list().setOwnPointer(QCursor(Qt::CrossCursor));
    f.press(f.rowPoint(2));
    QCOMPARE(f.viewport()->cursor().shape(), Qt::ArrowCursor);
    f.release(f.rowPoint(2));

    f.writeDragPicture();
    f.list().setDragEnabled(true);
    f.press(f.rowPoint(3));
    QCOMPARE(f.viewport()->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(f.viewport()->cursor().pixmap().size(), QSize(32, 32));
    QVERIFY(!f.list().dragEnabled());
    f.moveHeld(f.rowPoint(4));
    QCOMPARE(f.viewport()->cursor().shape(), Qt::BitmapCursor);
    f.release(f.rowPoint(4));
    QCOMPARE(f.viewport()->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(test::rowsOf(f.list()), fiveRows({ 1, 2, 4, 3, 5 }));

    // The picture is read afresh at every click.
    QFile::remove(QDir(f.sandbox.programFolder()).filePath(kDragPointerFile));
    f.list().setOwnPointer(QCursor(Qt::CrossCursor));
    f.press(f.rowPoint(1));
    QCOMPARE(f.viewport()->cursor().shape(), Qt::ArrowCursor);
    f.release(f.rowPoint(1));
}

void TestListInteractions::pointerResetOverTheList()
{
    ShownWindow f;
    WindowPointer &pointer = f.window->context().pointer;
    pointer.set(PointerCode::Custom);
    f.hover(f.rowPoint(1));
    QCOMPARE(pointer.code(), PointerCode::Default);

    // A running command's hourglass stays, and rows can still be dragged meanwhile.
    pointer.set(PointerCode::Busy);
    f.hover(f.rowPoint(2));
    f.drag(1, { 2 });
    QCOMPARE(pointer.code(), PointerCode::Busy);
    QCOMPARE(test::rowsOf(f.list()), fiveRows({ 2, 1, 3, 4, 5 }));
}

void TestListInteractions::remove_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("selected");
    // 0 for a double-click on the selected row, else the key pressed.
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QStringList>("expected");

    const QStringList three = kFiveRows.mid(0, 3);
    const QStringList withoutSecond = { kFiveRows[0], kFiveRows[2] };
    const int doubleClick = 0;
    const int del = Qt::Key_Delete;
    const Qt::KeyboardModifiers plain;
    QTest::newRow("double-click") << three << 2 << doubleClick << plain << false << withoutSecond;
    QTest::newRow("double-click while busy") << three << 2 << doubleClick << plain << true << three;
    QTest::newRow("double-click on the only row")
        << three.mid(0, 1) << 1 << doubleClick << plain << false << QStringList();
    QTest::newRow("Delete") << three << 2 << del << plain << false << withoutSecond;
    QTest::newRow("Delete on the last row") << three << 3 << del << plain << false << three.mid(0, 2);
    QTest::newRow("Shift+Delete") << three << 2 << del << Qt::KeyboardModifiers(Qt::ShiftModifier) << false
                                  << withoutSecond;
    QTest::newRow("Ctrl+Delete") << three << 2 << del << Qt::KeyboardModifiers(Qt::ControlModifier) << false
                                 << withoutSecond;
    QTest::newRow("Delete while busy") << three << 2 << del << plain << true << three;
    QTest::newRow("Delete with no row selected") << three << 0 << del << plain << false << three;
    QTest::newRow("Delete on an empty list") << QStringList() << 0 << del << plain << false << QStringList();
    QTest::newRow("Backspace") << three << 2 << int(Qt::Key_Backspace) << plain << false << three;
    QTest::newRow("Shift+Insert") << three << 2 << int(Qt::Key_Insert)
                                  << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << three;
}

void TestListInteractions::remove()
{
    QFETCH(QStringList, rows);
    QFETCH(int, selected);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, busy);
    QFETCH(QStringList, expected);

    ShownWindow f(rows);
    if (selected > 0)
        QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.rowPoint(selected));
    else
        f.list().clearSelection();
    if (busy)
        f.window->context().pointer.set(PointerCode::Busy);
    if (key == 0)
        f.doubleClick(selected);
    else
        QTest::keyClick(&f.list(), Qt::Key(key), modifiers);
    QCOMPARE(test::rowsOf(f.list()), expected);
    if (expected != rows) {
        // No other row becomes selected, so a second Delete removes nothing the user did not choose.
        QCOMPARE(f.list().selectedRow(), 0);
        QTest::keyClick(&f.list(), Qt::Key_Delete);
        QCOMPARE(test::rowsOf(f.list()), expected);
    }
    QVERIFY(f.prompts.messages().isEmpty());
}

void TestListInteractions::clearList_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("idle") << false << 0;
    QTest::newRow("busy") << true << 5;
}

void TestListInteractions::clearList()
{
    QFETCH(bool, busy);
    QFETCH(int, rowsAfter);

    ShownWindow f;
    if (busy)
        f.window->context().pointer.set(PointerCode::Busy);
    QTest::mouseClick(&f.window->pushButton(3), Qt::LeftButton);
    QCOMPARE(f.list().count(), rowsAfter);
    QVERIFY(f.prompts.messages().isEmpty());
    // Clearing an empty list is no failure either.
    QTest::mouseClick(&f.window->pushButton(3), Qt::LeftButton);
    QVERIFY(f.prompts.messages().isEmpty());
}

void TestListInteractions::isInList_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");

    const QString path = u"C:\\docs\\report.docx"_s;
    QTest::newRow("empty list") << QStringList() << path << false;
    QTest::newRow("the same path") << QStringList { path } << path << true;
    QTest::newRow("drive letter in another case")
        << QStringList { u"c:\\docs\\report.docx"_s } << path << false;
    QTest::newRow("in the middle of several") << kFiveRows << kFiveRows[2] << true;
    QTest::newRow("in the last row") << kFiveRows << kFiveRows[4] << true;
    QTest::newRow("listed twice") << QStringList { path, u"x"_s, path } << path << true;
    QTest::newRow("a trailing blank counts") << QStringList { path + u' ' } << path << false;
    QTest::newRow("the empty text in a list without one") << kFiveRows << QString() << false;
}

void TestListInteractions::isInList()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, text);
    QFETCH(bool, found);

    FileList list;
    for (const QString &row : rows)
        list.append(row);
    QCOMPARE(IsInList(list, text), found);
}

QTEST_MAIN(TestListInteractions)
#include "test_list_interactions.moc"
