// What the programs map: the request core and the command-line tools run with Qt Core
// alone, and the program starts without the keychain or the network library. Each
// process is run for real with the dynamic loader reporting every library it loads,
// the ones loaded on demand included.
#include "tests/TestSupport.h"
#include "tests/request/RequestFixtures.h"
#include "tests/sandbox/SandboxServer.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Runs program with arguments until it ends or until its error output holds waitFor
// (then it is stopped); returns the names of every library that it and its children
// loaded.
QStringList loadedLibraries(const QString& program, const QStringList& arguments,
                            const QByteArray& waitFor = {},
                            const QMap<QString, QString>& extraEnvironment = {})
{
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LD_DEBUG=files makes the glibc dynamic loader log every object it opens, those opened later
    // with dlopen included, and LD_DEBUG_OUTPUT sends the log to files named loader.<pid>, one per
    // process, so children are traced too.
    environment.insert(u("LD_DEBUG"), u("files"));
    environment.insert(u("LD_DEBUG_OUTPUT"), folder.filePath(u("loader")));
    // Inserted last, so a caller's value replaces any inherited variable of the same name.
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
        environment.insert(it.key(), it.value());
    QProcess process;
    process.setProcessEnvironment(environment);
    // With the null device as input, a program that reads standard input sees end of file at once
    // instead of waiting forever.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForStarted(30000));
    // Without waitFor the program must end by itself with exit code 0; otherwise its error output
    // is printed with the failure.
    if (waitFor.isEmpty()) {
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    } else {
        QByteArray said;
        // Error output is read every 200 ms and added up, so waitFor is found even when it arrives
        // split across reads; the loop also ends if the process exits first, and the expectation
        // below then prints all it said.
        while (!said.contains(waitFor) && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            said += process.readAllStandardError();
        }
        EXPECT_TRUE(said.contains(waitFor)) << said.constData();
        // Libraries loaded before waitFor appeared are already in the log, so stopping the program
        // here loses none of them.
        process.terminate();
        process.waitForFinished(30000);
    }
    QStringList names;
    // Only the file name of each "file=" path is kept, so "/usr/lib/libQt6Core.so.6" becomes
    // "libQt6Core.so.6" and the patterns below need no folder.
    static const QRegularExpression loaded(u("\\bfile=(\\S+)"));
    // One log per traced process, so the program's children are read as well.
    for (const QString& log : QDir(folder.path()).entryList({u("loader*")}, QDir::Files)) {
        QFile file(folder.filePath(log));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLocal8Bit(file.readAll());
        for (auto match = loaded.globalMatch(text); match.hasNext();)
            names << QFileInfo(match.next().captured(1)).fileName();
    }
    // A library named on several lines or in several logs is listed once.
    names.removeDuplicates();
    return names;
}

// The pattern may match anywhere in a name; the patterns used here are anchored with ^ to the
// name's start.
QStringList matching(const QStringList& names, const QString& pattern)
{
    return names.filter(QRegularExpression(pattern));
}

// Each pattern stops at ".so", so versioned names such as libQt6Gui.so.6 match as well.
const QString GuiLibraries = u("^lib(Qt6Gui|Qt6Widgets|KWQT0100UI|olvplatformui|olvsupportui|"
                               "olvcomponentsui)\\.so");
const QString KeychainLibraries =
    u("^lib(olvkeychain|qt6keychain|secret-1|krb5|gssapi_krb5|Qt6Network)\\.so");
} // namespace

