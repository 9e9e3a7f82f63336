/*
 * The main window: a list of queued diary posts with buttons to load, clear, send and stop, and
 * the run that sends them. LoadDiaryFile reads a file picked through Load or dropped on the
 * window, checks its post times, leaves out posts already queued or held as published, and appends
 * the rest to lstPosts and LoadedPosts, which stay matched row for row. Send hands the window to
 * MainWindowRun and RunUpload with a RunCompanion beside them, while IsSending disables every
 * control except Stop and turns Escape and the close box into stop requests. Settings load at
 * start and save on close, and the layout stretches from the designed size recorded by
 * ArrangeControls.
 */
#include "poster/workflow/frmMain.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/process/ChildWaitHook.h"
#include "platform/ui/MsgBox.h"
#include "platform/ui/QuietWindows.h"
#include "poster/run/UploadRun.h"
#include "poster/run/modDateFormat.h"
#include "poster/run/modPostListLine.h"
#include "poster/run/modQueuedPosts.h"
#include "poster/service/modApp.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modPublishJournal.h"
#include "poster/workflow/MainWindowRun.h"
#include "poster/workflow/RunCompanion.h"
#include "poster/workflow/frmPreview.h"
#include "poster/workflow/modAppWindowTitle.h"
#include "poster/workflow/modCheckDiaryPostTimes.h"
#include "poster/workflow/modCheckPublishedPosts.h"
#include "poster/workflow/modConfigProxyHT.h"
#include "poster/workflow/modFormLayout.h"
#include "poster/workflow/modMain.h"
#include "poster/workflow/modWaitTimeSupport.h"
#include "support/dialogs/OpenFileDialog.h"
#include "support/diary/DiaryFileReader.h"
#include "support/olvsupport0100/olvsupport0100.h"
#include "support/olvsupportfbe0100/olvsupportfbe0100.h"
#include "support/settings/SettingsStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <new>

namespace {
// The design-time client area, with the status bar along its bottom edge.
constexpr int DesignWidth = 7335;
// Twips; placeControls divides by TwipsPerPixel, so the pixel size follows that factor.
constexpr int DesignHeight = 4620;
constexpr int StatusBarHeight = 330;

// Keys read by LoadSettings and written by SaveSettings.
const QString WindowPlacement = QStringLiteral("Window placement");
const QString SendWithOriginalTime = QStringLiteral("Send With Original Time");
const QString SendAsBackdated = QStringLiteral("Send As Backdated");
const QString WaitTimeIndex = QStringLiteral("Wait Time Index");
const QString WindowMaximized = QStringLiteral("Window Maximized");

// The selected line's index, or -1 when no line is selected.
int selectedIndex(const QListWidget* list)
{
    // A current item that is not selected, for example after clearSelection, counts as no
    // selection.
    const QListWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? list->currentRow() : -1;
}

ComPtr<ISettingsStore> settingsStore()
{
    return createObject<ISettingsStore>(CLSID_SettingsStore);
}

// A store failure raises the store's own error, which names the file and the cause.
void check(HRESULT hr)
{
    checkCall(hr, QStringLiteral("SettingsStore"));
}

// A handler met an error that nothing else handles: tell the user and stay alive.
void reportError(const std::exception& error)
{
    // Out of memory gets a fixed text; any other exception shows its what() decoded as UTF-8.
    msgBox(dynamic_cast<const std::bad_alloc*>(&error)
               ? QStringLiteral("Out of memory: the command could not be finished.")
               : QString::fromUtf8(error.what()),
           vbCritical, App().Title);
}

// What a run left of a post that stays in the list ("not sent", "left out").
constexpr int RunMarkRole = Qt::UserRole + 1;

// The focus mark around the current line, in a colour that stands out from the
// selection too (the style's own mark vanishes on a selected line); and the mark a run
// left on a line, at its right end, where it hides none of the post's text.
class FocusMarkDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the default item first, then the run mark, then the focus frame, so the frame lies
    // over both.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (const QString mark = index.data(RunMarkRole).toString(); !mark.isEmpty()) {
            painter->save();
            const QString text = QStringLiteral(" \u2716 ") + mark + QLatin1Char(' ');
            // The box is the text's width plus two pixels. moveCenter centres it on the row
            // vertically, then moveRight sets it two pixels inside the right edge while keeping
            // that vertical centre.
            QRect box = option.fontMetrics.boundingRect(text).adjusted(0, 0, 2, 0);
            box.moveCenter(option.rect.center());
            box.moveRight(option.rect.right() - 2);
            painter->fillRect(box, QColor(0xB0, 0x20, 0x20));
            painter->setPen(Qt::white);
            painter->drawText(box, Qt::AlignCenter, text);
            painter->restore();
        }
        // Only the focused item draws the dotted frame; on a selected row it takes the
        // highlighted-text colour so that it shows against the selection.
        if (!(option.state & QStyle::State_HasFocus))
            return;
        painter->save();
        QPen pen(option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        pen.setStyle(Qt::DotLine);
        painter->setPen(pen);
        // The frame is inset one pixel at the right and bottom so that it stays inside the row's
        // rectangle.
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

bool isDiaryDrop(const QMimeData* data)
{
    // Accepts only drops in which every URL is a local file: one remote URL rejects the whole
    // drop, and file types are not checked here.
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (!url.isLocalFile())
            return false;
    return true;
}
} // namespace

