// SPDX-License-Identifier: GPL-3.0-or-later
// Form1 as the user meets it: the designed controls, the load sequence against the
// settings store, the skin and pointers beside the program, and closing mid-command.
#include "core/settings.h"
#include "support/window_fixture.h"
#include "window/appearance.h"
#include "window/file_list.h"
#include "window/text_progress_bar.h"

#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessaline;

namespace {
QRect twips(int left, int top, int width, int height)
{
    return { left / 15, top / 15, width / 15, height / 15 };
}

QColor background(const QWidget &widget)
{
    return widget.palette().color(QPalette::Window);
}

// The pointer passing over a control, as the window system delivers it.
void hover(QWidget &widget)
{
    const QPointF where(3, 3);
    QMouseEvent move(
        QEvent::MouseMove, where, widget.mapToGlobal(where), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &move);
}

QByteArray iconBytes()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "ICO");
    return bytes;
}
} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void controlsAsDesigned();
    void listOperations();
    void firstStartWithEmptyStore();
    void storedOptionsAreRestored_data();
    void storedOptionsAreRestored();
    void corruptStoredOptionIsReportedAndLoadGoesOn();
    void missingDesktopReportsLine136();
    void typingStoresEveryChange();
    void skinBesideTheProgram();
    void pointerRules();
    void pointerHotSpot_data();
    void pointerHotSpot();
    void closingMidCommandEndsTheProgram();
};

void MainWindowTest::controlsAsDesigned()
{
    test::WindowFixture fixture;
    MainWindow &window = *fixture.window;
    QCOMPARE(window.objectName(), u"Form1"_s);
    QCOMPARE(window.size(), QSize(536, 446));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(window.windowTitle(), u"Tessaline"_s);
    QCOMPARE(window.context().applicationTitle, u"Tessaline"_s);

    struct Design {
        const char *name;
        QRect geometry;
        QString caption;
    };
    const Design designs[] = {
        { "ListView1", twips(120, 120, 7800, 2535), {} },
        { "ProgressBar1", twips(120, 6170, 7800, 405), u"Progress Bar"_s },
        { "PushButton1", twips(120, 2745, 3840, 405), u"Add Docx File(s)"_s },
        { "PushButton4", twips(4080, 2745, 3840, 405), u"Add All Docx Files In Folder"_s },
        { "PushButton2", twips(120, 5650, 7800, 405), u"Start Saving As PDF"_s },
        { "PushButton3", twips(120, 3255, 3840, 405), u"Clear List"_s },
        { "PushButton5", twips(4080, 3255, 3840, 405), u"Load Sample/Example Files"_s },
        { "Frame1", twips(120, 3720, 7800, 1815), u"Save Option"_s },
        { "Frame3", twips(480, 510, 6840, 810), QString() },
        { "Text1", twips(240, 300, 5670, 345), {} },
        { "PushButton6", twips(6000, 300, 600, 345), u"..."_s },
        { "Option1", twips(240, 300, 3615, 255), u"Save results to this folder:"_s },
        { "Option2", twips(240, 1410, 3615, 255), u"Save results in folder of original file"_s },
    };
    for (const Design &design : designs) {
        const QWidget *control = window.findChild<QWidget *>(QString::fromLatin1(design.name));
        QVERIFY2(control, design.name);
        QCOMPARE(control->geometry(), design.geometry);
        if (const auto *button = qobject_cast<const QAbstractButton *>(control))
            QCOMPARE(button->text(), design.caption);
        if (const auto *frame = qobject_cast<const QGroupBox *>(control))
            QCOMPARE(frame->title(), design.caption);
    }
    QCOMPARE(window.progressBar1().text(), u"Progress Bar"_s);
    QCOMPARE(window.progressBar1().value(), 0);
    QCOMPARE(window.frame3().parentWidget(), &window.frame1());
    QCOMPARE(window.text1().parentWidget(), &window.frame3());
    QCOMPARE(window.option1().parentWidget(), &window.frame1());

    QCOMPARE(window.font().family(), u"Arial"_s);
    QVERIFY(window.font().bold());
    QCOMPARE(window.font().pointSizeF(), 9.0);
    QCOMPARE(window.pushButton(2).font().pointSizeF(), 11.25);
    QVERIFY(window.listView1().toolTip().startsWith(u"Drag and drop files here. Double-click item"_s));

    // The list: one column " Word File(s)" 7000 twips wide, no rows.
    FileList &list = window.listView1();
    QCOMPARE(list.columnCount(), 1);
    QCOMPARE(list.headerItem()->text(0), u" Word File(s)"_s);
    QCOMPARE(list.columnWidthTwips(1), 7000 / 15 * 15);
    QCOMPARE(list.count(), 0);

    // Tab order follows the design.
    const QList<QWidget *> designed = { &list, &window.pushButton(1), &window.pushButton(4),
        &window.pushButton(2), &window.pushButton(3), &window.pushButton(5), &window.text1(),
        &window.pushButton(6), &window.option1(), &window.option2() };
    QList<QWidget *> walked;
    for (QWidget *w = &list; walked.size() < designed.size(); w = w->nextInFocusChain()) {
        if (designed.contains(w) && !walked.contains(w))
            walked << w;
        if (w->nextInFocusChain() == &list)
            break;
    }
    QCOMPARE(walked, designed);
}

