/*
 * The logon window: it collects a user name and password, restores both and the window placement
 * from the settings store when it opens, and saves them back on every close. Proceed copies the
 * texts into LogonUserName and LogonPassword. It then either opens a main window or, when
 * ReenterCredentials runs the window modally in its own event loop, only closes it so that the
 * waiting run can log on again. The password goes through DecodePassword on load and
 * EncodePassword on save, and a stored value that cannot be decoded is kept until the user types a
 * new one. Key presses pass through Form_KeyDown for help, Escape and Enter.
 */
#include "poster/workflow/frmLogon.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/protect/DataProtection.h"
#include "platform/ui/MsgBox.h"
#include "poster/service/modApp.h"
#include "poster/service/modPasswordCryptor.h"
#include "poster/service/modPostSender.h"
#include "poster/workflow/frmMain.h"
#include "poster/workflow/modAppWindowTitle.h"
#include "poster/workflow/modConfigProxyHT.h"
#include "poster/workflow/modFormLayout.h"
#include "support/olvsupport0100/olvsupport0100.h"
#include "support/olvsupportfbe0100/olvsupportfbe0100.h"
#include "support/settings/SettingsStore.h"

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cerrno>
#include <cstring>
#include <exception>

namespace {
// Design size in twips; placeControls divides it by TwipsPerPixel to get the window's fixed pixel
// size.
constexpr int DesignWidth = 4800;
constexpr int DesignHeight = 2040;

const QString WindowPlacement = QStringLiteral("Window placement");
const QString UsernameKey = QStringLiteral("Username");
const QString PasswordKey = QStringLiteral("Password");

// Makes a new store object on each call; every read and write below makes its own.
ComPtr<ISettingsStore> settingsStore()
{
    return createObject<ISettingsStore>(CLSID_SettingsStore);
}

// A store failure raises the store's own error, which names the file and the cause.
void check(HRESULT hr)
{
    checkCall(hr, QStringLiteral("SettingsStore"));
}

// Reads key's text from the store's unnamed section, with empty text as the default. A failing
// call throws through check, so every caller catches.
QString storedText(const QString& key)
{
    QVariant value;
    check(settingsStore()->GetValue(QString(), key, skText, QString(), App(), true, &value));
    return value.toString();
}

void saveText(const QString& key, const QString& value)
{
    check(settingsStore()->SaveValue(QString(), key, skText, value, App(), true));
}

// Turns the error number of a failed key-folder write into text: ENOTDIR and EEXIST mean a file
// occupies the folder's path, and any other number gets the system message from strerror.
QString protectionFailureCause(int error)
{
    if (error == ENOTDIR || error == EEXIST)
        return QStringLiteral("a file stands in its place");
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

frmLogon::frmLogon(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmLogon"));
    setWindowTitle(QStringLiteral("LOGON"));
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));

    lblTag[0] = new QLabel(QStringLiteral("Username:"), this);
    lblTag[1] = new QLabel(QStringLiteral("Password:"), this);
    txtUsername = new QLineEdit(this);
    txtUsername->setObjectName(QStringLiteral("txtUsername"));
    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    lblTag[0]->setBuddy(txtUsername);
    lblTag[1]->setBuddy(txtPassword);

