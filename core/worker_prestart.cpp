// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/worker_prestart.h"

#include "core/error_report.h"
#include "core/payload.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace tessaline {

WorkerPrestart::WorkerPrestart(Platform &platform, PayloadSource payloads)
    : m_platform(platform), m_payloads(payloads ? std::move(payloads) : PayloadSource(LoadPayload))
{
}

WorkerPrestart::~WorkerPrestart()
{
    // The worker, once started, lives on by itself; only the warm-up is ended.
    if (m_process) {
        m_process->disconnect();
        m_process->kill();
        m_process->waitForFinished();
    }
}

bool WorkerPrestart::running() const
{
    return m_process != nullptr;
}

void WorkerPrestart::start()
{
    if (running())
        return;
    QString converter;
    try {
        m_folder = std::make_unique<RunFolder>(m_platform);
        converter = DeployConverter(m_folder->path(), m_payloads);
    } catch (const AppError &) {
        m_folder.reset();
        return;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(converter);
    m_process->setArguments({ u"--warm-up"_s });
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(m_process.get(), &QProcess::finished, m_process.get(), [this] { finished(); });
    QObject::connect(
        m_process.get(), &QProcess::errorOccurred, m_process.get(), [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finished();
        });
    m_process->start();
}

void WorkerPrestart::finished()
{
    m_process.release()->deleteLater();
    m_folder.reset();
}

} // namespace tessaline