void MainWindowTest::listOperations()
{
    test::WindowFixture fixture;
    FileList &list = fixture.window->listView1();
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
    list.append(u"C:\\a.docx"_s);
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.textAt(1), u"C:\\a.docx"_s);
    // The warm worker is started for the first document only.
    QCOMPARE(fixture.listGotDocuments, 1);
    list.append(u"C:\\b.docx"_s);
    list.append(u"C:\\a.docx"_s); // duplicates are rows like any other
    QCOMPARE(list.selectedRow(), 0);
    list.selectRow(2);
    QCOMPARE(list.selectedRow(), 2);

    const QRect second = list.visualItemRect(list.topLevelItem(1));
    QCOMPARE(list.hitTest(second.center()), 2);
    QCOMPARE(list.hitTest(QPoint(5, list.viewport()->height() - 2)), 0); // below the last row

    list.removeAt(1);
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.textAt(1), u"C:\\b.docx"_s);
    list.setTextAt(2, u"/x.docx"_s);
    QCOMPARE(list.textAt(2), u"/x.docx"_s);
    QCOMPARE(list.textAt(3), QString());
    QCOMPARE(fixture.listGotDocuments, 1);
    list.clearRows();
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.headerItem()->text(0), u" Word File(s)"_s);
    list.append(u"C:\\c.docx"_s);
    QCOMPARE(fixture.listGotDocuments, 2);
}

void MainWindowTest::firstStartWithEmptyStore()
{
    test::WindowFixture fixture;
    MainWindow &window = *fixture.window;
    const QString desktop = fixture.sandbox.desktopLocation() + QDir::separator();
    QCOMPARE(window.text1().text(), desktop);
    QVERIFY(window.option1().isChecked());
    QVERIFY(!window.option2().isChecked());
    QVERIFY(window.frame3().isEnabled());
    QCOMPARE(fixture.sandbox.settings().GetSetting(SettingKey::Text1, u"unset"_s), desktop);
    QCOMPARE(fixture.sandbox.settings().GetSetting(SettingKey::Option1, u"unset"_s), u"unset"_s);
    QVERIFY(fixture.prompts.messages().isEmpty());
    QVERIFY(fixture.prompts.openedExternally().isEmpty());
}

void MainWindowTest::storedOptionsAreRestored_data()
{
    QTest::addColumn<QString>("option1");
    QTest::addColumn<QString>("option2");
    QTest::addColumn<bool>("option1Chosen");
    QTest::addColumn<bool>("option2Chosen");
    QTest::newRow("beside the sources") << u"False"_s << u"True"_s << false << true;
    QTest::newRow("into the folder") << u"True"_s << u"False"_s << true << false;
    QTest::newRow("neither") << u"False"_s << u"False"_s << false << false;
    // Selecting Option2 deselects Option1, as in any group of option buttons.
    QTest::newRow("both") << u"True"_s << u"True"_s << false << true;
}

