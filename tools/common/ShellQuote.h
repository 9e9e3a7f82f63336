#pragma once
// Commands for the user to run again, quoted so that the shell hands every word to the
// program exactly, and shown so that a terminal prints them as they are.
#include <QString>
#include <QStringList>

// The words as one command line (file names as decodeFileName makes them): each word as
// it stands where that is safe, else in single quotes; a word with characters a terminal
// does not show as they are (control characters, bidirectional controls, bytes that are
// not UTF-8) in $'…' with octal escapes, which bash, zsh and ksh read and dash does not.
QString ShellCommand(const QStringList& words);
// Whether ShellCommand needs $'…' for these words.
bool NeedsAnsiCQuotes(const QStringList& words);
// The same command for any POSIX shell, dash included: each such word is made by printf
// into a variable first.
QString PosixShellCommand(const QStringList& words);
// ShellCommand; when it needs $'…', then a line that names the shells it is for and
// gives PosixShellCommand for the others.
QString ShellAdvice(const QStringList& words);
