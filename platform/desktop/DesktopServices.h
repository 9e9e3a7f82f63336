#pragma once
// The desktop's services on D-Bus, for a run that nobody watches: a notification when
// it ends or needs the user, and a sleep inhibitor for its length. Both are silent
// no-ops without a bus or without the service. The D-Bus library is loaded on first
// use (libolvdesktop beside this library), so start-up never waits on it.
#include "platform/PlatformExport.h"

#include <QString>

// Shows a notification through org.freedesktop.Notifications on the session bus, as
// appName; returns at once without waiting for the answer. False when nothing was sent.
// Both texts are plain text, whatever they hold: the summary goes on one line of at most
// NotificationSummaryLength characters, the body is cut to NotificationBodyLength, and
// is escaped for a server that renders markup in bodies (links, pictures and tags in it
// are shown as the text they are).
PLATFORM_EXPORT bool notifyDesktop(const QString& appName, const QString& summary,
                                   const QString& body);
constexpr qsizetype NotificationSummaryLength = 120;
constexpr qsizetype NotificationBodyLength = 1000;

// text cut to at most maxCharacters between two characters as the user sees them (a
// surrogate pair or a letter with its accents stays whole), ending in an ellipsis when
// it was cut.
PLATFORM_EXPORT QString shortenedText(const QString& text, qsizetype maxCharacters);

// Holds a logind "sleep" inhibitor (org.freedesktop.login1.Manager.Inhibit on the
// system bus) from construction to destruction: the file descriptor it hands out is
// kept open for as long, and closed at the end.
class PLATFORM_EXPORT SleepInhibitor
{
public:
    SleepInhibitor(const QString& who, const QString& why);
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The entry points of libolvdesktop.
constexpr const char* DesktopLibrary = "libolvdesktop.so";
constexpr const char* DesktopNotifySymbol = "olvDesktopNotify";
constexpr const char* DesktopInhibitSymbol = "olvDesktopInhibitSleep";
using DesktopNotifyFunction = bool (*)(const QString& appName, const QString& summary,
                                       const QString& body);
// The inhibitor's file descriptor (the caller's to close), or -1.
using DesktopInhibitFunction = int (*)(const QString& who, const QString& why);
