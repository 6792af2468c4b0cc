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

bool isFollowedName(const QString &name, Platform &platform)
{
    return name.size() < kScanLengthLimit && !HasUnsafeChars(name, platform) && !name.contains(u'?')
        && name != u"."_s && name != u".."_s;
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
        if (!isFollowedName(name, platform))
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

void GetSubDirectories2016(QStringList &folders, bool recurse, Platform &platform, UserPrompts &prompts)
{
    // The levels are walked in one loop rather than by recursion: the collection comes
    // out the same (the given folders, then every level in order), but each folder is
    // examined once instead of once per level above it.
    GuardedProcedure procedure(prompts, u"in Dunmarsh2021/08/31.AddFolder.GetSubDirectories2016 "_s);
    std::vector<QStringList> levels;
    std::size_t passLevel = 0; // 0: the given collection; n: levels[n - 1]
    const auto pass = [&]() -> QStringList & { return passLevel == 0 ? folders : levels[passLevel - 1]; };
    QSet<QString> seen;
    QStringList nextLevel;
    qsizetype index = 0;
    std::size_t appendLevel = 0;

    procedure.run({
        { 100,
            [&] {
                for (const QString &folder : folders)
                    firstVisit(seen, platform.folderIdentity(folder));
            } },
        { 102,
            [&] {
                nextLevel.clear();
                index = -1;
            } },
        { 104, [&] { return ++index < pass().size() ? StepOutcome::next() : StepOutcome::goTo(110); } },
        { 106,
            [&] {
                const QString folder = pass().at(index);
                if (!FolderExists(folder) || folder.size() >= kScanLengthLimit)
                    return;
                try {
                    expandFolder(folder, nextLevel, seen, platform);
                } catch (const AppError &error) {
                    const int number = error.number();
                    if (number != ErrorNumber::PermissionDenied && number != ErrorNumber::PathNotFound)
                        return;
                    const qsizetype at = pass().indexOf(folder);
                    if (at < 0)
                        return;
                    pass().removeAt(at);
                    if (at <= index)
                        --index;
                } catch (...) {
                    // A folder that fails otherwise keeps its place; its files are still listed.
                }
            } },
        { 108, [&] { return StepOutcome::goTo(104); } },
        { 110,
            [&] {
                if (nextLevel.isEmpty())
                    return StepOutcome::next();
                levels.push_back(std::move(nextLevel));
                if (!recurse)
                    return StepOutcome::next();
                passLevel = levels.size();
                return StepOutcome::goTo(102);
            } },
        { 112,
            [&] {
                appendLevel = 0;
                index = -1;
            } },
        { 114,
            [&] {
                ++index;
                while (appendLevel < levels.size() && index >= levels[appendLevel].size()) {
                    ++appendLevel;
                    index = 0;
                }
                return appendLevel < levels.size() ? StepOutcome::next() : StepOutcome::end();
            } },
        { 116,
            [&] {
                if (!FolderExists(levels[appendLevel].at(index)))
                    return StepOutcome::goTo(122);
                yieldToEventLoop();
                return StepOutcome::next();
            } },
        { 118,
            [&] {
                return isSkippedFolder(platform, levels[appendLevel].at(index)) ? StepOutcome::goTo(122)
                                                                                : StepOutcome::next();
            } },
        { 120, [&] { folders.append(levels[appendLevel].at(index)); } },
        { 122, [&] { return StepOutcome::goTo(114); } },
    });
}

bool FileExistsStrict(const QString &path, Platform &platform)
{
    try {
        return platform.opensAsExistingFile(path);
    } catch (...) {
        return false;
    }
}

bool HasUnsafeChars(const QString &name, Platform &platform)
{
    const QList<int> codes = platform.nameCharacterCodes(name);
    return std::any_of(codes.begin(), codes.end(),
        [](int code) { return code < 32 || (code >= 127 && code <= 159) || code == u'?'; });
}

} // namespace tessaline
