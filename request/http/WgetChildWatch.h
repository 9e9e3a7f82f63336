#pragma once
// One run of wget under its limits: started hidden in a process group of its own with
// HOME (and, for the legacy build, WGETRC) pointing at its data, watched until it ends,
// and stopped at the time limit, at the largest answer, or when the program is told to
// end. The environment is the caller's again when it returns.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

struct WgetLaunch
{
    QString commandLine;
    QString dataPath; // HOME for wget
    bool legacy = false;
    QString configFile; // WGETRC for the legacy build
    bool hourglass = true;
    std::vector<int> inheritedHandles;  // the run's memory files
    QString responseFile;               // watched against receivedDataLimit
    std::int32_t timeLimit = 0;         // seconds; 0 or less: none
    std::int32_t receivedDataLimit = 0; // bytes; 0 or less: none
    qsizetype cookiesSize = 0;          // the jar wget loads, for the bound on its files
};

// How a run ended beyond wget's own exit code.
enum class WgetEnding { Exited, TimeLimit, SizeLimit, Stopped };

struct WgetRunEnd
{
    bool started = false;
    WgetEnding ending = WgetEnding::Exited;
    bool fileSizeLimitHit = false; // killed by the limit the program itself runs under
    QByteArray errors;             // what wget wrote to its standard error
};

// exitCode and systemError are written as the run goes (wget's exit code, the errno of a
// failed start), so that they hold what is known when an error is raised midway.
WgetRunEnd RunWget(const WgetLaunch& launch, std::int32_t* exitCode, std::int32_t* systemError);
