// SPDX-License-Identifier: GPL-3.0-or-later
// Page counts of finished PDFs, read from their page trees: the forms PDF writers use, and
// files that are damaged or no PDF at all.

#include "core/converter_processes.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

// A PDF written object by object; each section ends in its cross-reference table and trailer,
// a later one (an incremental update) pointing back at the one before.
class PdfBuilder {
public:
    PdfBuilder() : m_bytes("%PDF-1.4\n") { }

    PdfBuilder &object(int number, const QByteArray &body)
    {
        m_section[number] = m_bytes.size();
        m_size = std::max(m_size, number + 1);
        m_bytes += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
        return *this;
    }
    PdfBuilder &endSection(int root)
    {
        const qsizetype xref = m_bytes.size();
        m_bytes += "xref\n";
        if (m_previousXref < 0)
            m_bytes += "0 1\n0000000000 65535 f \n";
        for (const auto &[number, offset] : m_section)
            m_bytes += QByteArray::number(number) + " 1\n"
                + QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        m_bytes += "trailer\n<< /Size " + QByteArray::number(m_size) + " /Root " + QByteArray::number(root)
            + " 0 R" + (m_previousXref < 0 ? QByteArray() : " /Prev " + QByteArray::number(m_previousXref))
            + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        m_previousXref = xref;
        m_section.clear();
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    std::map<int, qsizetype> m_section;
    qsizetype m_previousXref = -1;
    int m_size = 1;
};

QByteArray page(int parent)
{
    return "<< /Type /Page /Parent " + QByteArray::number(parent) + " 0 R /MediaBox [0 0 200 200] >>";
}

// Pages 1 to 3 under the tree's root, object 4; the catalog, object 5, comes last, so a file
// cut short has none.
PdfBuilder threePages()
{
    PdfBuilder pdf;
    pdf.object(1, page(4)).object(2, page(4)).object(3, page(4));
    pdf.object(4, "<< /Type /Pages /Kids [1 0 R 2 0 R 3 0 R] /Count 3 >>");
    pdf.object(5, "<< /Type /Catalog /Pages 4 0 R >>");
    return pdf.endSection(5);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class PageCountTest : public QObject {
    Q_OBJECT

private slots:
    void countPdfPages_data();
    void countPdfPages();

private:
    QTemporaryDir m_dir;
};

void PageCountTest::countPdfPages_data()
{
    QTest::addColumn<QByteArray>("pdf"); // null: no such file
    QTest::addColumn<int>("pages");

    const QByteArray plain = threePages().bytes();
    QTest::newRow("classic cross-reference table") << plain << 3;

    // PDF 1.5: page objects packed into a compressed object stream, found through a
    // cross-reference stream.
    const QString plainFile = m_dir.filePath(u"plain.pdf"_s);
    const QString packedFile = m_dir.filePath(u"packed.pdf"_s);
    writeFile(plainFile, plain);
    const QString qpdf = QStandardPaths::findExecutable(u"qpdf"_s);
    QVERIFY2(!qpdf.isEmpty(), "qpdf (Debian package qpdf) makes the object streams");
    QProcess packer;
    packer.start(qpdf, { u"--object-streams=generate"_s, u"--compress-streams=y"_s, plainFile, packedFile });
    QVERIFY(packer.waitForFinished(60000) && packer.exitCode() == 0);
    QFile packed(packedFile);
    QVERIFY(packed.open(QIODevice::ReadOnly));
    const QByteArray objectStreams = packed.readAll();
    QVERIFY2(!objectStreams.contains("/Type /Page "), "the page objects must be compressed");
    QTest::newRow("object streams") << objectStreams << 3;

    // An update appended to the file takes page 3 out; its object stays in the file.
    PdfBuilder updated = threePages();
    updated.object(4, "<< /Type /Pages /Kids [1 0 R 2 0 R] /Count 2 >>").endSection(5);
    QTest::newRow("incremental update") << updated.bytes() << 2;

    PdfBuilder nested;
    nested.object(1, page(3)).object(2, page(4));
    nested.object(3, "<< /Type /Pages /Parent 4 0 R /Kids [1 0 R] /Count 1 >>");
    nested.object(4, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>");
    nested.object(5, "<< /Type /Catalog /Pages 4 0 R >>").endSection(5);
    QTest::newRow("nested page tree") << nested.bytes() << 2;

    // Every offset in the table is off: the table is rebuilt from the objects themselves.
    QByteArray shifted = plain;
    shifted.insert(9, "% a comment that moves every object\n");
    QTest::newRow("damaged cross-reference table") << shifted << 3;
    // ... but not in a file so large that reading it all would keep the caller waiting.
    QByteArray large = plain;
    large.insert(9, '%' + QByteArray(5 << 20, 'x') + '\n');
    QTest::newRow("damaged and large") << large << 0;

    PdfBuilder loop;
    loop.object(1, page(2)).object(2, "<< /Type /Pages /Kids [1 0 R 2 0 R] /Count 2 >>");
    loop.object(3, "<< /Type /Catalog /Pages 2 0 R >>").endSection(3);
    QTest::newRow("page tree in a loop") << loop.bytes() << 0;

    QTest::newRow("cut short") << plain.left(plain.indexOf("4 0 obj")) << 0;
    QTest::newRow("not a PDF") << QByteArray("Dear reader,\n/Type /Page\n") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("missing") << QByteArray() << 0;
}

void PageCountTest::countPdfPages()
{
    QFETCH(QByteArray, pdf);
    QFETCH(int, pages);

    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".pdf"_s);
    if (!pdf.isNull())
        writeFile(path, pdf);
    QCOMPARE(CountPdfPages(path), pages);
}

} // namespace tessaline

QTEST_GUILESS_MAIN(tessaline::PageCountTest)
#include "test_page_count.moc"
