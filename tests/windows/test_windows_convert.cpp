// SPDX-License-Identifier: GPL-3.0-or-later
// tessaline-convert.exe as a Windows user without LibreOffice meets it: handed a folder, it
// reports every document in it with the reason it got no PDF, and touches none of them.

#include "support/list_helpers.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tessaline {

class TestWindowsConvert : public QObject {
    Q_OBJECT

private slots:
    void aFolderIsReportedDocumentByDocument()
    {
        test::Sandbox sandbox;
        const QString folder = sandbox.folder(u"Briefe ü"_s);
        const QString made = QStringLiteral(TEST_DOCUMENTS);
        QVERIFY(QFile::copy(made + u"/one.docx"_s, folder + u"\\one.docx"_s));
        QVERIFY(QFile::copy(made + u"/two.docx"_s, sandbox.folder(u"Briefe ü/sub"_s) + u"\\two.docx"_s));
        const QString damaged = sandbox.writeFile(u"Briefe ü/damaged.docx"_s, "not a package");
        const QString report = sandbox.pathOf(u"report.json"_s);

        QProcess program;
        program.start(QDir::toNativeSeparators(QFileInfo(QStringLiteral(CONVERT_PROGRAM)).absoluteFilePath()),
            { folder, u"--report"_s, report, u"--jobs"_s, u"1"_s });
        QVERIFY(program.waitForFinished(240000));
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 1, qPrintable(errors));

        QHash<QString, QJsonObject> rows;
        for (const QJsonValue row : QJsonDocument::fromJson(test::contentOf(report)).array())
            rows.insert(QDir::toNativeSeparators(row[u"source"_s].toString()), row.toObject());
        const QString one = folder + u"\\one.docx"_s;
        const QString two = folder + u"\\sub\\two.docx"_s;
        QCOMPARE(test::sorted(rows.keys()), test::sorted({ one, two, damaged }));
        for (const QJsonObject &row : rows) {
            QCOMPARE(row[u"status"_s].toString(), u"failed"_s);
            // The PDF the document would have had, never made.
            QVERIFY(!QFileInfo::exists(row[u"pdf"_s].toString()));
        }
        // The sound documents wait for LibreOffice; the damaged one is refused on its own account.
        QVERIFY2(rows[one][u"reason"_s].toString().contains(u"LibreOffice"_s), qPrintable(errors));
        QVERIFY(rows[two][u"reason"_s].toString().contains(u"LibreOffice"_s));
        const QString refused = rows[damaged][u"reason"_s].toString();
        QVERIFY2(!refused.isEmpty() && !refused.contains(u"LibreOffice"_s), qPrintable(refused));
        QCOMPARE(test::contentOf(damaged), QByteArray("not a package"));
        QCOMPARE(QDir(folder).entryList({ u"*.pdf"_s }, QDir::Files), QStringList());
    }
};

} // namespace tessaline

QTEST_GUILESS_MAIN(tessaline::TestWindowsConvert)
#include "test_windows_convert.moc"
