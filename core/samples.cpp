// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/samples.h"

#include "core/document_list.h"
#include "core/error_report.h"
#include "core/folder_scan.h"
#include "core/path_utils.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/step_runner.h"
#include "core/user_prompts.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QStringEncoder>

#include <optional>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

const QString kSampleSeparator = u"|"_s;

QString samplesFolder(const AppContext &context)
{
    return context.programFolder + nativeSeparator() + kSamplesFolder;
}

// Non-ASCII bytes that decode as UTF-8; a plain text in this form could not be told
// from UTF-8 bytes when unscrambled, so such a text is taken as UTF-8 as well.
std::optional<QString> asUtf8Text(const QByteArray &bytes)
{
    bool ascii = true;
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) > 0x7f)
            ascii = false;
    }
    if (ascii)
        return std::nullopt;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QByteArray plainCodes(const QString &text)
{
    const std::optional<QByteArray> codes = toSingleByteCodePage(text);
    if (codes && !asUtf8Text(*codes))
        return *codes;
    QStringEncoder encoder(QStringConverter::Utf8);
    return encoder(text);
}

QString plainText(const QByteArray &codes)
{
    if (std::optional<QString> text = asUtf8Text(codes))
        return *text;
    return fromSingleByteCodePage(codes);
}

// The walk both routines share: one yield per code, the key repeating, each code
// shifted by `direction` times the key code and wrapped into 1..255.
QByteArray shiftCodes(const QByteArray &codes, const QByteArray &key, int direction)
{
    if (codes.size() > kScrambleLimit)
        throw AppError::fromNumber(ErrorNumber::Overflow);
    if (key.isEmpty())
        throw AppError::fromNumber(ErrorNumber::InvalidProcedureCall);
    QByteArray out;
    out.reserve(codes.size());
    qsizetype keyPosition = 0;
    for (const char code : codes) {
        QCoreApplication::processEvents();
        const int a = static_cast<unsigned char>(code);
        const int b = static_cast<unsigned char>(key.at(keyPosition));
        keyPosition = (keyPosition + 1) % key.size();
        int v = a + direction * b;
        if (v > 255)
            v -= 255;
        else if (v < 1)
            v += 255;
        out.append(static_cast<char>(v));
    }
    return out;
}

QByteArray keyCodes(const QString &key)
{
    return toSingleByteCodePage(key).value_or(key.toUtf8());
}

} // namespace

QString ScrambleText(const QString &text, const QString &key)
{
    return fromSingleByteCodePage(shiftCodes(plainCodes(text), keyCodes(key), +1));
}

QString UnscrambleText(const QString &text, const QString &key)
{
    // A stored form holds codes 1..255 only; anything else was put there by hand and
    // reads as the code page's replacement, as the code page would show it.
    const QByteArray codes = toSingleByteCodePage(text).value_or(text.toLatin1());
    return plainText(shiftCodes(codes, keyCodes(key), -1));
}

void RecordSampleFiles(AppContext &context)
{
    const QString folder = samplesFolder(context);
    const FileNameList names = GetFilesInFolder(folder, u"*.*"_s, context.platform);
    QStringList paths;
    for (int index = 1; index <= names.highestIndex(); ++index)
        paths.append(folder + nativeSeparator() + names.at(index));
    const QString recorded = paths.join(kSampleSeparator);
    context.settings.SaveSetting(SettingKey::Snapshot, ScrambleText(recorded, kScrambleKey));
}

void LoadSampleFiles(AppContext &context, DocumentList &list)
{
    const QString recorded = context.settings.GetSetting(SettingKey::Snapshot, booleanText(false));
    // An empty record splits into one empty piece, which names nothing.
    const QString plain = UnscrambleText(recorded, kScrambleKey);
    for (const QString &piece : plain.split(kSampleSeparator)) {
        if (PathExists(piece) && !IsInList(list, piece))
            list.append(piece);
    }
    const MessageAnswer answer = context.prompts.message(
        u"Would you like this software to open the folder where these sample files are stored (so that you "
        "can view them before working with them)?"_s,
        QString(), MessageIcon::None, MessageButtons::YesNo);
    // The folder goes to the desktop as a path, never as a command line.
    if (answer == MessageAnswer::Yes)
        context.prompts.openExternally(samplesFolder(context) + nativeSeparator());
}

void PushButton5_Click(AppContext &context, DocumentList &list)
{
    GuardedProcedure procedure(context.prompts, u"in Halvorine2021/08/31.Form1.PushButton5_Click "_s);
    procedure.run({
        { 100, [&] { LoadSampleFiles(context, list); } },
    });
}

} // namespace tessaline
