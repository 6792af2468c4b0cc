// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded into the installed program by test_installed_package (LD_PRELOAD), so that the test
// sees the window's list without the program carrying anything for tests: once the list holds
// the file the program was started with, prints its rows and ends the program.

#include <QAbstractItemView>
#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

void printListOnceItHoldsTheNamedFile()
{
    auto *poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll] {
        const QString named = QCoreApplication::arguments().constLast();
        for (QWidget *widget : QApplication::allWidgets()) {
            const auto *list = qobject_cast<QAbstractItemView *>(widget);
            if (list == nullptr || list->objectName() != QLatin1String("ListView1"))
                continue;
            const QAbstractItemModel &model = *list->model();
            QStringList rows;
            for (int row = 0; row < model.rowCount(); ++row)
                rows.append(model.index(row, 0).data().toString());
            if (!rows.contains(named))
                return;
            // Once: the program may still be inside a command's loop when it is told to end.
            poll->stop();
            for (const QString &row : rows)
                std::printf("listed: %s\n", qPrintable(row));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    });
    poll->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(printListOnceItHoldsTheNamedFile)
