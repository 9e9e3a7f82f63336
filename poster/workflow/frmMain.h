#pragma once
// frmMain: the program's working window with the queue of loaded posts.
#include "poster/service/RunReport.h"
#include "support/diary/DiaryPost.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QStatusBar;

class frmMain : public QWidget
{
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // The queue, parallel to lstPosts: line n shows LoadedPosts[n] (the system's item
    // n + 1).
    QList<ComPtr<IDiaryPost>> LoadedPosts;
    bool IsSending = false;
    bool StopRequested = false;
    // How often, at most, a run paints the window outright (milliseconds of the wait
    // clock): one pass of the input a post does not show the list when wget answers at
    // once. 0 paints before every post; a negative value never (benchmarks compare).
    int RunPaintIntervalMs = 100;
    // Publishes one post for the run (the service client's SendPost); tests script it.
    std::function<bool(const ComPtr<IDiaryPost>& post, bool withOriginalTime, bool asBackdated)>
        SendPostFunction;

    QListWidget* lstPosts;
    QPushButton* cmdClear;
    QPushButton* cmdLoadFile;
    QPushButton* cmdUserpics;
    QPushButton* cmdProxy;
    QPushButton* cmdSendPosts;
    QPushButton* cmdStop;
    QComboBox* cboWaitTime;
    QCheckBox* chkSendWithOriginalTime;
    QCheckBox* chkSendAsBackdated;
    QStatusBar* stStatus;
    // The list's context menu: the post as published, and the last run's report.
    QMenu* mnuPosts;
    QAction* mnuPreview;
    QAction* mnuSaveRunReport;

    // The posts of the last run as it started, and what became of each, in the same
    // order; empty before the first run.
    QList<ComPtr<IDiaryPost>> RunPosts;
    QList<PostReport> RunReports;

    void LoadDiaryFile(const QString& path);
    // Loads the files one after another as Load does (dropped files).
    void LoadDiaryFiles(const QStringList& paths);
    void ShowStatus(const QString& text);
    // The post now sent, number of total; the title shows it while the window is
    // minimised during the run.
    void ShowRunProgress(int number, int total);
    // A run's mark on a line whose post stays queued ("not sent", "left out"), with why
    // as its tip; an empty mark takes it away. The marks last until the next load.
    void MarkPost(int row, const QString& mark, const QString& why);
    QString PostMark(int row) const;
    // The status bar's text as ShowStatus set it, the leading tab included.
    QString StatusText() const { return m_statusText; }
    void UpdateControls();
    void LoadSettings();
    void SaveSettings();

    // Event handlers, public so that the workflow and tests can drive them.
    void cmdLoadFile_Click();
    void cmdClear_Click();
    void cmdProxy_Click();
    void cmdSendPosts_Click();
    void cmdStop_Click();
    // Stop, Escape or a close request during a run: the run stops after the post being
    // sent, and the status says so at once.
    void RequestStop();
    // The selected post as it will be published, in a window of its own.
    void ShowPublishedPreview();
    // Asks for a file and writes the last run's report into it as CSV.
    void SaveRunReport();
    void lstPosts_DblClick();
    void lstPosts_KeyDown(int key, Qt::KeyboardModifiers shift);
    // True when the key was handled by the window and goes no further.
    bool Form_KeyDown(int key, Qt::KeyboardModifiers shift);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Form_Load();
    void ArrangeControls();
    void placeControls();
    void Clear();
    void UpdateTitle();

    // Every control's place at the designed size; a larger window gives the extra room
    // to the list, and the button column keeps its distance from the right edge.
    void RememberDesignedLayout();
    struct DesignedPlace
    {
        QWidget* control;
        QRect rect;
    };
    QList<DesignedPlace> m_designedPlaces;
    QSize m_designedSize;

    QLabel* m_statusLabel;
    QString m_statusText;
    QString m_runProgress;
};
