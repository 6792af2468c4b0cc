// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/intake.h"

#include "core/error_report.h"
#include "core/folder_picker.h"
#include "core/folder_scan.h"
#include "core/path_utils.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/step_runner.h"
#include "core/user_prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <vector>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

const QString kDialogTitle = u"Add File(s) - Hold Ctrl to select multiple files"_s;
const QString kDocxFilter = u"Docx (*.docx)|*.docx"_s;
// Shown by PushButton1_Click when the open dialog raises BufferTooSmall, that is, when the
// selected names do not fit its result.
const QString kTooManyFiles
    = u"You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button."_s;
const QString kFolderPrompt = u"Please select folder:"_s;
// The Add-folder scan lists with this pattern. A dropped folder lists with the every-file pattern
// below, so its files are added whatever their extension.
const QString kDocxPattern = u"*."_s + u"docx"_s;
const QString kEveryFilePattern = u"*.*"_s;

// The listing loop the Add-folder command and the drop share: for each folder of a
// scanned collection, its files that match the pattern, less "~" names and files whose
// attribute value is exactly 34, appended in order. Its statements run in the caller's
// procedure, so a file that fails is reported there and skipped.
class FolderListing {
public:
    FolderListing(DocumentList &list, Platform &platform, QString pattern)
        : m_list(list), m_platform(platform), m_pattern(std::move(pattern))
    {
    }

    // The scanned collection: folders ending in the native separator.
    QStringList folders;

    // Lines firstLine, firstLine + 2, ...; when done the procedure goes on at afterLine,
    // or ends with afterLine 0.
    std::vector<Step> steps(int firstLine, int afterLine)
    {
        // Step numbers go up by two. With firstLine 112 the steps are 112, 114, 116, 118, 120 and
        // 122: the folder loop is 114 and the name loop is 118.
        const int folderLoop = firstLine + 2;
        const int nameLoop = firstLine + 6;
        return {
            { firstLine, [this] { m_folderIndex = -1; } },
            { folderLoop,
                [this, afterLine] {
                    // m_folderIndex starts at -1, so the first pass reads folder 0. Past the last
                    // folder, the listing either returns to the caller's loop at afterLine or ends
                    // the procedure.
                    if (++m_folderIndex >= folders.size())
                        return afterLine != 0 ? StepOutcome::goTo(afterLine) : StepOutcome::end();
                    // Drops the trailing separator that every scanned folder carries; appendListed
                    // puts exactly one back.
                    m_folder = folders.at(m_folderIndex).chopped(1);
                    // Clears the previous folder's names first. If the listing step leaves m_names
                    // unchanged, highestIndex() is 0 and the name loop goes straight back to the
                    // folder loop instead of walking old names.
                    m_names = FileNameList();
                    return StepOutcome::next();
                } },
            { firstLine + 4,
                [this] {
                    m_names = GetFilesInFolder(m_folder, m_pattern, m_platform);
                    // Names are indexed from 1, and the pre-increment in the name loop turns 0
                    // into 1. With three names, indexes 1 to 3 are appended, and the fourth
                    // increment gives 4 > 3, which returns to the folder loop.
                    m_nameIndex = 0;
                } },
            { nameLoop,
                [this, folderLoop] {
                    return ++m_nameIndex > m_names.highestIndex() ? StepOutcome::goTo(folderLoop)
                                                                  : StepOutcome::next();
                } },
            { firstLine + 8, [this] { appendListed(m_names.at(m_nameIndex)); } },
            { firstLine + 10, [nameLoop] { return StepOutcome::goTo(nameLoop); } },
        };
    }

private:
    // One statement, so that a file whose test fails is skipped, not appended.
    void appendListed(const QString &name)
    {
        // Names beginning with "~" are never added.
        if (name.startsWith(u'~'))
            return;
        const QString path = m_folder + nativeSeparator() + name;
        // The && tests existence first, so attributes are read only for a file that can be opened.
        // Only a value exactly equal to kSkippedFileAttributes is excluded, so a file with any
        // other combination of bits is still listed.
        if (FileExistsStrict(path, m_platform) && m_platform.fileAttributes(path) != kSkippedFileAttributes)
            m_list.append(CollapseBackslashes(path));
    }

