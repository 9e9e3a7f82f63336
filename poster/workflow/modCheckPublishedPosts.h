#pragma once
#include "support/diary/DiaryPost.h"

#include <QList>

// Asks the publish journal about the posts of a newly read file that keep marks for the
// queue, for the service and the account of the logon window. Posts published before:
// one question whether to leave them out ("Leave out", the default and what Escape
// gives) or to publish them again ("Publish again"). Posts left unconfirmed: one
// question whether to send them again ("Send again") or to leave them out ("Leave out",
// the default and what Escape gives). Clears the marks of the posts left out; a journal
// that cannot be read leaves them all (the user is told).
void CheckPublishedPosts(IDiaryPostList* posts, QList<bool>* keep);
