#pragma once
// brivet-post's run: the run loop of the program (RunUpload) over the queued posts of a
// diary file, with reports on the console instead of boxes.
#include "poster/run/UploadRun.h"
#include "poster/service/ErrorReporter.h"
#include "support/diary/DiaryPost.h"
#include "tools/brivet-post/JournalPlan.h"

#include <QList>
#include <QStringList>
#include <cstdio>

// Where the run writes: progress and summaries, and reports.
struct Console
{
    FILE* out = stdout;
    FILE* err = stderr;
};

// How the run goes beyond the journal's plan.
struct RunOptions
{
    bool dryRun = false;
    bool publishAgain = false;
    bool publishChanged = false;
    bool keepGoing = false; // a refused post is recorded and the run goes on
    double wait = 0;        // seconds between two posts
};

// Reports on err: waits out a countdown (the client's automatic retries of a transient
// failure) and answers Retry; every other box, with nobody to answer it, gives up.
ErrorReporter::Sink ConsoleSink(Console console);

// The run over the queued posts of the file; a published post is passed over from then
// on, as the window's queue drops it. Posts are numbered by their place in the file.
class CommandLineRun : public UploadRunSteps
{
public:
    CommandLineRun(Console console, const IDiaryPostList* posts, const QList<int>& queue,
                   bool dryRun, QList<PostReport>* reports, bool keepGoing, double wait);
    int PostsLeft() const override { return static_cast<int>(m_queue.size()) - m_next; }
    void SelectFirstPost() override {}
    void ShowStatus(const QString& text) override;
    void ProcessInput() override;
    bool StopRequested() const override;
    bool SendFirstPost() override;
    bool FirstPostLeftOut() override;
    bool SendingHalted() const override;
    void RemoveFirstPost() override { ++m_next; }
    bool WaitBeforeNextPost() override;

    // Posts that the service refused and the run passed over (--keep-going).
    int refused() const { return m_refused; }
    // Posts that may have been stored and the run passed over, left unconfirmed.
    int unconfirmed() const { return m_unconfirmed; }
    // The file index of the first post left.
    int current() const { return m_queue.at(m_next); }
    // The file index of the post that left the queue last.
    int lastSent() const { return m_queue.at(m_next - 1); }

private:
    bool showDryRun(const IDiaryPost* post);

    Console m_console;
    const IDiaryPostList* m_posts;
    QList<int> m_queue;
    int m_next = 0;
    bool m_dryRun;
    QList<PostReport>* m_reports;
    bool m_keepGoing;
    double m_wait;
    int m_refused = 0;
    int m_unconfirmed = 0;
};

// Uploads the planned posts in order, stopping at the first that is not published (with
// keepGoing, at the first that is not published for another reason than a refusal).
// False when posts are left. Advice to go on names the exact command that does, made
// from arguments (this run's, the program's name first).
bool UploadPosts(Console console, const IDiaryPostList* posts, JournalPlan* plan,
                 const RunOptions& options, const QStringList& arguments);
