#pragma once
// wget's command line for one run: every free value quoted (EscapeArgument), and no
// secret on it, since every local user can read it while wget runs. The secrets go to
// the run's options file (WgetRequestPlan), named here as the configuration file.
#include "request/http/WgetRequestPlan.h"

#include <QString>
#include <cstdint>

// The files of one run; an empty name: no such file.
struct WgetRunFiles
{
    QString log, response;
    QString cookies; // empty: no cookies at all ("--no-cookies")
    QString body;    // empty: no body
    QString config;  // the shipped wget.cfg, or the run's options file with the secrets
    QString address; // not empty: wget reads the address, with its credentials, from it
};

// What one run passes to wget, beside the plan of its request.
struct WgetRun
{
    QString program;  // wget
    QString dataPath; // the shipped certificate authorities
    bool legacy = false;
    QString userAgent, referer, verb;
    std::int32_t timeout = -1; // seconds; negative: no "--timeout"
    bool disableCompression = false;
    bool ignoreCertificateErrors = false;
    WgetRunFiles files;
};

// Raises the error of the text helpers if one fails (the legacy build's verb).
QString WgetCommandLine(const WgetRun& run, const WgetRequestPlan& plan);
