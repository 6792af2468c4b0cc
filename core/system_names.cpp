// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/system_names.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

constexpr char16_t kFirstKeptByte = 0xDC80;
constexpr char16_t kLastKeptByte = 0xDCFF;

bool isKeptByte(QChar c)
{
    return c.unicode() >= kFirstKeptByte && c.unicode() <= kLastKeptByte;
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
}

QString escaped(uint byte)
{
    return u"\\x%1"_s.arg(byte, 2, 16, QChar(u'0'));
}

#ifndef Q_OS_WIN
// The length of the valid UTF-8 sequence at bytes[at], or 0 when there is none.
qsizetype validSequenceAt(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<uchar>(bytes.at(i)); };
    const uchar lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // No overlong forms, no surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}
#endif

} // namespace

QString DecodeSystemName(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    return QFile::decodeName(bytes);
#else
    QString name;
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (const qsizetype length = validSequenceAt(bytes, at); length > 0) {
            at += length;
            continue;
        }
        name += QString::fromUtf8(bytes.mid(runStart, at - runStart));
        name += QChar(static_cast<char16_t>(kFirstKeptByte + static_cast<uchar>(bytes.at(at)) - 0x80));
        runStart = ++at;
    }
    return name + QString::fromUtf8(bytes.mid(runStart));
#endif
}

QByteArray EncodeSystemName(const QString &name)
{
    if (!HoldsUndecodedBytes(name))
        return QFile::encodeName(name);
    QByteArray bytes;
    qsizetype runStart = 0;
    for (qsizetype at = 0; at < name.size(); ++at) {
        if (!isKeptByte(name.at(at)))
            continue;
        bytes += QStringView(name).sliced(runStart, at - runStart).toUtf8();
        bytes += static_cast<char>(name.at(at).unicode() - kFirstKeptByte + 0x80);
        runStart = at + 1;
    }
    return bytes + QStringView(name).sliced(runStart).toUtf8();
}

bool HoldsUndecodedBytes(const QString &name)
{
    return std::any_of(name.cbegin(), name.cend(), isKeptByte);
}

QString UndecodedNameReason()
{
    return u"its name is not UTF-8 text, which the converter cannot be given; rename it to convert it"_s;
}

QString WithUndecodedBytesShown(const QString &name)
{
    if (!HoldsUndecodedBytes(name))
        return name;
    QString shown;
    for (const QChar c : name)
        shown += isKeptByte(c) ? escaped(c.unicode() - kFirstKeptByte + 0x80) : QString(c);
    return shown;
}

QString PrintableName(const QString &name)
{
    const QString readable = WithUndecodedBytesShown(name);
    if (std::none_of(readable.cbegin(), readable.cend(), isControl))
        return readable;
    QString shown;
    for (const QChar c : readable)
        shown += isControl(c) ? escaped(c.unicode()) : QString(c);
    return shown;
}

} // namespace tessaline
