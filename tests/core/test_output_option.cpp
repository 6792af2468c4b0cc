// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"
#include "support/window_fixture.h"

#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessaline {

// Each test builds its own test::WindowFixture, works the window's controls and reads back what
// the window stored in the fixture's sandboxed settings.
class TestOutputOption : public QObject {
    Q_OBJECT

private slots:
    // The options are stored as a pair of "True"/"False" strings. Choosing option2 greys out
    // frame3, text1 and button 6, and choosing option1 enables the frame and the button again.
    void optionClicksStoreBothAndGateTheFolderBox()
    {
        test::WindowFixture f;
        MainWindow &w = *f.window;
        // Text is put in the field before the clicks so that the later comparison shows that
        // disabling the field leaves its text in place.
        w.text1().setText(u"kept"_s);

        w.option2().click();
        QCOMPARE(f.sandbox.settings().GetSetting(SettingKey::Option1, QString()), u"False"_s);
        QCOMPARE(f.sandbox.settings().GetSetting(SettingKey::Option2, QString()), u"True"_s);
        QVERIFY(!w.frame3().isEnabled());
        QVERIFY(!w.text1().isEnabled());
        QVERIFY(!w.pushButton(6).isEnabled());
        QCOMPARE(w.text1().text(), u"kept"_s);

        w.option1().click();
        QCOMPARE(f.sandbox.settings().GetSetting(SettingKey::Option1, QString()), u"True"_s);
        QCOMPARE(f.sandbox.settings().GetSetting(SettingKey::Option2, QString()), u"False"_s);
        QVERIFY(w.frame3().isEnabled());
        QVERIFY(w.pushButton(6).isEnabled());
    }

    // Every keystroke is expected to be saved at once, not only when editing ends. After "ab" the
    // setting holds "ab", and after a backspace it holds "a". The value is then checked twice:
    // through a settings object opened anew and through a restarted window whose field shows it.
    void typingStoresEveryText()
    {
        test::WindowFixture f;
        MainWindow &w = *f.window;
        w.text1().clear();
        w.text1().setFocus();
        QTest::keyClicks(&w.text1(), u"ab"_s);
        QCOMPARE(f.sandbox.settings().GetSetting(SettingKey::Text1, QString()), u"ab"_s);
        QTest::keyClick(&w.text1(), Qt::Key_Backspace);
        QCOMPARE(f.sandbox.reopenSettings()->GetSetting(SettingKey::Text1, QString()), u"a"_s);
        QCOMPARE(f.restart()->text1().text(), u"a"_s);
    }

    // Each row gives the folder the dialog returns (a null string stands for cancel), the text
    // expected in text1 and in Text1, and the expected LastFolderDot. For "out", the field gets
    // "out" plus one separator while LastFolderDot keeps "out" without it. The root path is left
    // unchanged in both places. On cancel, the field keeps "before" and LastFolderDot keeps its
    // "unset" default.
    void browse_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lastFolderDot");

        const QString sep = QDir::separator();
        const QString root = QDir::toNativeSeparators(QDir::rootPath());
        QTest::newRow("a folder gets one separator") << u"out"_s << u"out"_s + sep << u"out"_s;
        QTest::newRow("a picked trailing separator is not doubled")
            << u"out"_s + sep << u"out"_s + sep << u"out"_s;
        QTest::newRow("the root stays as it is") << root << root << root;
        QTest::newRow("cancel changes nothing") << QString() << u"before"_s << u"unset"_s;
    }

    void browse()
    {
        QFETCH(QString, picked);
        QFETCH(QString, text);
        QFETCH(QString, lastFolderDot);

        test::WindowFixture f;
        MainWindow &w = *f.window;
        Settings &settings = f.sandbox.settings();
        // Relative rows stand for folders in the sandbox.
        const auto inSandbox = [&](const QString &path) {
            // Only values starting with "out" are prefixed with the sandbox path and a '/' and
            // then made native, so the root and the null cancel value pass through unchanged.
            return path.startsWith(u"out"_s) ? QDir::toNativeSeparators(f.sandbox.path() + u'/') + path
                                             : path;
        };
        const QString lastFolder = f.sandbox.folder(u"documents"_s);
        settings.SaveSetting(SettingKey::LastFolder, lastFolder);
        w.text1().setText(u"before"_s);
        // The fake prompts answer the next folder dialog with this path; the test later checks
        // that this queued answer was used.
        f.prompts.chooseNextFolder(inSandbox(picked));

        w.pushButton(6).click();

        // Exactly one folder dialog must open, with this title, and it must start in LastFolder
        // rather than in the folder already typed in text1.
        QCOMPARE(f.prompts.folderPrompts(), QStringList { u"Please select folder:"_s });
        QCOMPARE(f.prompts.folderStarts(), QStringList { lastFolder });
        QCOMPARE(w.text1().text(), inSandbox(text));
        QCOMPARE(settings.GetSetting(SettingKey::Text1, QString()), inSandbox(text));
        QCOMPARE(settings.GetSetting(SettingKey::LastFolderDot, u"unset"_s), inSandbox(lastFolderDot));
        QVERIFY(f.prompts.allAnswersUsed());
        QVERIFY(f.prompts.messages().isEmpty());
    }
};

} // namespace tessaline

QTEST_MAIN(tessaline::TestOutputOption)
#include "test_output_option.moc"
