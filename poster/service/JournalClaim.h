#pragma once
// JournalClaim: one program publishes with a journal at a time. It claims the journal
// for its run with a lock that the system drops when the process ends.
#include <QString>

// Claims the program's journal for this process's run: a whole-file lock on the journal
// file itself, so that every name of the file is one claim and no one can remove it;
// the system drops it when the process ends, so a kill never leaves it held. A file with
// more than one name (hard link) is refused. True when claimed now or before; false with
// a sentence naming the journal and the program (and its process id, when the system
// shows that process holding the file) that holds it.
bool ClaimJournal(QString* error);
bool JournalClaimed();
// Lets another program publish with the journal again.
void ReleaseJournalClaim();