    // Focus never makes these buttons the default; only Proceed is set as default below, and Enter
    // is routed by Form_KeyDown.
    const auto button = [this](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    cmdProxy = button("cmdProxy", "Proxy...");
    cmdPostsList = button("cmdPostsList", "Proceed");
    cmdPostsList->setDefault(true);
    cmdCancel = button("cmdCancel", "Exit");

    // Controls are placed before Form_Load, so the fixed size exists when the stored placement is
    // loaded or the window is centred.
    placeControls();

    SetTabOrderAndKeyPreview(this, {txtUsername, txtPassword, cmdProxy, cmdPostsList, cmdCancel});

    // Both fields drive Proceed's state, so it follows every edit, including the texts set by
    // LoadLogonSettings and ReenterCredentials.
    connect(txtUsername, &QLineEdit::textChanged, this, &frmLogon::UpdateProceedButton);
    connect(txtPassword, &QLineEdit::textChanged, this, &frmLogon::UpdateProceedButton);
    connect(cmdProxy, &QPushButton::clicked, this, &frmLogon::cmdProxy_Click);
    connect(cmdPostsList, &QPushButton::clicked, this, &frmLogon::cmdPostsList_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmLogon::cmdCancel_Click);

    Form_Load();
}

frmLogon::~frmLogon() = default;

void frmLogon::placeControls()
{
    PlaceControl(lblTag[0], 240, 240, 1095, 255);
    PlaceControl(txtUsername, 1380, 180, 3180, 345);
    PlaceControl(lblTag[1], 240, 720, 1095, 255);
    PlaceControl(txtPassword, 1380, 660, 3180, 345);
    PlaceControl(cmdProxy, 240, 1380, 1215, 435);
    PlaceControl(cmdPostsList, 2160, 1380, 1215, 435);
    PlaceControl(cmdCancel, 3420, 1380, 1140, 435);
    setFixedSize(DesignWidth / TwipsPerPixel, DesignHeight / TwipsPerPixel);
}

void frmLogon::Form_Load()
{
    bool inIde = false;
    // The icon is set only when the check succeeds and reports no IDE; a failed check skips the
    // icon instead of throwing.
    if (sxIsInIDE(&inIde) >= 0 && !inIde)
        suSetWindowResIconAll(this, QStringLiteral("A_MAIN"));
    sxFixUserControlsContainerWindow();
    setWindowTitle(WindowTitle(QString(), QStringLiteral("Starting")));
    LoadLogonSettings();
    UpdateProceedButton();
}

void frmLogon::LoadLogonSettings()
{
    // Each item on its own: one that cannot be restored keeps its first state.
    bool found = false;
    // A placement read that throws counts as not found, and the window is centred instead.
    try {
        check(settingsStore()->LoadFormPlacement(QString(), WindowPlacement, this, App(), 0,
                                                 width(), height(), true, &found));
    } catch (const std::exception&) {
        found = false;
    }
    if (!found)
        sxCenterFormEx(this, 0);
    try {
        txtUsername->setText(storedText(UsernameKey));
    } catch (const std::exception&) {
    }
    try {
        const QString stored = storedText(PasswordKey);
        txtPassword->setText(DecodePassword(stored));
        // A value that this start cannot read (its key may be in a keychain that is not
        // running now) is kept until the user types another password.
        m_keepStoredPassword = !stored.isEmpty() && txtPassword->text().isEmpty();
    } catch (const std::exception&) {
    }
}

void frmLogon::SaveLogonSettings()
{
    // Each save runs inside step, so one failing write does not stop the others; all failures
    // together raise a single message afterwards.
    bool failed = false;
    const auto step = [&failed](const auto& save) {
        try {
            save();
        } catch (const std::exception&) {
            failed = true;
        }
    };
    step([this] {
        check(settingsStore()->SaveFormPlacement(QString(), WindowPlacement, this, App(), true));
    });
    step([this] { saveText(UsernameKey, txtUsername->text()); });
    const QString password = txtPassword->text();
    int protectionError = 0;
    // The password is written when the field holds text, or when it is empty and no unreadable
    // stored value needs keeping. Clearing the field therefore stores an empty password over a
    // readable one, but leaves an unreadable one in place.
    if (!password.isEmpty() || !m_keepStoredPassword) {
        // A key-folder failure comes back through protectionError rather than as an exception, and
        // the encoded text is still saved.
        const QString stored = EncodePassword(password, 2, &protectionError);
        step([&stored] { saveText(PasswordKey, stored); });
    }
    if (failed)
        msgBox(QStringLiteral("Your user name and password could not be saved for the next start."),
               vbExclamation, App().Title);
    // A protection failure gets its own message, naming the key folder and the cause, on top of
    // any save-failure message.
    if (protectionError != 0)
        msgBox(QStringLiteral("Your password is not remembered for the next start: its key could "
                              "not be kept in the folder %1 (%2).")
                   .arg(QDir::toNativeSeparators(protectionKeyFolder()),
                        protectionFailureCause(protectionError)),
               vbExclamation, App().Title);
}

void frmLogon::UpdateProceedButton()
{
    cmdPostsList->setEnabled(!txtUsername->text().isEmpty() && !txtPassword->text().isEmpty());
}

void frmLogon::cmdPostsList_Click()
{
    // The handler is public, so a direct call while Proceed is disabled does nothing.
    if (!cmdPostsList->isEnabled())
        return;
    // The globals are set before either path, so the reentry run and a new frmMain read the same
    // texts.
    LogonUserName = txtUsername->text();
    LogonPassword = txtPassword->text();
    if (m_reentry) {
        // The main window is open already; its run logs on with the new texts.
        m_reentered = true;
        close();
        return;
    }
    // The main window deletes itself when closed; m_mainWindow is a QPointer, so mainWindow() then
    // returns nullptr.
    auto* window = new frmMain;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    m_mainWindow = window;
    // Closing saves the settings through closeEvent.
    close();
}

void frmLogon::cmdProxy_Click()
{
    ConfigureNewProxySettings();
}

void frmLogon::cmdCancel_Click()
{
    close();
}

bool frmLogon::Form_KeyDown(int key, Qt::KeyboardModifiers shift)
{
    if (HandleHelpKey(this, key, shift))
        return true;
    // Escape acts through the Exit button, so it closes the window just as a click would.
    if (key == Qt::Key_Escape && shift == Qt::NoModifier) {
        cmdCancel->click();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && shift == Qt::NoModifier) {
        // A button with the focus takes Enter itself; elsewhere the default button does.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        QPushButton* target = focused ? focused : cmdPostsList;
        if (target->isEnabled())
            target->click();
        // Enter is consumed even when the target is disabled, so it never reaches a line edit.
        return true;
    }
    return false;
}

bool frmLogon::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        // Key presses seen by this filter go to Form_KeyDown first, and the handled ones stop
        // here.
        if (Form_KeyDown(keyEvent->key(), ShiftState(keyEvent->modifiers())))
            return true;
    } else if (event->type() == QEvent::FocusIn &&
               (watched == txtUsername || watched == txtPassword)) {
        auto* box = static_cast<QLineEdit*>(watched);
        // After the focus change, so that a mouse click does not undo the selection.
        QMetaObject::invokeMethod(
            box, [box] { sxTextBox_SelectAll(box); }, Qt::QueuedConnection);
        // The text is selected now and again once the focus change has settled.
        sxTextBox_SelectAll(box);
    }
    return QWidget::eventFilter(watched, event);
}

