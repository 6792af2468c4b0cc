// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a Windows user without LibreOffice meets it: it opens, takes documents from its
// file dialog, deploys the converter it carries, and says for every document why it got no PDF.

#include "support/list_helpers.h"
#include "support/window_fixture.h"
#include "window/file_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessaline {

class TestWindowsWindow : public QObject {
    Q_OBJECT

private slots:
    void aBatchWithoutLibreOfficeNamesEveryDocument()
    {
        test::WindowFixture fixture;
        MainWindow &window = *fixture.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The run folder goes where TEMP says, so the test sees it go.
        const QString temp = fixture.sandbox.folder(u"temp"_s);
        qputenv("TEMP", temp.toLocal8Bit());
        const QString folder = fixture.sandbox.folder(u"Dokumente ü"_s);
        QStringList documents;
        for (const QString &name : { u"one.docx"_s, u"two.docx"_s }) {
            documents.append(QDir::toNativeSeparators(QDir(folder).filePath(name)));
            QVERIFY(QFile::copy(QDir(QStringLiteral(TEST_DOCUMENTS)).filePath(name), documents.last()));
        }
        fixture.prompts.chooseNextFiles(documents);
        QTest::mouseClick(&window.pushButton(1), Qt::LeftButton);
        QCOMPARE(test::rowsOf(window.listView1()), documents);

        window.option2().click();
        window.pushButton(2).click();

        const QStringList messages = fixture.prompts.messageTexts();
        QCOMPARE(messages.size(), 1);
        QStringList lines = messages.first().split(u'\n');
        QCOMPARE(lines.mid(0, 3), (QStringList { u"Done."_s, QString(), u"2 of 2 documents got no PDF:"_s }));
        lines = lines.mid(3);
        QCOMPARE(lines.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QString name = QFileInfo(documents[i]).fileName();
            QVERIFY2(lines[i].startsWith(name + u": "_s) && lines[i].contains(u"LibreOffice"_s),
                qPrintable(lines[i]));
        }
        QCOMPARE(QDir(folder).entryList({ u"*.pdf"_s }, QDir::Files), QStringList());
        QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
};

} // namespace tessaline

QTEST_MAIN(tessaline::TestWindowsWindow)
#include "test_windows_window.moc"