    // The steps capture this, so a FolderListing must stay where it is while its steps run. The
    // fields below carry the loop state from one step to the next.
    DocumentList &m_list;
    Platform &m_platform;
    QString m_pattern;
    qsizetype m_folderIndex = -1;
    QString m_folder;
    FileNameList m_names;
    int m_nameIndex = 0;
};

} // namespace

// Steps 108 and 110 build and expand the collection. The listing then runs from 112 with afterLine
// 0, so the procedure ends after the last folder.
void AppendDocxFilesInFolder(const QString &folder, DocumentList &list, Platform &platform,
    UserPrompts &prompts, const QString &location)
{
    // Failures are reported under the location the caller passes, so PushButton4_Click's scan
    // reports as that command.
    GuardedProcedure procedure(prompts, location);
    FolderListing listing(list, platform, kDocxPattern);
    std::vector<Step> steps = {
        { 108, [&] { listing.folders = { folder + nativeSeparator() }; } },
        { 110, [&] { GetSubDirectories2016(listing.folders, ScanDepth::AllLevels, platform, prompts); } },
    };
    // Appended after the setup steps, so falling through from 110 enters the listing at 112.
    for (Step &step : listing.steps(112, 0))
        steps.push_back(std::move(step));
    procedure.run(steps);
}

// URLs that are not local files are left out. The trailing separator is stripped so that the drop
// can add exactly one before scanning a folder.
QStringList DroppedPaths(const QMimeData &data)
{
    QStringList paths;
    if (!data.hasUrls())
        return paths;
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile())
            paths.append(WithoutTrailingSeparator(QDir::toNativeSeparators(url.toLocalFile())));
    }
    return paths;
}

Intake::Intake(AppContext &context, DocumentList &list, LongCommandRunner runLongCommand)
    : m_context(context)
    , m_list(list)
    , m_commonDialog1(context.prompts)
    , m_runLongCommand(std::move(runLongCommand))
{
}

// Step 108 ends the command on an empty file name, which is a cancelled dialog. A selection that
// splits into one part is a whole path and is appended as is; several parts are the folder
// followed by the chosen names.
void Intake::PushButton1_Click()
{
    GuardedProcedure procedure(m_context.prompts, u"in Halvorine2021/08/31.Form1.PushButton1_Click "_s);
    procedure.onError(ErrorNumber::BufferTooSmall, [this] {
        m_context.prompts.message(kTooManyFiles, QString(), MessageIcon::None, MessageButtons::Ok);
    });
    QStringList parts;
    QString folder;
    // Starts at 0 so that the pre-increment at 122 skips the folder at parts[0]. For "C:\docs",
    // "a.docx", "b.docx" it appends C:\docs\a.docx, then C:\docs\b.docx, and ends when index
    // reaches 3.
    qsizetype index = 0;
    procedure.run({
        { 100, [&] { m_commonDialog1.setFileName(QString()); } },
        { 102, [&] { m_commonDialog1.setDialogTitle(kDialogTitle); } },
        { 104, [&] { m_commonDialog1.setFilter(kDocxFilter); } },
        { 106, [&] { m_commonDialog1.ShowOpen(); } },
        { 108,
            [&] {
                return m_commonDialog1.fileName().isEmpty() ? StepOutcome::next() : StepOutcome::goTo(112);
            } },
        { 110, [&] { return StepOutcome::end(); } },
        { 112, [&] { parts = m_commonDialog1.fileName().split(QChar(0)); } },
        { 114, [&] { return parts.size() == 1 ? StepOutcome::next() : StepOutcome::goTo(120); } },
        { 116, [&] { m_list.append(parts.first()); } },
        { 118, [&] { return StepOutcome::end(); } },
        { 120,
            [&] {
                // When the folder is a root such as "C:\", joining adds a second separator, and
                // CollapseBackslashes at 124 turns "C:\\a.docx" back into "C:\a.docx".
                folder = parts.first();
                index = 0;
            } },
        { 122, [&] { return ++index < parts.size() ? StepOutcome::next() : StepOutcome::end(); } },
        { 124, [&] { m_list.append(CollapseBackslashes(folder + nativeSeparator() + parts.at(index))); } },
        { 126, [&] { return StepOutcome::goTo(122); } },
    });
}

