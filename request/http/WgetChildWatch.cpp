#include "request/http/WgetChildWatch.h"

#include "platform/process/ChildWaitHook.h"
#include "platform/process/MemoryFile.h"
#include "platform/process/TerminationSignals.h"
#include "request/http/modEnvVariables.h"
#include "request/http/modLaunchProcess.h"
#include "request/modUserInterface.h"

#include <QFile>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// HOME (and WGETRC for the legacy build) as wget needs them, for as long as it runs.
class WgetEnvironment
{
public:
    WgetEnvironment(const QString& dataPath, bool legacy) : m_legacy(legacy)
    {
        SetWGetHome(dataPath);
    }
    ~WgetEnvironment()
    {
        RestoreHome();
        if (m_legacy)
            unsetenv("WGETRC");
    }
    WgetEnvironment(const WgetEnvironment&) = delete;
    WgetEnvironment& operator=(const WgetEnvironment&) = delete;

private:
    bool m_legacy;
};

// Everything written into fd, from its start.
QByteArray readFrom(int fd)
{
    QByteArray bytes;
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return bytes;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    return bytes;
}
} // namespace

WgetRunEnd RunWget(const WgetLaunch& launch, std::int32_t* exitCode, std::int32_t* systemError)
{
    // The legacy build takes its configuration file from the environment instead.
    if (launch.legacy)
        setenv("WGETRC", QFile::encodeName(launch.configFile).constData(), 1);

    WgetRunEnd end;
    HourglassCursor hourglass(launch.hourglass);
    const WgetEnvironment environment(launch.dataPath, launch.legacy);
    // What wget says before it opens its log (option errors above all) goes to its
    // standard error: kept in memory, since wget empties the log as it opens it.
    const int errorOutput = newMemoryFile("wget-stderr");
    ChildOptions options;
    options.inheritedHandles = launch.inheritedHandles;
    if (errorOutput >= 0)
        options.standardHandles[2] = errorOutput;
    if (launch.receivedDataLimit > 0)
        // The kernel bounds every file wget writes, so that no reply fills the disk
        // between two looks at the response file. The bound stays far above the log
        // and the cookie file of any reply within the limit.
        options.fileSizeLimit = 2 * static_cast<std::int64_t>(launch.receivedDataLimit) +
                                (1 << 20) + launch.cookiesSize;
    pid_t pid = 0;
    // A signal may have come while the files were written.
    if (!TerminationRequested())
        end.started = StartChild(launch.commandLine, options, &pid, systemError);
    else
        end.ending = WgetEnding::Stopped;
    if (end.started) {
        const QByteArray watched = QFile::encodeName(launch.responseFile);
        const auto overLimit = [&] {
            struct stat info = {};
            return launch.receivedDataLimit > 0 && ::stat(watched.constData(), &info) == 0 &&
                   info.st_size > launch.receivedDataLimit;
        };
        const auto stop = [&] {
            RunChildWaitHook();
            return TerminationRequested() || overLimit();
        };
        const std::int64_t timeoutMs =
            launch.timeLimit > 0 ? static_cast<std::int64_t>(launch.timeLimit) * 1000 : -1;
        int status = 0;
        switch (WaitForChild(
            pid, timeoutMs, TerminationWakeFd(),
            launch.receivedDataLimit > 0 || HasChildWaitHook() ? ChildWaitHookIntervalMs : -1, stop,
            exitCode, &status)) {
        case ChildWaitEnd::Exited:
            // An answer that wget finished stands, even if a signal came meanwhile.
            if (overLimit())
                end.ending = WgetEnding::SizeLimit;
            else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
                // The limit the program itself runs under (ulimit -f), not the answer's.
                end.fileSizeLimitHit = true;
            break;
        case ChildWaitEnd::TimedOut:
            KillChild(pid, exitCode, &status);
            end.ending = WgetEnding::TimeLimit;
            break;
        case ChildWaitEnd::Stopped:
            KillChild(pid, exitCode, &status);
            end.ending = TerminationRequested() ? WgetEnding::Stopped : WgetEnding::SizeLimit;
            break;
        }
    }
    if (errorOutput >= 0) {
        end.errors = readFrom(errorOutput);
        ::close(errorOutput);
    }
    return end;
}
