// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command.h"
#include "cli/console.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // The application object must exist before RunConvertCommand, which runs on its event loop; on
    // Windows the arguments are also taken from it.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessaline-convert"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSALINE_VERSION));
    return tessaline::cli::RunConvertCommand(tessaline::cli::console::ProgramArguments(argc, argv));
}