frmMain::frmMain(QWidget* parent) : QWidget(parent), SendPostFunction(SendPost)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("MAIN"));
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));

    lstPosts = new QListWidget(this);
    lstPosts->setObjectName(QStringLiteral("lstPosts"));
    lstPosts->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lstPosts->setUniformItemSizes(true); // keeps a list of 100,000 posts quick
    lstPosts->setSelectionMode(QAbstractItemView::SingleSelection);
    lstPosts->setContextMenuPolicy(Qt::CustomContextMenu);
    // The delegate is parented to the list, which deletes it.
    lstPosts->setItemDelegate(new FocusMarkDelegate(lstPosts));

    const auto button = [this](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        // With setAutoDefault(false), focus does not make a button the default, so Enter stays
        // with the key handlers.
        b->setAutoDefault(false);
        return b;
    };
    cmdClear = button("cmdClear", "Clear");
    cmdLoadFile = button("cmdLoadFile", "Load");
    cmdUserpics = button("cmdUserpics", "Userpics");
    cmdProxy = button("cmdProxy", "Proxy");
    cmdSendPosts = button("cmdSendPosts", "Send");
    cmdStop = button("cmdStop", "Stop");

    cboWaitTime = new QComboBox(this);
    cboWaitTime->setObjectName(QStringLiteral("cboWaitTime"));

    chkSendWithOriginalTime = new QCheckBox(QStringLiteral("Send posts with original date"), this);
    chkSendWithOriginalTime->setObjectName(QStringLiteral("chkSendWithOriginalTime"));
    chkSendWithOriginalTime->setToolTip(
        QStringLiteral(" Check to send posts with dates from headers, not current date "));
    chkSendAsBackdated = new QCheckBox(QStringLiteral("Send as backdated"), this);
    chkSendAsBackdated->setObjectName(QStringLiteral("chkSendAsBackdated"));
    chkSendAsBackdated->setToolTip(
        QStringLiteral(" See ReadMe.TXT file for info on this checkbox "));

    stStatus = new QStatusBar(this);
    stStatus->setObjectName(QStringLiteral("stStatus"));
    stStatus->setSizeGripEnabled(false);
    // The label fills the bar and carries all of the status text; ShowStatus writes to it.
    m_statusLabel = new QLabel(stStatus);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    stStatus->addWidget(m_statusLabel, 1);

    mnuPosts = new QMenu(this);
    mnuPosts->setObjectName(QStringLiteral("mnuPosts"));
    // The shortcut in the caption is display only; Shift+Enter itself is handled in eventFilter.
    mnuPreview = mnuPosts->addAction(QStringLiteral("Preview\tShift+Enter"));
    mnuPreview->setObjectName(QStringLiteral("mnuPreview"));
    mnuSaveRunReport = mnuPosts->addAction(QStringLiteral("Save run report..."));
    mnuSaveRunReport->setObjectName(QStringLiteral("mnuSaveRunReport"));

    placeControls();
    // Diary files dropped from a file manager load as Load does.
    setAcceptDrops(true);
    ShowFocusMarks(this);

    SetTabOrderAndKeyPreview(this, {lstPosts, chkSendWithOriginalTime, chkSendAsBackdated, cmdClear,
                                    cmdLoadFile, cmdUserpics, cmdProxy, cmdSendPosts, cmdStop,
                                    cboWaitTime});

    connect(cmdLoadFile, &QPushButton::clicked, this, &frmMain::cmdLoadFile_Click);
    connect(cmdClear, &QPushButton::clicked, this, &frmMain::cmdClear_Click);
    connect(cmdProxy, &QPushButton::clicked, this, &frmMain::cmdProxy_Click);
    connect(cmdSendPosts, &QPushButton::clicked, this, &frmMain::cmdSendPosts_Click);
    connect(cmdStop, &QPushButton::clicked, this, &frmMain::cmdStop_Click);
    connect(lstPosts, &QListWidget::doubleClicked, this, &frmMain::lstPosts_DblClick);
    // No menu appears during a run. Preview needs a selected line, and the report needs the posts
    // kept from a run.
    connect(lstPosts, &QWidget::customContextMenuRequested, this, [this](const QPoint& where) {
        if (IsSending)
            return;
        mnuPreview->setEnabled(selectedIndex(lstPosts) >= 0);
        mnuSaveRunReport->setEnabled(!RunPosts.isEmpty());
        mnuPosts->popup(lstPosts->viewport()->mapToGlobal(where));
    });
    connect(mnuPreview, &QAction::triggered, this, &frmMain::ShowPublishedPreview);
    connect(mnuSaveRunReport, &QAction::triggered, this, &frmMain::SaveRunReport);

    // Form_Load runs last, when every control exists and is placed.
    Form_Load();
}

