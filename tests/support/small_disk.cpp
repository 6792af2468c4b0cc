// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/small_disk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tessaline::test {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char *name, const QByteArray &text)
{
    QFile file { QString::fromLatin1(name) };
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Entered once; empty when this process is in a mount namespace of its own, else why not.
QString enterPrivateMounts()
{
    static const QString problem = [] {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0)
            return systemError("a mount namespace of our own (unshare)");
        if (uid != 0
            && !(writeProcFile("/proc/self/setgroups", "deny")
                && writeProcFile("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1")
                && writeProcFile("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1")))
            return QStringLiteral("cannot map this user to root in a user namespace");
        // Otherwise mounts made here would show in the namespace we came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return systemError("making the mounts private");
        return QString();
    }();
    return problem;
}

} // namespace

SmallDisk::SmallDisk(const QString &folder, const QByteArray &size, Programs programs)
    : m_folder(QFile::encodeName(folder)), m_problem(enterPrivateMounts())
{
    const unsigned long flags = programs == Programs::Refused ? MS_NOEXEC : 0;
    if (m_problem.isEmpty()
        && ::mount("tessaline-test", m_folder.constData(), "tmpfs", flags,
               ("size=" + size + ",mode=0700").constData())
            != 0)
        m_problem = systemError("mounting a tmpfs");
    if (!m_problem.isEmpty())
        m_problem = QStringLiteral("cannot mount a small disk on %1 (%2); the test needs root, or user "
                                   "namespaces that let a user mount")
                        .arg(folder, m_problem);
}

SmallDisk::~SmallDisk()
{
    if (m_problem.isEmpty())
        ::umount2(m_folder.constData(), MNT_DETACH);
}

} // namespace tessaline::test