void MainWindowTest::storedOptionsAreRestored()
{
    QFETCH(QString, option1);
    QFETCH(QString, option2);
    QFETCH(bool, option1Chosen);
    QFETCH(bool, option2Chosen);
    test::WindowFixture fixture(0.5, test::WindowFixture::Load::Later);
    Settings &settings = fixture.sandbox.settings();
    settings.SaveSetting(SettingKey::Option1, option1);
    settings.SaveSetting(SettingKey::Option2, option2);
    settings.SaveSetting(SettingKey::Text1, u"D:\\out\\"_s);
    fixture.window->Form_Load();
    QVERIFY(fixture.prompts.messages().isEmpty());
    QCOMPARE(fixture.window->option1().isChecked(), option1Chosen);
    QCOMPARE(fixture.window->option2().isChecked(), option2Chosen);
    // The folder box is open exactly when Option1 is chosen.
    QCOMPARE(fixture.window->frame3().isEnabled(), option1Chosen);
    QCOMPARE(fixture.window->text1().isEnabled(), option1Chosen);
    QCOMPARE(fixture.window->pushButton(6).isEnabled(), option1Chosen);
    QCOMPARE(fixture.window->text1().text(), u"D:\\out\\"_s);
    if (option1Chosen)
        return;

    // Clicking Option1 stores both options and the next start restores them.
    QTest::mouseClick(&fixture.window->option1(), Qt::LeftButton);
    QCOMPARE(settings.GetSetting(SettingKey::Option1, {}), u"True"_s);
    QCOMPARE(settings.GetSetting(SettingKey::Option2, {}), u"False"_s);
    QVERIFY(fixture.window->frame3().isEnabled());
    const auto next = fixture.restart();
    QVERIFY(next->option1().isChecked());
    QVERIFY(next->frame3().isEnabled());
}

void MainWindowTest::corruptStoredOptionIsReportedAndLoadGoesOn()
{
    test::WindowFixture fixture(0.5, test::WindowFixture::Load::Later);
    fixture.sandbox.settings().SaveSetting(SettingKey::Option1, u"garbage"_s);
    fixture.window->Form_Load();
    QCOMPARE(fixture.prompts.messages().size(), 1);
    QCOMPARE(fixture.prompts.messages().first().text.section(u'\r', 0, 0), u"Type mismatch"_s);
    QVERIFY(fixture.prompts.messages().first().text.contains(
        u"\nin Halvorine2021/08/31.Form1.Form_Load at line 138\r\r"_s));
    // The option keeps its designed state and the rest of the sequence still ran.
    QVERIFY(fixture.window->option1().isChecked());
    QVERIFY(fixture.window->frame3().isEnabled());
    QCOMPARE(fixture.window->listView1().headerItem()->text(0), u" Word File(s)"_s);
}

void MainWindowTest::missingDesktopReportsLine136()
{
    test::WindowFixture fixture(0.5, test::WindowFixture::Load::Later);
    fixture.hasDesktop = false;
    fixture.window->Form_Load();
    QCOMPARE(fixture.prompts.messages().size(), 1);
    QVERIFY(fixture.prompts.messages().first().text.contains(u"at line 136\r"_s));
    QCOMPARE(fixture.window->text1().text(), QString());
    QVERIFY(fixture.window->option1().isChecked());
}

void MainWindowTest::typingStoresEveryChange()
{
    test::WindowFixture fixture;
    QLineEdit &text1 = fixture.window->text1();
    text1.clear();
    QCOMPARE(fixture.sandbox.settings().GetSetting(SettingKey::Text1, u"unset"_s), QString());
    QTest::keyClicks(&text1, u"/o"_s);
    QCOMPARE(fixture.sandbox.settings().GetSetting(SettingKey::Text1, {}), u"/o"_s);
    text1.clear();
    // An emptied box comes back empty: the default is only for a missing key.
    const auto next = fixture.restart();
    QCOMPARE(next->text1().text(), QString());
}

