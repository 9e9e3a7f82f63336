// The private folders for temporary files: where they are, what is refused, and which
// folders a start removes.
#include "platform/process/ProcessTempFolder.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Returns -1 once the process is gone.
qint64 startTimeOf(qint64 pid)
{
    QFile stat(u("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold spaces, so the split starts two characters after
    // the last ')', at the state field; index 19 is then field 22 of proc's stat, the start time.
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(19).toLongLong();
}

// lstat reports a link's own mode and type, not its target's.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// chmod after mkpath sets the exact mode, which umask would otherwise narrow, as for the 0777
// temporary folder.
void makeFolder(const QString& path, mode_t mode)
{
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// The environment of one test: the runtime and temporary folders as given, restored
// afterwards, with nothing of this process's left in either.
class Folders : public ::testing::Test
{
protected:
    // Each test gets its own root named after it: a 0700 runtime folder and a 0777 one like a
    // shared /tmp.
    void SetUp() override
    {
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
        m_temporary = qgetenv("TMPDIR");
        m_root =
            testFolder() + u("/") +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        makeFolder(m_root + u("/run"), 0700);
        makeFolder(m_root + u("/tmp"), 0777);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_root + u("/run")));
        qputenv("TMPDIR", QFile::encodeName(m_root + u("/tmp")));
    }
    void TearDown() override
    {
        // Runs before the variables are restored, so it removes the folder under this test's root.
        RemoveProcessTempFolder();
        qputenv("XDG_RUNTIME_DIR", m_runtime);
        qputenv("TMPDIR", m_temporary);
    }
    QString runtimeBase() const { return m_root + u("/run/kwqt0100"); }
    // The temporary folder is shared, so its base carries the user id; the runtime base needs
    // none.
    QString temporaryBase() const { return m_root + u("/tmp/kwqt0100-%1").arg(::getuid()); }

    QString m_root;
    QByteArray m_runtime, m_temporary;
};
} // namespace

TEST_F(Folders, EachProcessHasAPrivateFolderThatNamesIt)
{
    QString error;
    const QString folder = ProcessTempFolder(&error);
    // Pid and start time in the name keep a later process that reuses the pid from taking this
    // folder.
    EXPECT_EQ(folder, runtimeBase() + u("/kwqt-%1-%2").arg(::getpid()).arg(startTimeOf(::getpid())))
        << error.toStdString();
    EXPECT_EQ(modeOf(runtimeBase()), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(ProcessTempFolder(), folder);
    EXPECT_EQ(UserTempFolder(), runtimeBase());
    writeTestFile(u("unused"), {});
    // A file inside means removal has to empty the folder first.
    QFile::copy(testFolder() + u("/unused"), folder + u("/TMPfile"));
    RemoveProcessTempFolder();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(ProcessTempFolder(), folder); // made again on the next use

    // Without a usable runtime folder, the temporary folder holds the user's folder.
    for (const bool unset : {true, false}) {
        // An unset variable and a runtime folder open to others both make the folder fall back to
        // TMPDIR, made there at 0700.
        if (unset)
            qunsetenv("XDG_RUNTIME_DIR");
        else
            ::chmod(QFile::encodeName(m_root + u("/run")).constData(), 0755);
        EXPECT_TRUE(ProcessTempFolder().startsWith(temporaryBase() + u("/kwqt-"))) << unset;
        EXPECT_EQ(modeOf(temporaryBase()), 0700u);
    }
}

// Each case plants something unsuitable at the temporary base: an open folder, a link, a file, and
// for root a folder of uid 65534. Both calls return empty and the error names the path and the
// reason.
TEST_F(Folders, AFolderThatIsNotTheUsersOwnIsRefused)
{
    // Unset, so the temporary base is the one used.
    qunsetenv("XDG_RUNTIME_DIR");
    struct Case
    {
        const char* what;
        std::function<void(const QString&)> plant;
        const char* said;
    };
    QList<Case> cases = {
        {"open to others", [](const QString& path) { makeFolder(path, 0755); },
         "is open to other users (mode 755)"},
        {"a link",
         [this](const QString& path) {
             makeFolder(m_root + u("/elsewhere"), 0700);
             QFile::link(m_root + u("/elsewhere"), path);
         },
         "is not a folder"},
        {"a file",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
         },
         "is not a folder"},
    };
    // Only root can give a folder away.
    if (::getuid() == 0)
        cases.append({"another user's",
                      [](const QString& path) {
                          makeFolder(path, 0700);
                          ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
                      },
                      "belongs to another user"});
    for (const Case& c : cases) {
        const QString base = temporaryBase();
        // The last case may have left a file, a link or a folder, so both removals run.
        QFile::remove(base);
        QDir(base).removeRecursively();
        c.plant(base);
        QString error;
        EXPECT_TRUE(ProcessTempFolder(&error).isEmpty()) << c.what;
        EXPECT_TRUE(error.contains(base) && error.contains(u(c.said))) << error.toStdString();
        EXPECT_TRUE(UserTempFolder().isEmpty()) << c.what;
        QFile::remove(base);
        QDir(base).removeRecursively();
    }
}

// Stale: an ended child's pid with a made-up start time, and this pid with a later start time.
// Kept: the parent's real name and an unrelated one. Three removals: two under the runtime base
// and one under the temporary base.
TEST_F(Folders, AStartRemovesTheFoldersOfProcessesThatNoLongerRun)
{
    QProcess ended;
    ended.start(u("true"), {});
    ended.waitForFinished(10000);
    const qint64 gone = ended.processId();
    const QString base = runtimeBase();
    makeFolder(base, 0700);
    const QStringList stale = {
        u("kwqt-%1-%2").arg(gone).arg(12345),
        // This process's id with another start time: a process that once had our id.
        u("kwqt-%1-%2").arg(::getpid()).arg(startTimeOf(::getpid()) + 1),
    };
    const QStringList kept = {
        u("kwqt-%1-%2").arg(::getppid()).arg(startTimeOf(::getppid())), // it runs
        u("someone-else"),
    };
    for (const QString& name : stale + kept) {
        // Content inside each folder makes removal recursive.
        makeFolder(base + u("/") + name + u("/inner"), 0700);
        QFile file(base + u("/") + name + u("/TMPsecret"));
        file.open(QIODevice::WriteOnly);
        file.write("secret");
    }
    // The old place of a session without a runtime folder is cleaned too.
    makeFolder(temporaryBase(), 0700);
    makeFolder(temporaryBase() + u("/") + stale.first(), 0700);

    EXPECT_EQ(RemoveStaleTempFolders(), 3);
    for (const QString& name : stale)
        EXPECT_FALSE(QFileInfo::exists(base + u("/") + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(base + u("/") + name + u("/TMPsecret")))
            << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(temporaryBase() + u("/") + stale.first()));
}