void frmLogon::keyPressEvent(QKeyEvent* event)
{
    if (!Form_KeyDown(event->key(), ShiftState(event->modifiers())))
        QWidget::keyPressEvent(event);
}

void frmLogon::closeEvent(QCloseEvent* event)
{
    // m_saved makes the save happen only once, however many close events arrive.
    if (!m_saved) {
        m_saved = true;
        SaveLogonSettings();
    }
    event->accept();
    // During reentry, closing ends the local event loop so that ReenterCredentials can return.
    if (m_reentry)
        m_reentry->quit();
}

bool frmLogon::ReenterCredentials()
{
    // A stack window: setText emits textChanged and so enables Proceed. m_reentry is set before
    // show, so Proceed takes the reentry branch and never opens a second main window.
    frmLogon window;
    window.setWindowModality(Qt::ApplicationModal);
    window.txtUsername->setText(LogonUserName);
    window.txtPassword->setText(LogonPassword);
    QEventLoop loop;
    window.m_reentry = &loop;
    window.show();
    window.activateWindow();
    window.txtPassword->setFocus(Qt::OtherFocusReason);
    window.txtPassword->selectAll();
    // Blocks here while processing events until closeEvent quits the loop; m_reentered is true
    // only if Proceed closed the window.
    loop.exec();
    window.m_reentry = nullptr;
    return window.m_reentered;
}

void frmLogon::paintEvent(QPaintEvent*)
{
    // The background is painted only by suPaintDesktop2.
    suPaintDesktop2(this);
}
