// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QProcess;

namespace tessaline {

class Platform;
class RunFolder;

// Starts the user's warm worker while the list is still being filled, so a run's first
// document does not wait for LibreOffice to start. The converter is put in place in a run
// folder of its own and asked to warm up; the folder goes once it has. Nothing the user sees:
// a warm-up that fails leaves the run to start the worker, as it always could, and a worker
// that no run uses idles out.
class WorkerPrestart {
public:
    using PayloadSource = std::function<QByteArray(int id)>;

    explicit WorkerPrestart(Platform &platform, PayloadSource payloads = {});
    ~WorkerPrestart();
    WorkerPrestart(const WorkerPrestart &) = delete;
    WorkerPrestart &operator=(const WorkerPrestart &) = delete;

    // Starts a warm-up unless one is under way.
    void start();
    bool running() const;

private:
    void finished();

    Platform &m_platform;
    PayloadSource m_payloads;
    std::unique_ptr<RunFolder> m_folder;
    std::unique_ptr<QProcess> m_process;
};

} // namespace tessaline