frmMain::~frmMain() = default;

void frmMain::placeControls()
{
    PlaceControl(lstPosts, 120, 120, 5775, 3435);
    PlaceControl(cmdClear, 6000, 120, 1215, 435);
    PlaceControl(cmdLoadFile, 6000, 600, 1215, 435);
    PlaceControl(cmdUserpics, 6000, 1200, 1215, 435);
    PlaceControl(cmdProxy, 6000, 1680, 1215, 435);
    PlaceControl(cmdSendPosts, 6000, 2280, 1215, 435);
    PlaceControl(cmdStop, 6000, 2760, 1215, 435);
    PlaceControl(cboWaitTime, 6000, 3360, 1215, 330);
    PlaceControl(chkSendWithOriginalTime, 180, 3720, 2835, 255);
    PlaceControl(chkSendAsBackdated, 180, 4020, 2115, 255);
    PlaceControl(stStatus, 0, DesignHeight - StatusBarHeight, DesignWidth, StatusBarHeight);
    // Sets the starting size from the design; ArrangeControls then shrinks it and records the
    // result.
    resize(DesignWidth / TwipsPerPixel, DesignHeight / TwipsPerPixel);
}

void frmMain::RememberDesignedLayout()
{
    // Records the size and each control's geometry as the base for resizeEvent. It is called after
    // ArrangeControls has hidden and moved controls, and the minimum size keeps the window from
    // going smaller than this layout.
    m_designedSize = size();
    m_designedPlaces.clear();
    for (QWidget* control :
         {static_cast<QWidget*>(lstPosts), static_cast<QWidget*>(cmdClear),
          static_cast<QWidget*>(cmdLoadFile), static_cast<QWidget*>(cmdUserpics),
          static_cast<QWidget*>(cmdProxy), static_cast<QWidget*>(cmdSendPosts),
          static_cast<QWidget*>(cmdStop), static_cast<QWidget*>(cboWaitTime),
          static_cast<QWidget*>(chkSendWithOriginalTime), static_cast<QWidget*>(chkSendAsBackdated),
          static_cast<QWidget*>(stStatus)})
        m_designedPlaces.append({control, control->geometry()});
    setMinimumSize(m_designedSize);
}

void frmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Until RememberDesignedLayout has run, a resize leaves the controls where they are.
    if (m_designedPlaces.isEmpty())
        return;
    // Example: designed 500×300 and now 600×350 give dx=100 and dy=50. The list grows 100 wider
    // and 50 taller, the status bar moves down 50 and widens by 100, the check boxes move down 50,
    // and the buttons and wait box move right 100.
    const int dx = width() - m_designedSize.width();
    const int dy = height() - m_designedSize.height();
    for (const DesignedPlace& place : std::as_const(m_designedPlaces)) {
        QRect rect = place.rect;
        if (place.control == lstPosts)
            rect.adjust(0, 0, dx, dy);
        else if (place.control == stStatus)
            rect.adjust(0, dy, dx, dy);
        else if (place.control == chkSendWithOriginalTime || place.control == chkSendAsBackdated)
            rect.translate(0, dy);
        else // the button column and the wait-time box
            rect.translate(dx, 0);
        place.control->setGeometry(rect);
    }
}

