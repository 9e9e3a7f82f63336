#pragma once
// JournalSchema: what the publish journal's SQLite file holds, and the statements that
// bring a journal of an earlier version up to date. JournalStore runs them.
#include <QList>

namespace JournalSchema {
// The version that a journal is written at (PRAGMA user_version).
constexpr int Version = 3;
// The statements that make a new journal, its version last.
QList<const char*> NewJournal();
// The statements that bring a journal of version from up to date, its version last;
// none when it is up to date.
QList<const char*> Update(int from);
// Tables added after version 2 without a version of their own, made in any journal
// written to that lacks them.
QList<const char*> LaterTables();
} // namespace JournalSchema
