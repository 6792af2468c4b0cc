// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/error_report.h"
#include "core/platform.h"
#include "core/samples.h"
#include "core/settings.h"
#include "support/list_helpers.h"
#include "support/window_fixture.h"
#include "window/file_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPushButton>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessaline;

namespace {

const QString kQuestion = u"Would you like this software to open the folder where these sample files are "
                          "stored (so that you can view them before working with them)?"_s;

QString fromCodes(std::initializer_list<int> codes)
{
    QString text;
    for (int code : codes)
        text.append(QChar(code));
    return text;
}

// A window whose samples folder is filled before the load sequence runs.
struct SampleWindow : test::WindowFixture {
    SampleWindow() : test::WindowFixture(0.5, test::WindowFixture::Load::Later) { }

    QString samplesFolder() const { return sandbox.programFolder() + QDir::separator() + kSamplesFolder; }
    QString addSample(const QString &name, const QByteArray &content = "sample") const
    {
        return sandbox.writeFile(u"program/Samples/"_s + name, content);
    }
    // The full paths in the order the folder listing gives them.
    QStringList listedSamples() const
    {
        QStringList paths;
        for (const QString &name : NativePlatform().matchingFileNames(samplesFolder(), u"*.*"_s))
            paths.append(samplesFolder() + QDir::separator() + name);
        return paths;
    }
    QString snapshot() const
    {
        return window->context().settings.GetSetting(SettingKey::Snapshot, u"absent"_s);
    }
    QString recordedPlainText() const { return UnscrambleText(snapshot(), kScrambleKey); }

    FileList &list() const { return window->listView1(); }
    void loadSamples(MessageAnswer answer)
    {
        prompts.answerNext(answer);
        QTest::mouseClick(&window->pushButton(5), Qt::LeftButton);
    }
    int questionsAsked() const
    {
        int asked = 0;
        for (const auto &message : prompts.messages()) {
            if (message.text == kQuestion)
                ++asked;
        }
        return asked;
    }
};

// Counts how often the event loop gets a turn: each delivery posts the next one, and a
// yield delivers only what was posted before it.
class YieldCounter final : public QObject {
public:
    int turns = 0;
    bool running = true;

    void start() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        if (running) {
            ++turns;
            start();
        }
        return true;
    }
};

} // namespace

class TestSamples : public QObject {
    Q_OBJECT

private slots:
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void scrambleCodes();
    void scrambleLimit_data();
    void scrambleLimit();
    void scrambleYieldsOncePerCharacter();
    void recordAndLoad_data();
    void recordAndLoad();
    void recordedOnlyWhileEmpty();
    void loadingAgainAndRemovedSamples();
    void questionAnswered_data();
    void questionAnswered();
    void loadWithoutRecord();
    void closingWhileLoading();
    void failures();
};

void TestSamples::scrambleRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("scrambledLength");

    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("one character") << u"a"_s << 1;
    const auto sameLength
        = [](const char *name, const QString &text) { QTest::newRow(name) << text << int(text.size()); };
    sameLength("Windows path", u"C:\\Program Files\\Tessaline\\Samples\\Letter.docx"_s);
    sameLength("two paths joined, longer than the key", u"/opt/t/Samples/a.docx|/opt/t/Samples/b.docx"_s);
    sameLength("Latin-1 accents", u"C:\\Données\\Übersicht ñ ÿ.docx"_s);
    sameLength("control characters", u"\x01\x1f\x7f tab\there"_s);
    // Beyond Latin-1 the text travels as UTF-8 bytes, one scrambled character each.
    QTest::newRow("Cyrillic name") << u"/s/Пример.docx"_s << 20;
    QTest::newRow("Chinese and an emoji") << u"/s/样本😀.docx"_s << 18;
    QTest::newRow("Latin-1 that reads as UTF-8") << u"/s/Ã©.docx"_s << 12;
    QTest::newRow("a leading byte-order mark") << u"\uFEFFx"_s << 4;
}

void TestSamples::scrambleRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(int, scrambledLength);

    const QString scrambled = ScrambleText(text, kScrambleKey);
    QCOMPARE(scrambled.size(), scrambledLength);
    for (const QChar c : scrambled)
        QVERIFY2(c.unicode() >= 1 && c.unicode() <= 255, qPrintable(QString::number(c.unicode())));
    QCOMPARE(UnscrambleText(scrambled, kScrambleKey), text);
}

void TestSamples::scrambleCodes()
{
    // Each code moves up by the key's code at its position, wrapping within 1..255.
    QCOMPARE(ScrambleText(u"Ab~"_s, kScrambleKey), fromCodes({ 65 + 112, 98 + 101, 126 + 108 }));
    // The key repeats after its eighth letter.
    QCOMPARE(ScrambleText(QString(9, u'\x01'), kScrambleKey),
        fromCodes({ 113, 102, 109, 110, 112, 115, 98, 117, 113 }));
    QCOMPARE(ScrambleText(u"\u00ff"_s, kScrambleKey), u"p"_s);
    QCOMPARE(UnscrambleText(u"p"_s, kScrambleKey), u"\u00ff"_s);
    // A NUL has no place in a path; it comes back as code 255.
    QCOMPARE(UnscrambleText(ScrambleText(QString(QChar(0)), kScrambleKey), kScrambleKey), u"\u00ff"_s);
}