void frmMain::Form_Load()
{
    bool inIde = false;
    // A failing IDE check goes through checkStatus rather than being skipped.
    checkStatus(sxIsInIDE(&inIde), "sxIsInIDE");
    if (!inIde)
        suSetWindowResIconAll(this, QStringLiteral("A_MAIN"));
    sxFixUserControlsContainerWindow();
    setWindowTitle(WindowTitle());
    // ArrangeControls comes before LoadSettings, so the stored placement applies to the reduced
    // designed size and the wait list is filled before its stored index is chosen.
    ArrangeControls();
    LoadSettings();
    // ShowStatus right after Clear replaces its "List was cleared" text with an empty one.
    Clear();
    ShowStatus(QString());
}

void frmMain::ArrangeControls()
{
    FillWaitTimeList(cboWaitTime);

    cmdUserpics->hide();
    // d is the gap from the hidden Userpics button to Proxy; each control below moves up by d to
    // close the hole.
    const int d = cmdProxy->y() - cmdUserpics->y();
    for (QWidget* control : {static_cast<QWidget*>(cmdProxy), static_cast<QWidget*>(cmdSendPosts),
                             static_cast<QWidget*>(cmdStop), static_cast<QWidget*>(cboWaitTime)})
        control->move(control->x(), control->y() - d);

    // The options keep working through their stored values; the band that shows them
    // goes away.
    chkSendAsBackdated->hide();
    chkSendWithOriginalTime->hide();
    // band is the height from the option boxes' top edge to the status bar; the window and the bar
    // both lose that much, so the bar stays along the bottom edge.
    const int band = stStatus->y() - chkSendWithOriginalTime->y();
    resize(width(), height() - band);
    stStatus->move(stStatus->x(), stStatus->y() - band);
    // This is the designed size: the least the window takes, and its size at first.
    RememberDesignedLayout();
}

void frmMain::LoadSettings()
{
    try {
        const ComPtr<ISettingsStore> store = settingsStore();
        bool found = false;
        check(store->LoadFormPlacement(QString(), WindowPlacement, this, App(), 0, width(),
                                       height(), true, &found));
        // With no stored placement, the window is centred.
        if (!found)
            sxCenterFormEx(this, 0);

        QVariant value;
        // The placement keeps the normal size; a window left maximised comes back so.
        check(store->GetValue(QString(), WindowMaximized, skBoolean, false, App(), true, &value));
        if (value.toBool())
            setWindowState(windowState() | Qt::WindowMaximized);
        check(
            store->GetValue(QString(), SendWithOriginalTime, skBoolean, true, App(), true, &value));
        chkSendWithOriginalTime->setChecked(value.toBool());
        check(store->GetValue(QString(), SendAsBackdated, skBoolean, false, App(), true, &value));
        chkSendAsBackdated->setChecked(value.toBool());
        check(store->GetValue(QString(), WaitTimeIndex, skInteger, 0, App(), true, &value));
        const int index = value.toInt();
        // An index outside the filled list falls back to the first entry.
        cboWaitTime->setCurrentIndex(index >= 0 && index < cboWaitTime->count() ? index : 0);
    } catch (const std::exception&) {
        // Whatever could not be read keeps its default.
        if (cboWaitTime->currentIndex() < 0)
            cboWaitTime->setCurrentIndex(0);
    }
}

void frmMain::SaveSettings()
{
    // The first failing write throws and skips the rest; closeEvent reports it and closes anyway.
    const ComPtr<ISettingsStore> store = settingsStore();
    check(store->SaveFormPlacement(QString(), WindowPlacement, this, App(), true));
    check(store->SaveValue(QString(), WindowMaximized, skBoolean, isMaximized(), App(), true));
    check(store->SaveValue(QString(), SendWithOriginalTime, skBoolean,
                           chkSendWithOriginalTime->isChecked(), App(), true));
    check(store->SaveValue(QString(), SendAsBackdated, skBoolean, chkSendAsBackdated->isChecked(),
                           App(), true));
    // The index is stored as a 16-bit integer.
    check(store->SaveValue(QString(), WaitTimeIndex, skInteger,
                           QVariant::fromValue(static_cast<qint16>(cboWaitTime->currentIndex())),
                           App(), true));
}

void frmMain::ShowStatus(const QString& text)
{
    // The leading tab centres the text in the status bar's simple style.
    m_statusText = QLatin1Char('\t') + text;
    // The label shows the text without the tab, while m_statusText keeps the tabbed form.
    m_statusLabel->setText(text);
}

