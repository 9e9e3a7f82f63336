/*
 * Holds the status texts of an upload run and RunUpload, which works through the UploadRunSteps
 * queue from its head until the queue is empty, a stop is requested, a send fails, or sending
 * halts. Each pass shows the post's number, sends it, and then sets it aside, removes it as left
 * out, or removes it as published. A wait follows only a published post.
 */
#include "poster/run/UploadRun.h"

const QString WaitingStatus = QStringLiteral("Waiting before next post...");
const QString StoppedStatus = QStringLiteral("Stopped...");
const QString StoppingStatus = QStringLiteral("Stopping after this post...");

QString UploadingStatus(int number, int total)
{
    return QStringLiteral("Uploading post %1 of %2").arg(number).arg(total);
}

QString LeftOutStatus(int number, int total)
{
    return QStringLiteral("Left out post %1 of %2: it was published before").arg(number).arg(total);
}

QString PassedOverStatus(int number, int total)
{
    return QStringLiteral("Left out post %1 of %2: the service refused it").arg(number).arg(total);
}

UploadRunResult RunUpload(UploadRunSteps& steps, int waitChoice)
{
    // total is read once, so numbers stay stable as posts leave: with 5 posts and 5 left, the
    // first is "1 of 5".
    UploadRunResult result{UploadRunEnd::AllDone, steps.RunTotal(), 0};
    const auto stop = [&](UploadRunEnd end) {
        steps.ShowStatus(StoppedStatus);
        result.end = end;
        return result;
    };
    while (steps.PostsLeft() > 0) {
        steps.SelectFirstPost();
        steps.ShowStatus(UploadingStatus(result.total - steps.PostsLeft() + 1, result.total));
        steps.ProcessInput();
        if (steps.StopRequested())
            return stop(UploadRunEnd::Stopped);
        if (!steps.SendFirstPost()) {
            if (!steps.FirstPostPassedOver())
                return stop(UploadRunEnd::UploadFailed);
            // Nothing was published, so nothing to wait for.
            const int number = result.total - steps.PostsLeft() + 1;
            steps.PassOverFirstPost();
            ++result.passedOver;
            steps.ShowStatus(PassedOverStatus(number, result.total));
            continue;
        }
        const bool leftOut = steps.FirstPostLeftOut();
        const int number = result.total - steps.PostsLeft() + 1;
        // number is taken before the removal, because removing lowers PostsLeft.
        steps.RemoveFirstPost();
        // A halt still counts the post, since it was sent and has already left the queue.
        if (steps.SendingHalted()) {
            ++result.published;
            return stop(UploadRunEnd::Halted);
        }
        if (leftOut) {
            ++result.leftOut;
            steps.ShowStatus(LeftOutStatus(number, result.total));
            continue; // nothing was sent, so nothing to wait for
        }
        ++result.published;
        if (waitChoice == 1 || steps.PostsLeft() == 0)
            continue;
        // A stop asked for during the upload still waits among the input; the modal wait
        // window would drop it.
        steps.ProcessInput();
        if (steps.StopRequested())
            return stop(UploadRunEnd::Stopped);
        steps.ShowStatus(WaitingStatus);
        if (!steps.WaitBeforeNextPost())
            return stop(UploadRunEnd::Stopped);
    }
    return result;
}
