#pragma once
// modPublishJournal: the program's publish journal, one for the process, and the way to
// it. A journal is three pieces, each in a file pair of its own:
//  - JournalRecords: PublishJournal, the records of posts sent and confirmed, the digest
//    that knows a post;
//  - JournalStore: the SQLite file: schema and migration, opening, durability;
//  - JournalClaim: one program at a time publishes with a journal.
#include "poster/service/JournalClaim.h"
#include "poster/service/JournalRecords.h"
#include "poster/service/JournalStore.h"

#include <QString>

// The program's journal, at JournalPath() (the user's, unless a run chose another).
PublishJournal& Journal();
QString JournalPath();
// Uses another journal file from now on; the one open is closed.
void SetJournalPath(const QString& path);
// Opens the program's journal unless it is open; false with a sentence naming the file
// and the cause.
bool OpenJournal(QString* error, bool readOnly = false);
