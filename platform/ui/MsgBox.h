#pragma once
// The one message-box function of the system. It takes the platform's style codes
// (buttons 0..5 plus icon 16/32/48/64) and returns the button pressed. Tests install a
// hook that answers instead, so that no test ever waits on a modal window.
#include "platform/PlatformExport.h"

#include <QString>
#include <QStringList>
#include <functional>

constexpr int vbOKOnly = 0;
constexpr int vbOKCancel = 1;
constexpr int vbYesNoCancel = 3;
constexpr int vbRetryCancel = 5;
constexpr int vbCritical = 16;
constexpr int vbExclamation = 48;
constexpr int vbInformation = 64;

constexpr int vbOK = 1;
constexpr int vbCancel = 2;
constexpr int vbAbort = 3;
constexpr int vbRetry = 4;
constexpr int vbIgnore = 5;
constexpr int vbYes = 6;
constexpr int vbNo = 7;
// A box that closed itself when its time ran out (as MessageBoxTimeout answers).
constexpr int vbTimedOut = 32000;

using MsgBoxHook = std::function<int(const QString& prompt, int style, const QString& title)>;

// An empty title shows the default title (the hook sees it too), or the application's
// name when none was set.
PLATFORM_EXPORT int msgBox(const QString& prompt, int style, const QString& title);
// A box whose buttons say what they do: their texts, left to right (two or three). The
// answer is the number of the button pressed, from 1; safeButton is the default and what
// Escape and the close box give. A hook sees the icon with vbOKCancel (two buttons) or
// vbYesNoCancel (three) and answers with the button's number; a program without windows
// gets safeButton.
PLATFORM_EXPORT int msgBoxChoice(const QString& prompt, int icon, const QString& title,
                                 const QStringList& buttons, int safeButton);
// A box of the caller's own making (one that counts down, say), under the same test
// hook: the hook answers it like any box, seeing prompt, style and title (a hook may
// answer vbTimedOut, or 0 to let the box show itself); without a hook, window() shows it
// and returns the answer.
PLATFORM_EXPORT int msgBoxCustom(const QString& prompt, int style, const QString& title,
                                 const std::function<int()>& window);
// Replaces the real box; an empty hook brings it back.
PLATFORM_EXPORT void setMsgBoxHook(MsgBoxHook hook);
// The title of every box whose caller gives none: the program's own title.
PLATFORM_EXPORT void setMsgBoxDefaultTitle(const QString& title);