void frmMain::UpdateControls()
{
    // During a run only Stop is enabled; when idle, Clear and Send also need at least one post.
    const bool idle = !IsSending;
    const bool filled = lstPosts->count() > 0;
    for (QWidget* control :
         {static_cast<QWidget*>(chkSendWithOriginalTime), static_cast<QWidget*>(chkSendAsBackdated),
          static_cast<QWidget*>(cmdLoadFile), static_cast<QWidget*>(cmdProxy),
          static_cast<QWidget*>(cmdUserpics), static_cast<QWidget*>(cboWaitTime),
          static_cast<QWidget*>(lstPosts)})
        control->setEnabled(idle);
    cmdClear->setEnabled(idle && filled);
    cmdSendPosts->setEnabled(idle && filled);
    cmdStop->setEnabled(!idle);
    // Focus goes to a control that stays enabled: the list when idle, Stop during a run.
    if (idle)
        lstPosts->setFocus();
    else
        cmdStop->setFocus();
    UpdateTitle();
}

void frmMain::UpdateTitle()
{
    // Minimised, the title in the taskbar is all the user sees of a run.
    if (IsSending && isMinimized() && !m_runProgress.isEmpty())
        setWindowTitle(WindowTitle(QString(), m_runProgress));
    else
        setWindowTitle(WindowTitle(QString(), QString::number(lstPosts->count())));
}

void frmMain::MarkPost(int row, const QString& mark, const QString& why)
{
    QListWidgetItem* item = lstPosts->item(row);
    // A row with no item is ignored.
    if (!item)
        return;
    item->setData(RunMarkRole, mark);
    // The tooltip is the mark alone, or "mark: why" when a reason is given; an empty mark removes
    // the painted box.
    item->setToolTip(why.isEmpty() ? mark : mark + QStringLiteral(": ") + why);
}

QString frmMain::PostMark(int row) const
{
    const QListWidgetItem* item = lstPosts->item(row);
    return item ? item->data(RunMarkRole).toString() : QString();
}

void frmMain::ShowRunProgress(int number, int total)
{
    // Example: number 3 and total 10 give "3 of 10", which the title shows only while the window
    // is minimised during a run.
    m_runProgress = QStringLiteral("%1 of %2").arg(number).arg(total);
    UpdateTitle();
}

void frmMain::changeEvent(QEvent* event)
{
    // Minimising or restoring switches the title between the progress and the post count.
    if (event->type() == QEvent::WindowStateChange)
        UpdateTitle();
    QWidget::changeEvent(event);
}

void frmMain::LoadDiaryFile(const QString& path)
{
    const ComPtr<IDiaryFileReader> reader = createObject<IDiaryFileReader>(CLSID_DiaryFileReader);
    // A file that fails to load is reported with the reader's last error, and nothing is added.
    if (!reader->LoadFile(path)) {
        msgBox(path + QStringLiteral("\r\n\r\nCan't open diary file.\r\n\r\n") +
                   reader->LastError(),
               vbCritical, App().Title);
        return;
    }
    const ComPtr<IDiaryPostList> posts = reader->Posts();
    // When CheckDiaryPostTimes returns false the load stops and nothing is queued.
    if (!CheckDiaryPostTimes(posts.get()))
        return;
    const int count = posts->Count();
    // Posts already queued are left out; the journal asks about the others.
    QList<bool> queued(count, true);
    // queued starts true for every post. LeaveOutQueuedPosts clears the entries already in
    // LoadedPosts and returns their count, then CheckPublishedPosts may clear more.
    const int repeats = LeaveOutQueuedPosts(LoadedPosts, posts.get(), &queued);
    CheckPublishedPosts(posts.get(), &queued);

    QStringList lines;
    lines.reserve(count);
    // Lines and LoadedPosts grow together, so list row i stays LoadedPosts[i].
    LoadedPosts.reserve(LoadedPosts.size() + count);
    for (int i = 0; i < count; ++i) {
        if (!queued.at(i))
            continue;
        ComPtr<IDiaryPost> post = posts->Item(i);
        lines << PostListLine(post.get());
        LoadedPosts.append(std::move(post));
    }
    const int appended = static_cast<int>(lines.size());
    // A load starts afresh: the marks of earlier runs go.
    for (int row = 0; row < lstPosts->count(); ++row)
        MarkPost(row, QString(), QString());
    lstPosts->addItems(lines);

    QString status =
        QStringLiteral("Loaded posts: %1 (%2 total)").arg(appended).arg(LoadedPosts.size());
    // Example: a file of 10 posts with 2 already queued and 1 cleared by the journal gives
    // appended 7, so the status ends "1 left out, 2 already queued".
    if (appended + repeats < count)
        status += QStringLiteral(", %1 left out").arg(count - appended - repeats);
    if (repeats > 0)
        status += QStringLiteral(", %1 already queued").arg(repeats);
    ShowStatus(status);
    if (repeats > 0)
        msgBox(QStringLiteral("%1 of the %2 posts in this file are in the queue already; they "
                              "were not queued again.")
                   .arg(repeats)
                   .arg(count),
               vbInformation, App().Title);
    // The first row becomes current whenever the list holds any posts, even when this load added
    // none.
    if (lstPosts->count() > 0)
        lstPosts->setCurrentRow(0);
}