void TestSamples::scrambleLimit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("overflows");
    QTest::addColumn<bool>("scrambleOnly");

    QTest::newRow("32,767 characters") << QString(kScrambleLimit, u'a') << false << false;
    QTest::newRow("32,768 characters") << QString(kScrambleLimit + 1, u'a') << true << false;
    // A scrambled text holds codes up to 255 only, so this one is about scrambling.
    QTest::newRow("32,768 UTF-8 bytes") << QString(16384, u'ж') << true << true;
}

void TestSamples::scrambleLimit()
{
    QFETCH(QString, text);
    QFETCH(bool, overflows);
    QFETCH(bool, scrambleOnly);

    for (const auto routine : { &ScrambleText, &UnscrambleText }) {
        if (scrambleOnly && routine == &UnscrambleText)
            continue;
        YieldCounter counter;
        counter.start();
        try {
            QCOMPARE(routine(text, kScrambleKey).size(), kScrambleLimit);
            QVERIFY(!overflows);
        } catch (const AppError &error) {
            QVERIFY(overflows);
            QCOMPARE(error.number(), ErrorNumber::Overflow);
            // Refused before the first character: the event loop never got a turn.
            QCOMPARE(counter.turns, 0);
        }
        counter.running = false;
        QCoreApplication::processEvents();
    }
}

void TestSamples::scrambleYieldsOncePerCharacter()
{
    YieldCounter counter;
    counter.start();
    ScrambleText(u"C:\\a.docx"_s, kScrambleKey);
    QCOMPARE(counter.turns, 9);
    UnscrambleText(u"xyz"_s, kScrambleKey);
    QCOMPARE(counter.turns, 12);
    counter.running = false;
    QCoreApplication::processEvents();
}

void TestSamples::recordAndLoad_data()
{
    QTest::addColumn<QStringList>("names");

    QTest::newRow("two documents") << QStringList { u"a.docx"_s, u"b.docx"_s };
    QTest::newRow("one document") << QStringList { u"Letter.docx"_s };
    QTest::newRow("a hidden file among others") << QStringList { u".hidden.docx"_s, u"Report.docx"_s };
    QTest::newRow("a name beyond Latin-1")
        << QStringList { u"Пример отчёта.docx"_s, u"Zeugnis für Jörg.docx"_s };
}

void TestSamples::recordAndLoad()
{
    QFETCH(QStringList, names);

    SampleWindow f;
    for (const QString &name : names)
        f.addSample(name);
    f.sandbox.folder(u"program/Samples/folders are not samples"_s);
    f.window->Form_Load();
    QVERIFY(f.prompts.messages().isEmpty());
    QCOMPARE(f.list().count(), 0);

    // The record keeps the order of the folder listing.
    const QStringList recorded = f.listedSamples();
    QStringList expected;
    for (const QString &name : names)
        expected.append(f.samplesFolder() + QDir::separator() + name);
    QCOMPARE(
        QSet<QString>(recorded.begin(), recorded.end()), QSet<QString>(expected.begin(), expected.end()));
    QCOMPARE(f.recordedPlainText(), recorded.join(u'|'));
    QVERIFY(f.snapshot() != recorded.join(u'|'));

    // The next start reads the record back from the store and lists it on request.
    auto next = f.restart();
    f.prompts.answerNext(MessageAnswer::No);
    QTest::mouseClick(&next->pushButton(5), Qt::LeftButton);
    QCOMPARE(test::rowsOf(next->listView1()), recorded);
    QCOMPARE(f.questionsAsked(), 1);
    QVERIFY(f.prompts.allAnswersUsed());
}

void TestSamples::recordedOnlyWhileEmpty()
{
    SampleWindow f;
    // No samples folder: the record is stored empty and the next start tries again.
    f.window->Form_Load();
    QCOMPARE(f.snapshot(), QString());

    f.sandbox.folder(u"program/Samples"_s);
    f.restart();
    QCOMPARE(f.sandbox.reopenSettings()->GetSetting(SettingKey::Snapshot, u"absent"_s), QString());

    const QString first = f.addSample(u"first.docx"_s);
    f.restart();
    const QString recorded = f.sandbox.reopenSettings()->GetSetting(SettingKey::Snapshot, u"absent"_s);
    QCOMPARE(UnscrambleText(recorded, kScrambleKey), first);

    // From then on the record stays as it is, whatever the folder holds later.
    f.addSample(u"later.docx"_s);
    auto next = f.restart();
    QCOMPARE(f.sandbox.reopenSettings()->GetSetting(SettingKey::Snapshot, u"absent"_s), recorded);
    f.prompts.answerNext(MessageAnswer::No);
    QTest::mouseClick(&next->pushButton(5), Qt::LeftButton);
    QCOMPARE(test::rowsOf(next->listView1()), QStringList { first });
}

