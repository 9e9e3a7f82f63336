#pragma once
// The checks a request passes before any file of its run is made, and where each of its
// values goes: onto wget's command line, or into the run's options file, which no other
// user can read. Nothing here touches a file or starts anything.
#include "request/http/modWgetSecrets.h"

#include <QString>
#include <QStringList>
#include <functional>

// The request's values as its caller set them.
struct WgetRequestValues
{
    QString url, verb, referer, userAgent, serverUser, serverPassword;
    QStringList headers; // the items of AdditionalHeaders, in order; empty ones are skipped
    // The proxy options (ProxySettings' toString), asked once the values above passed.
    std::function<QString()> proxyText;
};

// Who the request authenticates as on the server, and how wget learns it. Credentials
// written into the URL leave it: wget's command line is readable by every local user.
struct ServerLogin
{
    QString user;     // for "--user"; null: none
    QString password; // for the options file
    QString address;  // the URL without credentials
    // Not empty when the password cannot stand in the options file (white space at
    // either end, characters the file cannot hold): the address with the credentials
    // percent-encoded, which wget reads from a file of its own and decodes exactly.
    QString addressWithCredentials;
};

struct WgetRequestPlan
{
    ServerLogin login;
    WgetSecrets secrets; // for the options file; its password is login.password
    QStringList headers; // the header lines that stay on the command line
    QString proxyText;   // the proxy options for the command line, without the password
};

// Raises error 5 for a value that could end its argument or line, a verb that is not one
// word, or a password that no file or address can carry exactly.
WgetRequestPlan PlanWgetRequest(const WgetRequestValues& values);