TEST(LoadedLibraries, KwqtRequestRunsARequestWithQtCoreAlone)
{
    // The local test server answers the request, so the run really sends and receives.
    TestServer server;
    const QStringList names =
        loadedLibraries(u(KWQT_REQUEST), {u("--proxy"), u("direct"), server.url(u("/echo"))});
    // This is an ASSERT because an empty list would make every check below pass; the names found
    // are printed on failure.
    ASSERT_FALSE(matching(names, u("^libKWQT0100\\.so")).isEmpty())
        << names.join(QLatin1Char(' ')).toStdString();
    // After removing duplicates, exactly one Qt Core file must have been loaded.
    EXPECT_TRUE(matching(names, u("^libQt6Core\\.so")).size() == 1);
    EXPECT_EQ(matching(names, GuiLibraries), QStringList());
    EXPECT_EQ(matching(names, KeychainLibraries), QStringList());
}

TEST(LoadedLibraries, BrivetPostPublishesWithQtCoreAlone)
{
    SandboxServer sandbox;
    ASSERT_TRUE(sandbox.start());
    // A diary with one post, enough for a real publish through the sandbox.
    const QString diary = writeTestFile(
        u("lean-diary.txt"),
        "DIARY-EXPORT 1\nPOST 2010-03-05 09:00:00\nTITLE One\nBODY\n[b]first[/b]\n.\n");
    // The password comes from BRIVET_PASSWORD, so the tool never has to ask for it.
    const QStringList names = loadedLibraries(u(BRIVET_POST),
                                              {u("--service-address"), sandbox.baseAddress(),
                                               u("--user"), u("demo@brivet.example"), diary},
                                              {}, {{u("BRIVET_PASSWORD"), u("demo")}});
    ASSERT_FALSE(matching(names, u("^libKWQT0100\\.so")).isEmpty());
    EXPECT_EQ(matching(names, GuiLibraries), QStringList());
    EXPECT_EQ(matching(names, KeychainLibraries), QStringList());
    // One stored entry shows that the lean run really published the post instead of stopping
    // early.
    EXPECT_EQ(sandbox.entries().size(), 1);
}

TEST(LoadedLibraries, Diary2htmlConvertsWithQtCoreAlone)
{
    const QString diary =
        writeTestFile(u("lean-convert.txt"),
                      "DIARY-EXPORT 1\nPOST 2010-03-05 09:00:00\nTITLE One\nBODY\n[b]x[/b]\n.\n");
    // Only the diary path is passed; the converter needs no server, so only the GUI set is
    // checked.
    const QStringList names = loadedLibraries(u(DIARY2HTML), {diary});
    ASSERT_FALSE(matching(names, u("^libQt6Core\\.so")).isEmpty());
    EXPECT_EQ(matching(names, GuiLibraries), QStringList());
}

TEST(LoadedLibraries, ProgramStartsWithoutTheKeychainOrTheNetworkLibrary)
{
    // Private home and XDG folders keep the program away from the real user's settings and data.
    QTemporaryDir user;
    for (const char* folder : {"home", "config", "data", "run"})
        QDir(user.path()).mkpath(QString::fromLatin1(folder));
    // The runtime folder gets owner-only permissions, as the XDG rules require; Qt warns about any
    // other mode.
    QFile::setPermissions(user.filePath(u("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The run lasts until the startup log line appears: QT_LOGGING_RULES turns that category on,
    // and the offscreen platform needs no display.
    const QStringList names =
        loadedLibraries(u(BRIVET_POSTER), {}, "logon window shown",
                        {{u("HOME"), user.filePath(u("home"))},
                         {u("XDG_CONFIG_HOME"), user.filePath(u("config"))},
                         {u("XDG_DATA_HOME"), user.filePath(u("data"))},
                         {u("XDG_RUNTIME_DIR"), user.filePath(u("run"))},
                         {u("QT_QPA_PLATFORM"), u("offscreen")},
                         {u("QT_LOGGING_RULES"), u("brivet.startup.info=true")}});
    // Qt Widgets in the list shows that the trace covers the window's start, so the empty keychain
    // list below is meaningful.
    ASSERT_FALSE(matching(names, u("^libQt6Widgets\\.so")).isEmpty());
    EXPECT_EQ(matching(names, KeychainLibraries), QStringList());
}