void frmMain::LoadDiaryFiles(const QStringList& paths)
{
    // Each file loads on its own, so an error in one is reported and the next is still tried.
    for (const QString& path : paths) {
        try {
            LoadDiaryFile(path);
        } catch (const std::exception& error) {
            reportError(error);
        }
    }
    // Controls are updated and the beep sounds once, after all the files.
    UpdateControls();
    QApplication::beep();
}

void frmMain::cmdLoadFile_Click()
{
    try {
        const QString path = AskDiaryFileName();
        // An empty path ends the command with no change.
        if (path.isEmpty())
            return;
        LoadDiaryFile(path);
        UpdateControls();
        QApplication::beep();
    } catch (const std::exception& error) {
        reportError(error);
    }
}

void frmMain::dragEnterEvent(QDragEnterEvent* event)
{
    // Not while a run owns the queue.
    if (!IsSending && isDiaryDrop(event->mimeData()))
        event->acceptProposedAction();
}

void frmMain::dropEvent(QDropEvent* event)
{
    // Checked again, because a run may have started since dragEnterEvent.
    if (IsSending || !isDiaryDrop(event->mimeData()))
        return;
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        paths << url.toLocalFile();
    event->acceptProposedAction();
    // Loaded once the drop is over, so that the file manager is not held while the
    // duplicate and journal boxes wait for an answer.
    QTimer::singleShot(0, this, [this, paths] {
        // IsSending is checked once more when the timer fires, since a run may have started in
        // between.
        if (!IsSending)
            LoadDiaryFiles(paths);
    });
}

void frmMain::Clear()
{
    lstPosts->clear();
    // Both lists empty together, which keeps their rows matched.
    LoadedPosts = {};
    UpdateControls();
    ShowStatus(QStringLiteral("List was cleared"));
}

void frmMain::cmdClear_Click()
{
    Clear();
}

void frmMain::cmdProxy_Click()
{
    ConfigureNewProxySettings();
}

void frmMain::cmdSendPosts_Click()
{
    if (IsSending)
        return;
    if (chkSendAsBackdated->isChecked()) {
        const QString warning =
            QStringLiteral("\"Send as backdated\" is enabled. Your friends will ") +
            QStringLiteral("not be notified about your new posts. Use this option ") +
            QStringLiteral("only if you really need it.") + QStringLiteral("\r\n\r\n") +
            QStringLiteral("Continue with this option?");
        // Cancelling the warning returns before any run state is set, so the window stays idle.
        if (msgBox(warning, vbOKCancel | vbExclamation, App().Title) == vbCancel)
            return;
    }

    // IsSending is set before UpdateControls, so every control except Stop turns off.
    IsSending = true;
    StopRequested = false;
    m_runProgress.clear();
    UpdateControls();
    // The run's boxes stand over this window, and keep off the keyboard of a user who
    // works elsewhere, up to the box that ends the run.
    setRunWindow(this);
    // The guard clears the run window on every way out, including the exception path.
    const auto noRunWindow = qScopeGuard([] { setRunWindow(nullptr); });
    // While wget runs, the window stays painted and sees Stop, Escape and the close box;
    // every control that could start a request is disabled meanwhile.
    SetChildWaitHook([] { QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers); });
    // backToIdle runs on both the failure and the success path before any message box, so the
    // window is usable while the box shows.
    const auto backToIdle = [this] {
        SetChildWaitHook({});
        // Another program may publish with the journal again.
        ReleaseJournalClaim();
        IsSending = false;
        StopRequested = false;
        UpdateControls();
    };
    // The companion asks this lambda, which returns LoadedPosts' size at the moment of the call.
    RunCompanion companion(this, [this] { return static_cast<int>(LoadedPosts.size()); });
    UploadRunResult result{};
    try {
        // WaitChoice is the combo index plus one, so the first entry gives 1.
        WaitChoice = cboWaitTime->currentIndex() + 1;
        MainWindowRun steps(*this);
        result = RunUpload(steps, WaitChoice);
        companion.finished(result.end);
    } catch (const std::exception& error) {
        // The post being sent stays queued; the window must be usable again.
        backToIdle();
        ShowStatus(StoppedStatus);
        // The companion hears of the failure before the error box appears.
        companion.failed(QString::fromUtf8(error.what()));
        reportError(error);
        return;
    }
    backToIdle();
    // Only AllDone gets a closing box; other ends show no message here.
    if (result.end == UploadRunEnd::AllDone) {
        ShowStatus(QString());
        QString done = QStringLiteral("All done! ^_^v");
        if (result.passedOver > 0)
            done += QStringLiteral("\r\n\r\n%1 of the posts were left out: the service refused "
                                   "them. They stay in the list, marked.")
                        .arg(result.passedOver);
        if (result.leftOut > 0)
            done += QStringLiteral("\r\n\r\n%1 of the posts were not sent, because Brivet "
                                   "has them already (the publish journal holds them as "
                                   "published).")
                        .arg(result.leftOut);
        msgBox(done, vbInformation, App().Title);
    }
}