void TestSamples::loadingAgainAndRemovedSamples()
{
    SampleWindow f;
    for (const QString &name : { u"a.docx"_s, u"b.docx"_s, u"c.docx"_s })
        f.addSample(name);
    f.window->Form_Load();
    const QStringList recorded = f.listedSamples();
    const QString other = f.sandbox.writeFile(u"elsewhere/x.docx"_s);

    f.list().append(other);
    f.loadSamples(MessageAnswer::No);
    QCOMPARE(test::rowsOf(f.list()), QStringList { other } + recorded);

    // A second use appends nothing and only asks again.
    f.loadSamples(MessageAnswer::No);
    QCOMPARE(test::rowsOf(f.list()), QStringList { other } + recorded);

    // A sample the user removed from the list comes back at the end.
    f.list().removeAt(3);
    f.loadSamples(MessageAnswer::No);
    QCOMPARE(test::rowsOf(f.list()), (QStringList { other, recorded[0], recorded[2], recorded[1] }));

    // One deleted from disk is skipped; a listed path in another letter case is another entry.
    QVERIFY(QFile::remove(recorded[0]));
    f.list().clearRows();
    f.list().append(recorded[2].toUpper());
    f.loadSamples(MessageAnswer::No);
    QCOMPARE(test::rowsOf(f.list()), (QStringList { recorded[2].toUpper(), recorded[1], recorded[2] }));

    QCOMPARE(f.questionsAsked(), 4);
    QCOMPARE(f.prompts.messages().size(), 4);
}

void TestSamples::questionAnswered_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void TestSamples::questionAnswered()
{
    QFETCH(bool, yes);

    SampleWindow f;
    const QString sample = f.addSample(u"a.docx"_s);
    f.window->Form_Load();
    f.loadSamples(yes ? MessageAnswer::Yes : MessageAnswer::No);

    QCOMPARE(test::rowsOf(f.list()), QStringList { sample });
    QCOMPARE(f.prompts.messages().size(), 1);
    const auto question = f.prompts.messages().first();
    QCOMPARE(question.text, kQuestion);
    QCOMPARE(question.title, QString());
    QCOMPARE(question.icon, MessageIcon::None);
    QCOMPARE(question.buttons, MessageButtons::YesNo);
    const QStringList opened = yes ? QStringList { f.samplesFolder() + QDir::separator() } : QStringList();
    QCOMPARE(f.prompts.openedExternally(), opened);
}

void TestSamples::loadWithoutRecord()
{
    // Never recorded (the store holds no "Snapshot"): nothing to add, the question still comes.
    SampleWindow f;
    f.addSample(u"a.docx"_s);
    f.loadSamples(MessageAnswer::No);
    QCOMPARE(f.list().count(), 0);
    QCOMPARE(f.questionsAsked(), 1);
}

void TestSamples::closingWhileLoading()
{
    SampleWindow f;
    f.addSample(u"a.docx"_s);
    f.window->Form_Load();
    f.window->show();
    // The unscramble yields to the event loop, where the close arrives.
    QMetaObject::invokeMethod(
        f.window.get(), [&f] { f.window->close(); }, Qt::QueuedConnection);
    f.loadSamples(MessageAnswer::No);
    QVERIFY(f.endedProgram);
}

void TestSamples::failures()
{
    // A record too long to scramble is reported by the load sequence and not stored.
    SampleWindow f;
    for (int number = 0; number < 200; ++number)
        f.addSample(u"%1-%2.docx"_s.arg(number, 3, 10, QChar(u'0')).arg(QString(160, u'x')));
    f.window->Form_Load();
    QCOMPARE(f.prompts.messages().size(), 1);
    QCOMPARE(f.prompts.messages().first().text,
        applicationErrorText(u"Overflow"_s, u"in Halvorine2021/08/31.Form1.Form_Load "_s, 110));
    QCOMPARE(f.snapshot(), u"absent"_s);
    QCOMPARE(f.list().columnCount(), 1);

    // A stored record too long to unscramble: reported by the command, no question.
    f.prompts.clearRecords();
    f.window->context().settings.SaveSetting(SettingKey::Snapshot, QString(kScrambleLimit + 1, u'q'));
    QTest::mouseClick(&f.window->pushButton(5), Qt::LeftButton);
    QCOMPARE(f.prompts.messages().size(), 1);
    QCOMPARE(f.prompts.messages().first().text,
        applicationErrorText(u"Overflow"_s, u"in Halvorine2021/08/31.Form1.PushButton5_Click "_s, 100));
    QCOMPARE(f.list().count(), 0);
}

QTEST_MAIN(TestSamples)
#include "test_samples.moc"
