// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/os.h"

#include "os/posix_system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <utility>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#if defined(__APPLE__)
#include <CoreText/CoreText.h>
#else
#include <fontconfig/fontconfig.h>
#endif

extern char **environ;

namespace quenlet::os {

namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

} // namespace

ProcessId currentProcess()
{
    return static_cast<ProcessId>(getpid());
}

bool processAlive(ProcessId pid)
{
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    // A zombie holds its number but nothing else.
    return !sys::isZombie(static_cast<pid_t>(pid));
}

std::uint64_t processStartTime(ProcessId pid)
{
    return sys::startTime(static_cast<pid_t>(pid));
}

std::string hostIdentity()
{
    static const std::string identity = sys::hostIdentity();
    return identity;
}

std::vector<std::string> arguments(int argc, char **argv)
{
    return { argv, argv + argc };
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

void setEnvironment(const char *name, const std::string &value, bool replace)
{
    setenv(name, value.c_str(), replace ? 1 : 0);
}

std::vector<std::string> temporaryFolderSettings(const std::string &dir)
{
    return { "TMPDIR=" + dir };
}

void setTemporaryFolder(const std::string &dir)
{
    setenv("TMPDIR", dir.c_str(), 1);
}

std::string userCacheDir()
{
    const std::string xdg = environment("XDG_CACHE_HOME");
    if (!xdg.empty() && xdg.front() == '/')
        return xdg;
    if (const std::string home = environment("HOME"); !home.empty())
        return home + "/.cache";
    return {};
}

std::string makePrivateDir(const std::string &parent, const std::string &prefix, std::error_code &error)
{
    const std::string host = hostIdentity();
    std::string pattern = parent + "/" + prefix + std::to_string(currentProcess()) + "."
        + std::to_string(processStartTime(currentProcess())) + (host.empty() ? "" : "." + host) + "-XXXXXX";
    // mkdtemp creates it with mode 0700.
    if (!mkdtemp(pattern.data())) {
        error.assign(errno, std::generic_category());
        return {};
    }
    error.clear();
    return pattern;
}

bool ownedByCurrentUser(const std::string &path)
{
    struct stat info { };
    return lstat(path.c_str(), &info) == 0 && info.st_uid == geteuid();
}

bool isPrivateDir(const std::string &path)
{
    return privateDirProblem(path).empty();
}

std::string privateDirProblem(const std::string &path)
{
    struct stat info { };
    if (lstat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (S_ISLNK(info.st_mode))
        return "it is a link";
    if (!S_ISDIR(info.st_mode))
        return "it is not a folder";
    if (info.st_uid != geteuid())
        return "it belongs to another user";
    if ((info.st_mode & 077) != 0) {
        char mode[64];
        std::snprintf(mode, sizeof(mode), "others may enter it (mode %03o)", info.st_mode & 0777);
        return mode;
    }
    return {};
}

void sweepStaleOfficePipes()
{
    // The office names them OSL_PIPE_<uid>_SingleOfficeIPC_<hash> and always puts them in /tmp.
    const std::string prefix = "OSL_PIPE_" + std::to_string(geteuid()) + "_SingleOfficeIPC_";
    DIR *tmp = opendir("/tmp");
    if (!tmp)
        return;
    while (const dirent *entry = readdir(tmp)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        const std::string path = std::string("/tmp/") + entry->d_name;
        struct stat info { };
        if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != geteuid())
            continue;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path))
            continue;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Never waits: a busy office with a full queue answers "try again" and is left alone.
        const int probe = sys::cloexecSocket(SOCK_STREAM);
        if (probe < 0)
            break;
        fcntl(probe, F_SETFL, O_NONBLOCK);
        // Refused means nobody listens: the office that made it is gone.
        if (connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
            && errno == ECONNREFUSED)
            ::unlink(path.c_str());
        close(probe);
    }
    closedir(tmp);
}

void removeFile(const char *path)
{
    ::unlink(path);
}

bool writeNewFile(const std::string &path, const std::string &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    return close(fd) == 0 && written == bytes.size();
}

FileLock FileLock::tryExclusive(const std::string &path)
{
    FileLock lock;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return lock;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return lock;
    }
    lock.m_handle = fd;
    return lock;
}

void FileLock::release()
{
    if (m_handle != kNone)
        close(static_cast<int>(m_handle));
    m_handle = kNone;
}