void frmMain::cmdStop_Click()
{
    RequestStop();
}

void frmMain::RequestStop()
{
    // Only sets the flag, and the run acts on it at its next check; a flag set outside a run is
    // reset when the next Send starts.
    StopRequested = true;
    if (IsSending)
        ShowStatus(StoppingStatus);
}

void frmMain::ShowPublishedPreview()
{
    const int index = selectedIndex(lstPosts);
    // A row with no matching post does nothing.
    if (index < 0 || index >= LoadedPosts.size())
        return;
    const ComPtr<IDiaryPost>& post = LoadedPosts.at(index);
    // One preview per post: asked again, the open one comes to the front.
    const QList<frmPreview*> open = findChildren<frmPreview*>(Qt::FindDirectChildrenOnly);
    for (frmPreview* preview : open) {
        // A hidden preview of the same post does not count, and a new one is made.
        if (preview->post() == post.get() && preview->isVisible()) {
            if (preview->isMinimized())
                preview->showNormal();
            preview->raise();
            preview->activateWindow();
            return;
        }
    }
    try {
        // Parented to this window so that findChildren finds it next time; it is deleted on close.
        auto* preview = new frmPreview(post, this);
        preview->setAttribute(Qt::WA_DeleteOnClose);
        // A further preview stands a step down and right of the last one, not on it.
        frmPreview* last = nullptr;
        for (frmPreview* other : open)
            if (other->isVisible())
                last = other;
        // Example: the last visible preview at (100, 80) puts the new one at (124, 104).
        if (last)
            preview->move(last->pos() + QPoint(24, 24));
        preview->show();
    } catch (const std::exception& error) {
        // A body the converter refuses: say why, as the run would.
        reportError(error);
    }
}

void frmMain::SaveRunReport()
{
    // RunPosts and RunReports hold the last run, index for index, and the report needs both.
    if (RunPosts.isEmpty())
        return;
    OpenFileDialog dialog;
    dialog.Filter = QStringLiteral("CSV files|*.csv|All files|*.*");
    dialog.Owner = this;
    dialog.FileName = QStringLiteral("brivet-report-%1.csv")
                          .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    dialog.DefaultExt = QStringLiteral("csv");
    if (!dialog.ShowSave())
        return;
    // The entry ids and times of the published posts are the journal's.
    QList<PostReport> reports = RunReports;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        // Only published and published-before rows are looked up; when the journal has no record,
        // the report keeps its own entry id and time.
        if (reports[i].outcome != PostOutcome::Published &&
            reports[i].outcome != PostOutcome::PublishedBefore)
            continue;
        JournalRecord record;
        QString ignored;
        if (Journal().lookup(ServiceJournalScope(), PublishJournal::identity(RunPosts[i].get()),
                             &record, &ignored)) {
            reports[i].entryId = record.entryId;
            reports[i].when = record.publishedAt;
        }
    }
    QString error;
    // WriteRunReport stops at the shorter of RunPosts and reports.
    if (!WriteRunReport(dialog.FileName, newDiaryPostList(RunPosts).get(), reports, &error))
        msgBox(dialog.FileName + QStringLiteral("\r\n\r\nCan't save the run report.\r\n\r\n") +
                   error,
               vbCritical, App().Title);
}