void Intake::PushButton4_Click()
{
    m_runLongCommand([this] {
        // Shared with AppendDocxFilesInFolder, so failures inside the scan are reported as this
        // command's.
        const QString location = u"in Halvorine2021/08/31.Form1.PushButton4_Click "_s;
        GuardedProcedure procedure(m_context.prompts, location);
        QString lastFolder;
        QString chosen;
        std::vector<Step> steps = {
            { 100, [&] { lastFolder = m_context.settings.GetSetting(SettingKey::LastFolder, QString()); } },
            { 102, [&] { chosen = BrowseForFolder(m_context.prompts, kFolderPrompt, lastFolder); } },
            { 104, [&] { return chosen.isEmpty() ? StepOutcome::next() : StepOutcome::goTo(106); } },
            { 104, [&] { return StepOutcome::end(); } },
            { 106, [&] { lastFolder = chosen; } },
            { 333, [&] { m_context.settings.SaveSetting(SettingKey::LastFolder, lastFolder); } },
            { 334, [&] { m_context.pointer.set(PointerCode::Busy); } },
            // The scan's lines 108 to 138 report under this command's location.
            { 108,
                [&] {
                    // The pointer stays busy from step 334 until step 140 sets it back.
                    AppendDocxFilesInFolder(chosen, m_list, m_context.platform, m_context.prompts, location);
                } },
            { 140, [&] { m_context.pointer.set(PointerCode::Default); } },
        };
        procedure.run(steps);
    });
}

void Intake::ListView1_OLEDragOver(
    const QMimeData &data, Qt::DropActions allowed, Qt::DropAction &effect) const
{
    // Copy is offered only when the data names at least one local path and the source allows
    // copying.
    if (DroppedPaths(data).isEmpty() || !allowed.testFlag(Qt::CopyAction))
        effect = Qt::IgnoreAction;
    else
        effect = Qt::CopyAction;
}

void Intake::ListView1_OLEDragDrop(const QMimeData &data)
{
    // The drop has no report of its own in the classic program; ours has the same form
    // so that nothing unexpected can end the program.
    GuardedProcedure procedure(m_context.prompts, u"in Halvorine2021/08/31.Form1.ListView1_OLEDragDrop "_s);
    Platform &platform = m_context.platform;
    const QStringList paths = DroppedPaths(data);
    FolderListing listing(m_list, platform, kEveryFilePattern);
    // Pre-incremented at step 100, so the first pass reads path 0.
    qsizetype index = -1;
    std::vector<Step> steps = {
        { 100, [&] { return ++index < paths.size() ? StepOutcome::next() : StepOutcome::end(); } },
        { 102,
            [&] {
                const QString &path = paths.at(index);
                int attributes = 0;
                try {
                    // A path that can no longer be read is skipped rather than reported.
                    attributes = platform.fileAttributes(path);
                } catch (const AppError &) {
                    // Gone between the drag and the drop: nothing to add.
                    return StepOutcome::goTo(100);
                }
                if (attributes & FileAttribute::Directory)
                    return StepOutcome::next();
                // A dropped file is appended unchanged, without the "~" and attribute tests that a
                // dropped folder's files go through.
                m_list.append(path);
                return StepOutcome::goTo(100);
            } },
        { 104, [&] { listing.folders = { paths.at(index) + nativeSeparator() }; } },
        { 106,
            [&] {
                GetSubDirectories2016(listing.folders, ScanDepth::AllLevels, platform, m_context.prompts);
            } },
    };
    // With afterLine 100, the scan of each dropped folder returns to the next dropped path. Step
    // 108 resets the folder index for each new collection.
    for (Step &step : listing.steps(108, 100))
        steps.push_back(std::move(step));
    procedure.run(steps);
}

void Intake::dropAsLongCommand(const QMimeData &data)
{
    // The work refers to data, so data has to stay alive until the runner has run it.
    m_runLongCommand([this, &data] { ListView1_OLEDragDrop(data); });
}

void Intake::openWith(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    QMimeData data;
    data.setUrls(urls);
    dropAsLongCommand(data);
}

} // namespace tessaline
