// SPDX-License-Identifier: GPL-3.0-or-later
// Times the Add-folder command, the folder drop and showing the list on a prepared tree:
//   scan_bench <folder> [rows to show]
// Prints one "name seconds count" line per measurement.

#include "core/app_context.h"
#include "core/intake.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/user_prompts.h"
#include "window/file_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tessaline;

namespace {

// Answers the folder picker with the tree; nothing else is expected.
class BenchPrompts final : public UserPrompts {
public:
    explicit BenchPrompts(QString folder) : m_folder(std::move(folder)) { }
    MessageAnswer message(const QString &text, const QString &, MessageIcon, MessageButtons) override
    {
        std::fprintf(stderr, "unexpected message: %s\n", qPrintable(text));
        return MessageAnswer::Ok;
    }
    QStringList openFiles(const QString &, const QString &) override { return {}; }
    QString chooseFolder(const QString &, const QString &) override { return m_folder; }
    void openExternally(const QString &) override { }

private:
    QString m_folder;
};

void print(const char *name, qint64 nanoseconds, qsizetype count)
{
    std::printf(
        "%s %.3f %lld\n", name, static_cast<double>(nanoseconds) / 1e9, static_cast<long long>(count));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_bench <folder> [rows to show]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int rowsToShow = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 100000;

    QTemporaryDir store;
    Settings settings(std::make_unique<QSettings>(store.filePath(u"bench.ini"_s), QSettings::IniFormat));
    BenchPrompts prompts(folder);
    WindowPointer pointer;
    NativePlatform platform;
    AppContext context { settings, prompts, pointer, platform, QString(), u"Tessaline"_s };

    QElapsedTimer timer;
    {
        FileList list;
        Intake intake(context, list, [](const std::function<void()> &work) { work(); });
        timer.start();
        intake.PushButton4_Click();
        print("add_folder", timer.nsecsElapsed(), list.count());
    }
    {
        FileList list;
        Intake intake(context, list, [](const std::function<void()> &work) { work(); });
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(folder) });
        timer.start();
        intake.ListView1_OLEDragDrop(data);
        print("drop_folder", timer.nsecsElapsed(), list.count());
    }
    {
        FileList list;
        list.resize(520, 170);
        list.addColumnHeader(u" Word File(s)"_s);
        list.show();
        QApplication::processEvents();
        timer.start();
        for (int row = 1; row <= rowsToShow; ++row)
            list.append(folder + u"/folder/document%1.docx"_s.arg(row));
        list.ensureVisible(list.count());
        list.repaint();
        QApplication::processEvents();
        print("show_rows", timer.nsecsElapsed(), list.count());
    }
    return 0;
}
