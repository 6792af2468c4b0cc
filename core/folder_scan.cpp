// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/folder_scan.h"

#include "core/error_report.h"
#include "core/path_utils.h"
#include "core/platform.h"
#include "core/step_runner.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

constexpr int kInitialSlots = 100;
constexpr int kSlotGrowth = 50;

// Keeps the window painting and taking clicks while a long scan runs.
void yieldToEventLoop()
{
    QCoreApplication::processEvents();
}

bool isSkippedFolder(Platform &platform, const QString &folder)
{
    if (platform.isRootFolder(folder))
        return false;
    const int attributes = platform.fileAttributes(folder);
    return attributes == kSkippedFolderAttributes || attributes == kSkippedLinkFolderAttributes;
}

bool isFollowedName(const QString &name)
{
    return name.size() < kScanLengthLimit && !HasUnsafeChars(name) && !name.contains(u'?') && name != u"."_s
        && name != u".."_s;
}

// True the first time a folder is met in this scan; a link back into the tree would
// otherwise list the same files again and again until the length limit stopped it.
bool firstVisit(QSet<QString> &seen, const QString &identity)
{
    if (identity.isEmpty())
        return true;
    const qsizetype before = seen.size();
    seen.insert(identity);
    return seen.size() != before;
}

// Opens one folder of a pass and collects its followed subfolders. Raises what the
// platform raises; the caller settles it.
void expandFolder(const QString &folder, QStringList &nextLevel, QSet<QString> &seen, Platform &platform)
{
    yieldToEventLoop();
    if (isSkippedFolder(platform, folder))
        return;
    const QChar separator = nativeSeparator();
    for (const QString &name : platform.subFolderNames(folder)) {
        yieldToEventLoop();
        if (!isFollowedName(name))
            continue;
        QString subFolder = folder + name + separator;
        if (firstVisit(seen, platform.folderIdentity(subFolder)))
            nextLevel.append(std::move(subFolder));
    }
}

} // namespace

FileNameList::FileNameList() : m_slots(1), m_lowest(0) { }

FileNameList::FileNameList(QStringList names) : m_slots(std::move(names)), m_lowest(1) { }

FileNameList GetFilesInFolder(const QString &folder, const QString &pattern, Platform &platform)
{
    const QString base = folder.endsWith(nativeSeparator()) ? folder : folder + nativeSeparator();
    QStringList slotNames(kInitialSlots);
    qsizetype count = 0;
    for (const QString &name : platform.matchingFileNames(base, pattern)) {
        if (!FileExistsStrict(base + name, platform))
            continue;
        ++count;
        if (count > slotNames.size())
            slotNames.resize(slotNames.size() + kSlotGrowth);
        slotNames[count - 1] = name;
    }
    if (count == 0)
        return FileNameList();
    slotNames.resize(count);
    return FileNameList(std::move(slotNames));
}

namespace {

// GetSubDirectories2016 as numbered steps: the expand pass (102 to 110) opens every
// folder of one level and collects the next level, level after level; the append pass
// (112 to 122) then adds every level found to the collection in order. The levels are
// walked in one loop rather than by recursion: the collection comes out the same (the
// given folders, then every level in order), but each folder is examined once instead of
// once per level above it.
class SubDirectoryScan {
public:
    SubDirectoryScan(QStringList &folders, ScanDepth depth, Platform &platform, UserPrompts &prompts)
        : m_folders(folders)
        , m_depth(depth)
        , m_platform(platform)
        , m_guard(prompts, u"in Dunmarsh2021/08/31.AddFolder.GetSubDirectories2016 "_s)
    {
    }

    void run()
    {
        m_guard.run({
            memberStep(100, this, &SubDirectoryScan::markGivenFoldersSeen),
            memberStep(102, this, &SubDirectoryScan::startExpandPass),
            memberStep(104, this, &SubDirectoryScan::nextFolderToExpand),
            memberStep(106, this, &SubDirectoryScan::expandOneFolder),
            memberStep(108, this, &SubDirectoryScan::continueExpandPass),
            memberStep(110, this, &SubDirectoryScan::keepNextLevel),
            memberStep(112, this, &SubDirectoryScan::startAppendPass),
            memberStep(114, this, &SubDirectoryScan::nextFolderToAppend),
            memberStep(116, this, &SubDirectoryScan::checkFolderStillThere),
            memberStep(118, this, &SubDirectoryScan::checkFolderNotSkipped),
            memberStep(120, this, &SubDirectoryScan::appendFolder),
            memberStep(122, this, &SubDirectoryScan::continueAppendPass),
        });
    }

private:
    // The folders of the expand pass: the given collection first, then each level found.
    QStringList &pass() { return m_passLevel == 0 ? m_folders : m_levels[m_passLevel - 1]; }