void MainWindowTest::skinBesideTheProgram()
{
    {
        test::WindowFixture fixture;
        MainWindow &window = *fixture.window;
        for (const QWidget *w : { static_cast<QWidget *>(&window), static_cast<QWidget *>(&window.frame1()),
                 static_cast<QWidget *>(&window.frame3()), static_cast<QWidget *>(&window.option1()),
                 static_cast<QWidget *>(&window.option2()) })
            QCOMPARE(background(*w), QColor(Qt::white));
        QVERIFY(window.styleSheet().isEmpty());
    }
    test::WindowFixture fixture(0.5, test::WindowFixture::Load::Later);
    fixture.sandbox.writeFile(u"program/x/o.cjs"_s, "QPushButton { color: #123456; }");
    fixture.window->Form_Load();
    MainWindow &window = *fixture.window;
    const QColor face = window.palette().color(QPalette::Button);
    for (const QWidget *w : { static_cast<QWidget *>(&window), static_cast<QWidget *>(&window.frame1()),
             static_cast<QWidget *>(&window.frame3()), static_cast<QWidget *>(&window.option1()),
             static_cast<QWidget *>(&window.option2()) })
        QCOMPARE(background(*w), face);
    QVERIFY(window.styleSheet().contains(u"#123456"_s));
    QVERIFY(fixture.prompts.messages().isEmpty());
}

void MainWindowTest::pointerRules()
{
    // Without the hand image the custom pointer is the arrow.
    {
        test::WindowFixture fixture;
        MainWindow &window = *fixture.window;
        hover(window.pushButton(1));
        QCOMPARE(window.context().pointer.code(), PointerCode::Custom);
        QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);
    }
    test::WindowFixture fixture(0.5, test::WindowFixture::Load::Later);
    // The program's own hand pointer, as the build puts it beside the program.
    QVERIFY(
        QFile::copy(QStringLiteral(HAND_POINTER_PATH), fixture.sandbox.programFolder() + u"/HAND-M.CUR"_s));
    fixture.window->Form_Load();
    MainWindow &window = *fixture.window;
    QVERIFY(fixture.prompts.messages().isEmpty());
    hover(window.pushButton(4));
    QCOMPARE(window.context().pointer.code(), PointerCode::Custom);
    QCOMPARE(window.cursor().shape(), Qt::BitmapCursor);
    // Clicks land where the finger points, not at the picture's corner.
    QCOMPARE(window.cursor().hotSpot(), QPoint(7, 1));
    hover(window);
    QCOMPARE(window.context().pointer.code(), PointerCode::Default);
    hover(window.pushButton(6));
    QCOMPARE(window.context().pointer.code(), PointerCode::Custom);
    hover(window.frame1());
    QCOMPARE(window.context().pointer.code(), PointerCode::Default);

    // A busy pointer stays wherever the mouse goes.
    window.context().pointer.set(PointerCode::Busy);
    hover(window.pushButton(1));
    hover(window.frame3());
    QCOMPARE(window.context().pointer.code(), PointerCode::Busy);
    QCOMPARE(window.cursor().shape(), Qt::WaitCursor);
}

void MainWindowTest::pointerHotSpot_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QPoint>("hotSpot");
    QTest::newRow("the hand pointer") << test::contentOf(QStringLiteral(HAND_POINTER_PATH)) << QPoint(7, 1);
    QTest::newRow("an icon points with its corner") << iconBytes() << QPoint(0, 0);
    QTest::newRow("a pointer file cut short")
        << test::contentOf(QStringLiteral(HAND_POINTER_PATH)).left(12) << QPoint(0, 0);
    QTest::newRow("no picture at all") << QByteArray("not a pointer") << QPoint(0, 0);
}

void MainWindowTest::pointerHotSpot()
{
    QFETCH(QByteArray, file);
    QFETCH(QPoint, hotSpot);
    QCOMPARE(tessaline::pointerHotSpot(file), hotSpot);
}

void MainWindowTest::closingMidCommandEndsTheProgram()
{
    test::WindowFixture fixture;
    fixture.window->show();
    fixture.window->close();
    QVERIFY(!fixture.endedProgram);

    fixture.window->show();
    {
        MainWindow::LongCommand running(*fixture.window);
        fixture.window->close();
    }
    QVERIFY(fixture.endedProgram);
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
