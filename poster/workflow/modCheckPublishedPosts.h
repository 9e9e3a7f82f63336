#pragma once
#include "support/diary/DiaryPost.h"

#include <QList>

// Asks the publish journal about the posts of a newly read file that keep marks for the
// queue, for the service and the account of the logon window. Posts published before:
// one question whether to leave them out ("Leave out", the default and what Escape
// gives) or to publish them again ("Publish again"). Posts left unconfirmed: one
// question whether to send them again ("Send again") or to leave them out ("Leave out",
// the default and what Escape gives). Posts changed since they were published (the same
// date and time, and title where two share a second, with other content): one question
// whether to leave them out ("Leave out", the default and what Escape and the close box
// give) or publish them as new entries ("Publish as new"). Clears the marks of the posts left out;
// a journal that cannot be read leaves them all (the user is told).
void CheckPublishedPosts(IDiaryPostList* posts, QList<bool>* keep);