    void markGivenFoldersSeen()
    {
        for (const QString &folder : m_folders)
            firstVisit(m_seen, m_platform.folderIdentity(folder));
    }

    void startExpandPass()
    {
        m_nextLevel.clear();
        m_index = -1;
    }

    StepOutcome nextFolderToExpand()
    {
        return ++m_index < pass().size() ? StepOutcome::next() : StepOutcome::goTo(110);
    }

    // A folder that is gone or may not be listed leaves the collection without a message;
    // one that fails otherwise keeps its place, and its files are still listed.
    void expandOneFolder()
    {
        const QString folder = pass().at(m_index);
        if (!FolderExists(folder) || folder.size() >= kScanLengthLimit)
            return;
        try {
            expandFolder(folder, m_nextLevel, m_seen, m_platform);
        } catch (const AppError &error) {
            const int number = error.number();
            if (number != ErrorNumber::PermissionDenied && number != ErrorNumber::PathNotFound)
                return;
            const qsizetype at = pass().indexOf(folder);
            if (at < 0)
                return;
            pass().removeAt(at);
            if (at <= m_index)
                --m_index;
        } catch (...) {
        }
    }

    StepOutcome continueExpandPass() { return StepOutcome::goTo(104); }

    StepOutcome keepNextLevel()
    {
        if (m_nextLevel.isEmpty())
            return StepOutcome::next();
        m_levels.push_back(std::move(m_nextLevel));
        if (m_depth == ScanDepth::DirectSubfolders)
            return StepOutcome::next();
        m_passLevel = m_levels.size();
        return StepOutcome::goTo(102);
    }

    void startAppendPass()
    {
        m_appendLevel = 0;
        m_index = -1;
    }

    StepOutcome nextFolderToAppend()
    {
        ++m_index;
        while (m_appendLevel < m_levels.size() && m_index >= m_levels[m_appendLevel].size()) {
            ++m_appendLevel;
            m_index = 0;
        }
        return m_appendLevel < m_levels.size() ? StepOutcome::next() : StepOutcome::end();
    }

    const QString &folderToAppend() const { return m_levels[m_appendLevel].at(m_index); }

    StepOutcome checkFolderStillThere()
    {
        if (!FolderExists(folderToAppend()))
            return StepOutcome::goTo(122);
        yieldToEventLoop();
        return StepOutcome::next();
    }

    StepOutcome checkFolderNotSkipped()
    {
        return isSkippedFolder(m_platform, folderToAppend()) ? StepOutcome::goTo(122) : StepOutcome::next();
    }

    void appendFolder() { m_folders.append(folderToAppend()); }
    StepOutcome continueAppendPass() { return StepOutcome::goTo(114); }

    QStringList &m_folders;
    const ScanDepth m_depth;
    Platform &m_platform;
    GuardedProcedure m_guard;
    std::vector<QStringList> m_levels;
    std::size_t m_passLevel = 0; // 0: the given collection; n: m_levels[n - 1]
    QSet<QString> m_seen;
    QStringList m_nextLevel;
    qsizetype m_index = 0;
    std::size_t m_appendLevel = 0;
};

} // namespace

void GetSubDirectories2016(QStringList &folders, ScanDepth depth, Platform &platform, UserPrompts &prompts)
{
    SubDirectoryScan(folders, depth, platform, prompts).run();
}

bool FileExistsStrict(const QString &path, Platform &platform)
{
    try {
        return platform.opensAsExistingFile(path);
    } catch (...) {
        return false;
    }
}

bool HasUnsafeChars(const QString &name)
{
    const QList<uint> codes = name.toUcs4();
    return std::any_of(codes.begin(), codes.end(),
        [](uint code) { return code < 32 || (code >= 127 && code <= 159) || code == u'?'; });
}

} // namespace tessaline