ProcessId spawn(const std::vector<std::string> &args, const std::vector<std::string> &settings)
{
    if (args.empty())
        return 0;
    std::vector<char *> argv;
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // Made before fork: the child may not allocate.
    std::vector<char *> env;
    for (const std::string &setting : settings)
        env.push_back(const_cast<char *>(setting.c_str()));
    for (char **entry = environ; *entry; ++entry) {
        const bool replaced
            = std::any_of(settings.begin(), settings.end(), [entry](const std::string &setting) {
                  const std::size_t name = setting.find('=') + 1;
                  return std::strncmp(*entry, setting.c_str(), name) == 0;
              });
        if (!replaced)
            env.push_back(*entry);
    }
    env.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return 0;
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent has threads.
#if defined(__linux__)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    return static_cast<ProcessId>(pid);
}

int waitFor(ProcessId pid)
{
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Helpers are found by parent rather than by process group: the converter shares its group
// with the program that started it.
void killDescendants()
{
    for (int round = 0; round < 2; ++round) {
        const std::vector<std::pair<pid_t, pid_t>> parentOf = sys::processesWithParents();
        std::vector<pid_t> doomed { getpid() };
        for (std::size_t i = 0; i < doomed.size(); ++i) {
            for (const auto &[pid, ppid] : parentOf) {
                if (ppid == doomed[i])
                    doomed.push_back(pid);
            }
        }
        if (doomed.size() == 1)
            return;
        for (std::size_t i = 1; i < doomed.size(); ++i)
            ::kill(doomed[i], SIGKILL);
    }
}

void endProcessesMarkedWith(const std::vector<std::string> &dirs)
{
    // Again until none is found: one may have started another before it was killed.
    std::vector<std::string> settings;
    for (const std::string &dir : dirs) {
        const std::vector<std::string> ofDir = temporaryFolderSettings(dir);
        settings.insert(settings.end(), ofDir.begin(), ofDir.end());
    }
    for (int round = 0; round < 5 && !settings.empty(); ++round) {
        const std::vector<pid_t> marked = sys::processesStartedWith(settings);
        if (marked.empty())
            return;
        for (const pid_t pid : marked)
            ::kill(pid, SIGKILL);
    }
}

void containProcess()
{
    const rlimit noCore { 0, 0 };
    setrlimit(RLIMIT_CORE, &noCore);
}

void holdStopSignals()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int waitForStopSignal(std::chrono::steady_clock::time_point deadline)
{
    return sys::waitForSignal(stopSignals(), deadline);
}

void onCrash(void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        sigaction(signal, &action, nullptr);
}

int silenceStandardStreams()
{
    int own = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (own < 0)
        own = 2;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    return own;
}

void writeAll(int handle, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(handle, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// A bare fork (sys::bareFork): fork's handlers take the allocator's locks, which a thread
// that crashed inside malloc still holds, and the process would hang instead of ending. The
// cleaner runs rm, a fresh program that does not depend on the state of our heap.
void removeAfterExit(const char *const *paths, int count)
{
    constexpr int kMaxPaths = 16;
    if (count > kMaxPaths)
        count = kMaxPaths;
    char *argv[kMaxPaths + 4];
    int n = 0;
    argv[n++] = const_cast<char *>("rm");
    argv[n++] = const_cast<char *>("-rf");
    argv[n++] = const_cast<char *>("--");
    // A converter served by a warm worker has usually removed everything already: no cleaner
    // process then, which would otherwise cost each document a process start.
    struct stat info;
    for (int i = 0; i < count; ++i) {
        if (lstat(paths[i], &info) == 0)
            argv[n++] = const_cast<char *>(paths[i]);
    }
    if (n == 3)
        return;
    argv[n] = nullptr;

    const pid_t parent = getpid();
    const long cleaner = sys::bareFork();
    if (cleaner != 0)
        return;
    // Holding none of our files: the profile lock and the caller's pipes go with the parent.
    for (int fd = 0; fd < 1024; ++fd)
        close(fd);
    const int null = open("/dev/null", O_RDWR);
    if (null == 0) {
        dup2(0, 1);
        dup2(0, 2);
    }
    const timespec tick { 0, 2000000 };
    for (int waited = 0; waited < 15000 && getppid() == parent; ++waited)
        nanosleep(&tick, nullptr);
    execv("/bin/rm", argv);
    _exit(0);
}

void *openLibrary(const std::string &path, const std::string & /*dependencyDir*/, std::string &error)
{
    void *handle = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        const char *reason = dlerror();
        error = reason ? reason : "unknown reason";
    }
    return handle;
}

void *librarySymbol(void *library, const char *name)
{
    return dlsym(library, name);
}

OfficeLayout officeLayout()
{
    OfficeLayout layout;
#if defined(__APPLE__)
    layout.libraries = { "libsofficeapp.dylib", "libmergedlo.dylib" };
    layout.programDirs = { "/Applications/LibreOffice.app/Contents/Frameworks" };
    layout.installHint = "install LibreOffice into /Applications";
#else
    layout.libraries = { "libsofficeapp.so", "libmergedlo.so" };
    layout.programDirs = { "/usr/lib/libreoffice/program", "/usr/lib64/libreoffice/program" };
    glob_t found {};
    if (glob("/opt/libreoffice*/program", GLOB_ONLYDIR, nullptr, &found) == 0) {
        // Newest version last in glob order; prefer it.
        for (std::size_t i = found.gl_pathc; i > 0; --i)
            layout.programDirs.emplace_back(found.gl_pathv[i - 1]);
    }
    globfree(&found);
    layout.installHint = "install it with \"apt install libreoffice-writer\"";
#endif
    // The real program, not the soffice start script: a script's children outlive a kill of
    // the script, the program itself dies with us.
    layout.program = "soffice.bin";
    return layout;
}

#if defined(__APPLE__)
std::vector<std::string> installedFontFamilies(const std::vector<std::string> &families)
{
    std::vector<std::string> installed;
    const void *keys[] = { kCTFontFamilyNameAttribute };
    // The family name is mandatory in the match: a descriptor for a missing family would
    // otherwise match the nearest installed one.
    CFSetRef mandatory = CFSetCreate(kCFAllocatorDefault, keys, 1, &kCFTypeSetCallBacks);
    for (const std::string &family : families) {
        CFStringRef name
            = CFStringCreateWithCString(kCFAllocatorDefault, family.c_str(), kCFStringEncodingUTF8);
        if (!name)
            continue;
        const void *values[] = { name };
        CFDictionaryRef attributes = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
            &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CTFontDescriptorRef descriptor
            = attributes ? CTFontDescriptorCreateWithAttributes(attributes) : nullptr;
        CFArrayRef matches = descriptor && mandatory
            ? CTFontDescriptorCreateMatchingFontDescriptors(descriptor, mandatory)
            : nullptr;
        if (matches && CFArrayGetCount(matches) > 0)
            installed.push_back(family);
        for (CFTypeRef object : { static_cast<CFTypeRef>(matches), static_cast<CFTypeRef>(descriptor),
                 static_cast<CFTypeRef>(attributes), static_cast<CFTypeRef>(name) }) {
            if (object)
                CFRelease(object);
        }
    }
    if (mandatory)
        CFRelease(mandatory);
    return installed;
}

// Core Text maps no family to another: a font is installed or left to LibreOffice's own fallback.
std::vector<std::string> aliasedFontFamilies(const std::vector<std::string> &)
{
    return {};
}
#else
namespace {

// How fontconfig compares family names: blanks and ASCII case do not count.
std::string familyKey(const char *name)
{
    std::string key;
    for (; *name; ++name) {
        if (*name != ' ')
            key += (*name >= 'A' && *name <= 'Z') ? static_cast<char>(*name - 'A' + 'a') : *name;
    }
    return key;
}

// fontconfig is opened on first use rather than linked: every converter process would load it
// and its dependencies, while only an engine that starts LibreOffice (which loads it anyway)
// asks about fonts.
struct Fontconfig {
    decltype(&FcPatternCreate) patternCreate = nullptr;
    decltype(&FcPatternDestroy) patternDestroy = nullptr;
    decltype(&FcObjectSetCreate) objectSetCreate = nullptr;
    decltype(&FcObjectSetAdd) objectSetAdd = nullptr;
    decltype(&FcObjectSetDestroy) objectSetDestroy = nullptr;
    decltype(&FcFontList) fontList = nullptr;
    decltype(&FcFontSetDestroy) fontSetDestroy = nullptr;
    decltype(&FcPatternGetString) patternGetString = nullptr;
    decltype(&FcPatternAddString) patternAddString = nullptr;
    decltype(&FcConfigSubstitute) configSubstitute = nullptr;
    decltype(&FcDefaultSubstitute) defaultSubstitute = nullptr;
    decltype(&FcFontMatch) fontMatch = nullptr;

    static const Fontconfig *open()
    {
        static const Fontconfig loaded = [] {
            Fontconfig fc;
            void *library = dlopen("libfontconfig.so.1", RTLD_LAZY);
            if (!library)
                return fc;
            const auto bind = [library](auto &function, const char *name) {
                function
                    = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
                return function != nullptr;
            };
            if (!(bind(fc.patternCreate, "FcPatternCreate") && bind(fc.patternDestroy, "FcPatternDestroy")
                    && bind(fc.objectSetCreate, "FcObjectSetCreate")
                    && bind(fc.objectSetAdd, "FcObjectSetAdd")
                    && bind(fc.objectSetDestroy, "FcObjectSetDestroy") && bind(fc.fontList, "FcFontList")
                    && bind(fc.fontSetDestroy, "FcFontSetDestroy")
                    && bind(fc.patternGetString, "FcPatternGetString")
                    && bind(fc.patternAddString, "FcPatternAddString")
                    && bind(fc.configSubstitute, "FcConfigSubstitute")
                    && bind(fc.defaultSubstitute, "FcDefaultSubstitute")
                    && bind(fc.fontMatch, "FcFontMatch")))
                fc.patternCreate = nullptr;
            return fc;
        }();
        return loaded.patternCreate ? &loaded : nullptr;
    }
};

} // namespace

std::vector<std::string> installedFontFamilies(const std::vector<std::string> &families)
{
    // One listing of every installed family for all the names asked about. Listing applies
    // none of the configuration's aliases, so a family that is only mapped to another face
    // does not show. Loading fontconfig is most of the cost, and the engine in this process
    // goes on with what was loaded here. Without fontconfig no font counts as installed.
    std::vector<std::string> names;
    if (const Fontconfig *fc = Fontconfig::open()) {
        FcPattern *pattern = fc->patternCreate();
        FcObjectSet *objects = fc->objectSetCreate();
        if (objects)
            fc->objectSetAdd(objects, FC_FAMILY);
        if (FcFontSet *fonts = pattern && objects ? fc->fontList(nullptr, pattern, objects) : nullptr) {
            for (int i = 0; i < fonts->nfont; ++i) {
                FcChar8 *name = nullptr;
                for (int n = 0; fc->patternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch;
                     ++n)
                    names.push_back(familyKey(reinterpret_cast<const char *>(name)));
            }
            fc->fontSetDestroy(fonts);
        }
        if (objects)
            fc->objectSetDestroy(objects);
        if (pattern)
            fc->patternDestroy(pattern);
    }
    std::sort(names.begin(), names.end());

    std::vector<std::string> installed;
    for (const std::string &family : families) {
        if (std::binary_search(names.begin(), names.end(), familyKey(family.c_str())))
            installed.push_back(family);
    }
    return installed;
}

namespace {

// The family of the face fontconfig draws family in, as LibreOffice asks for it; "" when none.
std::string matchedFamily(const Fontconfig &fc, const char *family)
{
    std::string matched;
    FcPattern *pattern = fc.patternCreate();
    if (!pattern)
        return matched;
    fc.patternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    fc.configSubstitute(nullptr, pattern, FcMatchPattern);
    fc.defaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern *match = fc.fontMatch(nullptr, pattern, &result)) {
        FcChar8 *name = nullptr;
        if (fc.patternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
            matched = familyKey(reinterpret_cast<const char *>(name));
        fc.patternDestroy(match);
    }
    fc.patternDestroy(pattern);
    return matched;
}

} // namespace

std::vector<std::string> aliasedFontFamilies(const std::vector<std::string> &families)
{
    std::vector<std::string> aliased;
    const Fontconfig *fc = Fontconfig::open();
    if (!fc)
        return aliased;
    std::vector<std::string> generic;
    for (const char *fallback : { "sans-serif", "serif", "monospace" })
        generic.push_back(matchedFamily(*fc, fallback));
    for (const std::string &family : families) {
        const std::string matched = matchedFamily(*fc, family.c_str());
        if (!matched.empty() && std::ranges::find(generic, matched) == generic.end())
            aliased.push_back(family);
    }
    return aliased;
}
#endif

} // namespace quenlet::os
