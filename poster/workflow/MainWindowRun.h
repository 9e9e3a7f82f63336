#pragma once
// MainWindowRun: the upload run's steps on the main window's queue and list.
#include "poster/run/UploadRun.h"

#include <QDateTime>

class frmMain;

class MainWindowRun : public UploadRunSteps
{
public:
    // Takes the window's queue as the run's posts; a post the service refuses may be left
    // out while the run lasts.
    explicit MainWindowRun(frmMain& form);
    ~MainWindowRun() override;

    // Posts left out stay in the list, marked, ahead of the run's head (m_head).
    int PostsLeft() const override;
    void SelectFirstPost() override;
    void ShowStatus(const QString& text) override;
    void ProcessInput() override;
    // A program told to end (SIGTERM, SIGINT, SIGHUP) starts no further post.
    bool StopRequested() const override;
    bool SendFirstPost() override;
    bool FirstPostPassedOver() override { return m_passOver; }
    void PassOverFirstPost() override;
    bool FirstPostLeftOut() override;
    bool SendingHalted() const override;
    void RemoveFirstPost() override;
    bool WaitBeforeNextPost() override;

private:
    frmMain& m_form;
    const int m_total;
    int m_head = 0; // the post to send next: those before it were left out
    bool m_passOver = false;
    int m_sent = 0; // index in RunPosts of the post at the head of the queue
    QDateTime m_painted;
};
