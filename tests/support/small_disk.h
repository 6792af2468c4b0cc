// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace tessaline::test {

// A small tmpfs mounted on a folder for as long as it lives. This test process, and everything
// it starts from then on, moves into a mount namespace of its own first (as root in it: a user
// who is not root is mapped to root there), so nobody else sees the mount and none outlives the
// test.
class SmallDisk {
public:
    // Whether programs may be started from files on it: hardened machines mount their
    // temporary folder noexec.
    enum class Programs { Run, Refused };

    SmallDisk(const QString &folder, const QByteArray &size, Programs programs = Programs::Run);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    // Empty when mounted, otherwise why it could not be.
    QString problem() const { return m_problem; }

private:
    QByteArray m_folder;
    QString m_problem;
};

} // namespace tessaline::test
