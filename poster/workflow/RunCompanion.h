#pragma once
// RunCompanion: what a run of the main window needs beyond its loop, so that a long run
// needs nobody: the automatic retries read from the settings ("Retry Wait", "Automatic
// Retries" in the main section), the counting-down retry box, the machine kept awake
// for the run, and a desktop notification when the run ends, stops, fails or waits for
// the user while none of the program's windows is active.
#include <QString>
#include <functional>
#include <memory>

class QWidget;
class SleepInhibitor;
enum class UploadRunEnd;

// The main-section keys and their defaults.
extern const QString RetryWaitKey;
extern const QString AutomaticRetriesKey;
constexpr int DefaultRetryWait = 10;
constexpr int DefaultAutomaticRetries = 8;

// Reads the retry settings into CurrentRetrySettings(), writing the defaults of those
// that the store lacks so that the user finds them there.
void LoadRetrySettings();

class RunCompanion
{
public:
    // postsLeft tells how many posts the queue still holds.
    RunCompanion(QWidget* mainWindow, std::function<int()> postsLeft);
    ~RunCompanion();
    RunCompanion(const RunCompanion&) = delete;
    RunCompanion& operator=(const RunCompanion&) = delete;

    // The run ended as end; or it failed with an error (failed).
    void finished(UploadRunEnd end);
    void failed(const QString& error);

private:
    void notify(const QString& summary, const QString& body);
    QString counts() const;

    QWidget* m_window;
    std::function<int()> m_postsLeft;
    int m_total;
    std::unique_ptr<SleepInhibitor> m_inhibitor;
};

// The application name of the run's notifications.
extern const QString NotificationAppName;