void frmMain::lstPosts_DblClick()
{
    try {
        const int index = selectedIndex(lstPosts);
        if (index < 0 || index >= LoadedPosts.size())
            return;
        const ComPtr<IDiaryPost> post = LoadedPosts.at(index);
        QString header = post->Title();
        // Example: a post titled Trip and marked 18+ gets the header "Trip | 18+ | date"; with no
        // title and no 18+ mark, the header is the date alone.
        if (post->AdultOnly()) {
            if (!header.isEmpty())
                header += QStringLiteral(" | ");
            header += QStringLiteral("18+");
        }
        if (!header.isEmpty())
            header += QStringLiteral(" | ");
        header += GeneralDateText(post->PostDate());
        const QString text =
            QStringLiteral("===[ ") + header + QStringLiteral(" ]===\r\n\r\n") + post->Body();
        int pressed = 0;
        // Any exception while building or showing the text is dropped without a message.
        sxMsgBox2(text, vbInformation, QString(), &pressed);
    } catch (const std::exception&) {
    }
}

void frmMain::lstPosts_KeyDown(int key, Qt::KeyboardModifiers shift)
{
    if (key != Qt::Key_Delete || shift != Qt::NoModifier)
        return;
    try {
        const int i = selectedIndex(lstPosts);
        if (i < 0)
            return;
        // The line goes first; a row past the end of LoadedPosts removes only the line.
        delete lstPosts->takeItem(i);
        if (i >= LoadedPosts.size())
            return;
        LoadedPosts.removeAt(i);
        // Removing the last row makes the row above current, and removing the only row leaves
        // nothing selected. Example: deleting row 4 of 5 makes row 3 current; otherwise the row
        // that moved up into i becomes current.
        if (i > lstPosts->count() - 1) {
            lstPosts->setCurrentRow(i - 1);
            if (i - 1 < 0)
                lstPosts->clearSelection();
        } else {
            lstPosts->setCurrentRow(i);
        }
        // Posts are numbered from 1 in the status.
        ShowStatus(QStringLiteral("Post #%1 was removed").arg(i + 1));
        UpdateControls();
    } catch (const std::exception&) {
    }
}

bool frmMain::Form_KeyDown(int key, Qt::KeyboardModifiers shift)
{
    // During a run only plain Escape is taken, as a stop request; every other key, help included,
    // goes on.
    if (IsSending) {
        if (key == Qt::Key_Escape && shift == Qt::NoModifier) {
            RequestStop();
            return true;
        }
        return false;
    }
    if (HandleHelpKey(this, key, shift))
        return true;
    if (key == Qt::Key_Escape && shift == Qt::NoModifier) {
        close();
        return true;
    }
    return false;
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers shift = ShiftState(keyEvent->modifiers());
        if (Form_KeyDown(keyEvent->key(), shift))
            return true;
        // Delete on the list is always consumed here, with or without modifiers, but
        // lstPosts_KeyDown acts only on plain Delete.
        if (watched == lstPosts && keyEvent->key() == Qt::Key_Delete) {
            lstPosts_KeyDown(keyEvent->key(), shift);
            return true;
        }
        if (watched == lstPosts) {
            const int key = keyEvent->key();
            const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
            // Shift+Enter: the post as it will be published; Enter or Space: the post
            // as a double click shows it.
            if (enter && shift == Qt::ShiftModifier) {
                ShowPublishedPreview();
                return true;
            }
            if ((enter || key == Qt::Key_Space) && shift == Qt::NoModifier) {
                lstPosts_DblClick();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::keyPressEvent(QKeyEvent* event)
{
    if (!Form_KeyDown(event->key(), ShiftState(event->modifiers())))
        QWidget::keyPressEvent(event);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    if (IsSending) {
        // The run stops at its next yield; the window stays.
        RequestStop();
        event->ignore();
        return;
    }
    try {
        // A failed save is reported, but the window still closes.
        SaveSettings();
    } catch (const std::exception& error) {
        reportError(error);
    }
    event->accept();
}

void frmMain::paintEvent(QPaintEvent*)
{
    suPaintDesktop2(this);
}
