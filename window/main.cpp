// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/main_window.h"

#include "core/startup.h"

#include "core/platform.h"
#include "core/settings.h"
#include "core/worker_prestart.h"
#include "window/qt_user_prompts.h"

#include <QApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before Qt looks for a display, so that it works wherever the program is installed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tessaline %s\n", TESSALINE_VERSION);
        return 0;
    }
    QApplication application(argc, argv);
    const auto settings = tessaline::Settings::openUserStore();
    tessaline::QtUserPrompts prompts(nullptr, tessaline::kProductName);
    tessaline::NativePlatform platform;
    tessaline::WorkerPrestart prestart(platform);

    // Seeded from the time of day, as the one-in-a-hundred visit always was.
    QRandomGenerator random(static_cast<quint32>(QTime::currentTime().msecsSinceStartOfDay()));
    tessaline::MainWindow window({
        *settings,
        prompts,
        platform,
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath()),
        [&random] { return random.generateDouble(); },
        [] { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); },
        {},
        [&prestart] { prestart.start(); },
    });
    prompts.setOwner(&window);
    window.Form_Load();
    prompts.setApplicationTitle(window.context().applicationTitle);
    window.show();
    // "Open With" from a file manager names documents and folders; they come in as a drop
    // would, once the window is up.
    const QStringList named = QCoreApplication::arguments().mid(1);
    if (!named.isEmpty())
        QTimer::singleShot(0, &window, [&window, named] { window.openWith(named); });
    return QApplication::exec();
}
