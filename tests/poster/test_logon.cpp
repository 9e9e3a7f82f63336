// The logon window with real widgets and a real settings file in a temporary home, and
// the proxy buttons of both windows with the component's real dialog.
#include "platform/com/ClassRegistry.h"
#include "platform/protect/DataProtection.h"
#include "platform/ui/MsgBox.h"
#include "poster/service/modApp.h"
#include "poster/service/modPasswordCryptor.h"
#include "poster/service/modPostSender.h"
#include "poster/service/modServiceAddress.h"
#include "poster/workflow/frmLogon.h"
#include "poster/workflow/frmMain.h"
#include "support/settings/SettingsStore.h"
#include "tests/TestSupport.h"
#include "tests/request/RequestFixtures.h"
#include "tests/sandbox/SandboxServer.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

namespace {
// Records the documents that the window asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL passed to open, in the order received. Tests count these to prove which keys
    // opened something.
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// Makes a new settings store through the class registry on each call, so the helpers keep no store
// between steps.
ComPtr<ISettingsStore> store()
{
    return createObject<ISettingsStore>(CLSID_SettingsStore);
}

QString storedText(const QString& key)
{
    QVariant value;
    store()->GetValue(QString(), key, skText, QStringLiteral("<none>"), App(), true, &value);
    return value.toString();
}

void storeText(const QString& key, const QString& value)
{
    // An ASSERT in a void helper ends only this helper when it fails. The calling test goes on
    // with the value unsaved.
    ASSERT_EQ(store()->SaveValue(QString(), key, skText, value, App(), true), S_OK);
}

// The raw lines of one section of the settings file.
QMap<QString, QVariant> rawSection(const QString& section)
{
    // Reads the INI file straight through QSettings rather than the store. Comparing two snapshots
    // then catches any rewrite of the section, not only values that change once the store decodes
    // them.
    QSettings file(settingsFileName(App()), QSettings::IniFormat);
    file.beginGroup(section);
    QMap<QString, QVariant> values;
    for (const QString& key : file.childKeys())
        values.insert(key, file.value(key));
    return values;
}

// Answers the modal proxy dialog once it is up. It comes from the component's own copy
// of the class, so it is reached by names.
void whenProxyDialogShows(std::function<void(QWidget*)> act)
{
    // Parented to the application so it outlives the caller. The click that opens the dialog
    // blocks in the dialog's modal loop, and this timer firing inside that loop is what answers
    // it.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        QWidget* dialog = QApplication::activeModalWidget();
        // Any other modal widget, or none yet, is skipped and looked for again 10 ms later.
        if (!dialog || dialog->objectName() != QStringLiteral("frmProxyConfig"))
            return;
        // Stopped and scheduled for deletion before act runs, so one dialog is answered once.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start(10);
}

void clickIn(QWidget* dialog, const char* button)
{
    // findChild returns null for a name that is not there, so the name must match the dialog's
    // object name exactly.
    dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
}

class LogonWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Deleting the settings file makes every test start as a first start, with no stored user,
        // password or placement.
        QFile::remove(settingsFileName(App()));
        // These globals are filled on Proceed. Clearing them keeps one test's logon from carrying
        // into the next.
        LogonUserName.clear();
        LogonPassword.clear();
    }
    void TearDown() override
    {
        // Main windows opened by Proceed are top-level and outlive the logon window. Closing them
        // with delete-on-close and then flushing deferred deletes destroys them before the next
        // test begins.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<frmMain*>(window)) {
                window->setAttribute(Qt::WA_DeleteOnClose);
                window->close();
            }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A window as start-up opens it.
    std::unique_ptr<frmLogon> open()
    {
        // Shown and waited for until exposed, because the placement, centring and focus checks
        // need a window the window system has really mapped.
        auto form = std::make_unique<frmLogon>();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    // Records each message box the code shows and answers it from the queue given to answer().
    // Tests assert on shown() to prove that no box, or exactly one, appeared.
    MsgBoxScript boxes;
};
} // namespace

TEST_F(LogonWindow, FirstStartIsCentredAndEmptyAndProceedNeedsBothFields)
{
    // The window has to come up centred, with both fields empty and Proceed disabled until each
    // field holds some text. The centring check allows a Manhattan distance of 10 pixels for frame
    // rounding.
    const auto form = open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Brivet poster :: Starting"));
    EXPECT_FALSE(form->windowIcon().pixmap(32, 32).isNull()); // the program's own icon
    EXPECT_TRUE(form->txtUsername->text().isEmpty());
    EXPECT_TRUE(form->txtPassword->text().isEmpty());
    EXPECT_EQ(form->txtPassword->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(form->cmdPostsList->isEnabled());
    const QPoint centre = form->screen()->availableGeometry().center();
    EXPECT_LE((form->frameGeometry().center() - centre).manhattanLength(), 10);

    QTest::keyClicks(form->txtUsername, QStringLiteral("me@example.com"));
    EXPECT_FALSE(form->cmdPostsList->isEnabled());
    // Clearing the name and then typing only a password still leaves Proceed off, because each
    // field is checked on its own.
    form->txtUsername->clear();
    QTest::keyClicks(form->txtPassword, QStringLiteral("secret"));
    EXPECT_FALSE(form->cmdPostsList->isEnabled());
    // Three spaces next to "secret" enable Proceed, so the check is for non-empty text, not for
    // trimmed text.
    QTest::keyClicks(form->txtUsername, QStringLiteral("   "));
    EXPECT_TRUE(form->cmdPostsList->isEnabled()); // spaces count as a name
}

TEST_F(LogonWindow, ProceedHandsOverBothTextsUnchangedAndOpensTheMainWindow)
{
    const auto form = open();
    // Neither text is trimmed: the leading and trailing spaces reach LogonUserName, LogonPassword
    // and the settings exactly as typed.
    QTest::keyClicks(form->txtUsername, QStringLiteral("  me@example.com "));
    QTest::keyClicks(form->txtPassword, QStringLiteral(" pass word "));
    // Return in the password field presses Proceed, which is enabled because both fields hold
    // text.
    QTest::keyClick(form->txtPassword, Qt::Key_Return);

    EXPECT_EQ(LogonUserName, QStringLiteral("  me@example.com "));
    EXPECT_EQ(LogonPassword, QStringLiteral(" pass word "));
    EXPECT_FALSE(form->isVisible());
    auto* main = dynamic_cast<frmMain*>(form->mainWindow());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    // The main window's title counts the queued posts, which is zero right after logon.
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Brivet poster :: 0"));
    EXPECT_EQ(storedText(QStringLiteral("Username")), QStringLiteral("  me@example.com "));
    // The password is stored in an encoded form, and decoding it must give back the text with its
    // spaces.
    EXPECT_EQ(DecodePassword(storedText(QStringLiteral("Password"))),
              QStringLiteral(" pass word "));
}

TEST_F(LogonWindow, EnterPressesTheFocusedButtonOrAnEnabledProceed)
{
    const auto form = open();
    QTest::keyClicks(form->txtUsername, QStringLiteral("me"));
    // Only a name is typed, so Proceed is disabled, and neither Return nor Enter may open
    // anything.
    QTest::keyClick(form->txtUsername, Qt::Key_Return);
    QTest::keyClick(form->txtUsername, Qt::Key_Enter);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->mainWindow(), nullptr);
    EXPECT_TRUE(LogonUserName.isEmpty());

    // Once Cancel has focus, Return presses Cancel instead: the window hides and no main window is
    // made.
    form->cmdCancel->setFocus();
    QTest::keyClick(form->cmdCancel, Qt::Key_Return);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->mainWindow(), nullptr);
}

TEST_F(LogonWindow, EveryWayOutRemembersWhatWasTyped)
{
    const std::function<void(frmLogon*)> waysOut[] = {
        [](frmLogon* f) { f->cmdCancel->click(); },
        [](frmLogon* f) { QTest::keyClick(f->txtPassword, Qt::Key_Escape); },
        [](frmLogon* f) { f->close(); }, // the title bar's close box
    };
    int n = 0;
    for (const auto& leave : waysOut) {
        // Each round uses a different name and password (user1, user2, ...), and the passwords
        // contain accented and Cyrillic letters. Each round therefore proves a new non-ASCII round
        // trip, not one left over from the round before.
        const QString name = QStringLiteral("user%1@example.com").arg(++n);
        const QString password = QStringLiteral("Crème %1 пароль").arg(n);
        {
            const auto form = open();
            form->txtUsername->setText(name);
            form->txtPassword->setText(password);
            // The move also gives each round a different placement to save, 7 pixels further right
            // per round.
            form->move(form->pos() + QPoint(7 * n, 5));
            leave(form.get());
            EXPECT_FALSE(form->isVisible()) << n;
        }
        // The inner block ended the first window before this one opens and reads the settings.
        const auto next = open();
        EXPECT_EQ(next->txtUsername->text(), name) << n;
        EXPECT_EQ(next->txtPassword->text(), password) << n;
        EXPECT_TRUE(next->cmdPostsList->isEnabled()) << n;
    }
    // None of the three exits may show a message box.
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(LogonWindow, ButtonsAndLabelsFitTheirTexts)
{
    // Joined into one string, so a failure prints every caption that does not fit, one per line.
    EXPECT_EQ(captionsThatDoNotFit(open().get()).join(u'\n').toStdString(), "");
}

TEST_F(LogonWindow, APlacementIsRestored)
{
    QPoint where;
    {
        const auto form = open();
        // 40 by 30 pixels in from the top left of the available area, a place that centring would
        // not give.
        form->move(form->screen()->availableGeometry().topLeft() + QPoint(40, 30));
        where = form->pos();
        // Closing saves the placement, and the pointer destroys the window at the end of the
        // block.
        form->close();
    }
    const auto next = open();
    EXPECT_EQ(next->pos(), where);
}

TEST_F(LogonWindow, AClearedPasswordIsStoredEmpty)
{
    storeText(QStringLiteral("Username"), QStringLiteral("me"));
    storeText(QStringLiteral("Password"), EncodePassword(QStringLiteral("secret"), 2));
    {
        const auto form = open();
        // A stored password that can be read is filled into its field on start.
        EXPECT_EQ(form->txtPassword->text(), QStringLiteral("secret"));
        // With the field cleared Proceed turns off. Leaving by Cancel must then store an empty
        // password rather than keep the old "secret".
        form->txtPassword->clear();
        EXPECT_FALSE(form->cmdPostsList->isEnabled());
        form->cmdCancel->click();
    }
    EXPECT_EQ(storedText(QStringLiteral("Password")), QString());
    EXPECT_TRUE(open()->txtPassword->text().isEmpty());
}

TEST_F(LogonWindow, AValueThisStartCannotReadIsKeptUntilANewPasswordIsTyped)
{
    // Protected with the keychain's key (scope 'K'), read in a start without a keychain.
    const QString keychainValue = QStringLiteral("Z4B") + QString(110, QLatin1Char('7'));
    storeText(QStringLiteral("Username"), QStringLiteral("me"));
    // Stored as it is, not through EncodePassword.
    storeText(QStringLiteral("Password"), keychainValue);
    // Both ways leave without a new password: one never touches the field, the other types a
    // character and deletes it again.
    const std::function<void(frmLogon*)> leaveWithout[] = {
        [](frmLogon* f) { f->cmdCancel->click(); },
        [](frmLogon* f) {
            QTest::keyClicks(f->txtPassword, QStringLiteral("x"));
            f->txtPassword->clear(); // typed and taken back: no new password
            QTest::keyClick(f->txtPassword, Qt::Key_Escape);
        },
    };
    for (const auto& leave : leaveWithout) {
        const auto form = open();
        // The password that cannot be read is not shown, so the field stays empty.
        EXPECT_TRUE(form->txtPassword->text().isEmpty());
        leave(form.get());
        // Leaving must keep the stored value as it was, not replace it with the empty field's
        // text.
        EXPECT_EQ(storedText(QStringLiteral("Password")), keychainValue);
    }
    {
        const auto form = open();
        // A typed password replaces the kept value, and is stored in the form that DecodePassword
        // reads.
        QTest::keyClicks(form->txtPassword, QStringLiteral("new secret"));
        form->cmdCancel->click();
    }
    EXPECT_EQ(DecodePassword(storedText(QStringLiteral("Password"))), QStringLiteral("new secret"));
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(LogonWindow, APasswordWhoseKeyCannotBeKeptIsNotRememberedAndTheUserIsToldWhy)
{
    storeText(QStringLiteral("Password"), EncodePassword(QStringLiteral("old"), 2));
    // The protection key folder is moved aside and an empty file is created under its name.
    const QString folder = protectionKeyFolder();
    const QString kept = folder + QStringLiteral(".kept");
    ASSERT_TRUE(QDir().rename(folder, kept));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        const auto form = open();
        form->txtUsername->setText(QStringLiteral("me"));
        form->txtPassword->setText(QStringLiteral("new secret"));
        form->cmdCancel->click();
    }
    // The folder is put back before any check, so a failing expectation cannot leave later tests
    // without their key folder.
    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(kept, folder));
    // The password is stored empty, while the user name is saved as usual.
    EXPECT_EQ(storedText(QStringLiteral("Password")), QString());
    EXPECT_EQ(storedText(QStringLiteral("Username")), QStringLiteral("me"));
    // Exactly one box explains why, naming the blocked folder and the file that stands in its
    // place.
    ASSERT_EQ(boxes.shown().size(), 1);
    const ShownBox& box = boxes.shown().first();
    EXPECT_EQ(box.style, 48);
    EXPECT_TRUE(box.prompt.contains(QStringLiteral("not remembered")));
    EXPECT_TRUE(box.prompt.contains(folder)) << box.prompt.toStdString();
    EXPECT_TRUE(box.prompt.contains(QStringLiteral("a file stands in its place")));
}

TEST_F(LogonWindow, TheStoredPasswordIsNeverInClearText)
{
    // ASCII only, so its Latin-1 bytes equal its UTF-8 bytes and the hex forms below cover it.
    const QString password = QStringLiteral("Hunter2-Plain");
    {
        const auto form = open();
        form->txtUsername->setText(QStringLiteral("me"));
        form->txtPassword->setText(password);
        form->cmdCancel->click();
    }
    // The stored form begins with 'Z'. The scan below then looks for a clear form of the password
    // in every file.
    EXPECT_TRUE(storedText(QStringLiteral("Password")).startsWith(QLatin1Char('Z')));
    int files = 0;
    // Reads every file, hidden ones included, under the config and data folders that the
    // environment variables name.
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        QDirIterator it(qEnvironmentVariable(variable), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            ++files;
            // Four forms are searched for: the UTF-8 text, the lower and upper hex of its bytes,
            // and the raw UTF-16 code units as QString holds them.
            for (const QByteArray& form :
                 {password.toUtf8(), password.toLatin1().toHex(),
                  password.toLatin1().toHex().toUpper(),
                  QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2)})
                EXPECT_FALSE(bytes.contains(form)) << file.fileName().toStdString();
        }
    }
    // Guards against a scan that passed only because it found no files, for example with the
    // variables unset.
    EXPECT_GT(files, 0);
}

TEST_F(LogonWindow, EachStoredItemIsRestoredOnItsOwn)
{
    // Three values that cannot be read: a long hex form, a short one, and text in no password form
    // at all.
    const QString damaged[] = {
        QStringLiteral("Z0011223344556677889900AABBCCDDEEFF"), // another user's or damaged
        QStringLiteral("Z123"),
        QStringLiteral("not a password form"),
    };
    for (const QString& password : damaged) {
        // Opening and closing once saves a placement, which the block below then spoils.
        open()->close(); // leaves a placement
        storeText(QStringLiteral("Username"), QStringLiteral("me@example.com"));
        storeText(QStringLiteral("Password"), password);
        {
            QSettings file(settingsFileName(App()), QSettings::IniFormat);
            int placements = 0;
            const QStringList keys = file.allKeys();
            // Every settings key that contains the window's name is overwritten with text that is
            // no valid placement.
            for (const QString& key : keys)
                if (key.contains(QStringLiteral("frmLogon"))) {
                    file.setValue(key, QStringLiteral("garbage"));
                    ++placements;
                }
            // Proves there was a placement to spoil, so the centring check below means something.
            EXPECT_GT(placements, 0);
        }
        const auto form = open();
        // The bad password and the bad placement must not cost the good user name. The name is
        // shown, the password field is empty, Proceed stays off, and the window falls back to the
        // centre.
        EXPECT_EQ(form->txtUsername->text(), QStringLiteral("me@example.com"));
        EXPECT_TRUE(form->txtPassword->text().isEmpty()) << password.toStdString();
        EXPECT_FALSE(form->cmdPostsList->isEnabled());
        const QPoint centre = form->screen()->availableGeometry().center();
        EXPECT_LE((form->frameGeometry().center() - centre).manhattanLength(), 10);
    }
}

TEST_F(LogonWindow, TabOrderAndSelectAllOnFocus)
{
    const auto form = open();
    form->txtUsername->setText(QStringLiteral("me@example.com"));
    form->txtPassword->setText(QStringLiteral("secret"));
    form->activateWindow();
    // Focus with the Tab reason is what makes the field select all of its text.
    form->txtUsername->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->txtUsername->selectedText(), QStringLiteral("me@example.com"));

    // Pressing Tab from each control in turn must reach these, ending back at the user name after
    // Cancel.
    QWidget* expected[] = {form->txtPassword, form->cmdProxy, form->cmdPostsList, form->cmdCancel,
                           form->txtUsername};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // Coming back by Tab selects the whole name again.
    EXPECT_TRUE(form->txtUsername->hasSelectedText());
    // Deselecting first proves that the mouse click itself selects all six characters of "secret".
    form->txtPassword->deselect();
    QTest::mouseClick(form->txtPassword, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->txtPassword->selectionLength(), 6);
}

TEST_F(LogonWindow, F1OpensTheReadMeAndShiftF1TheAboutWindow)
{
    UrlRecorder recorder;
    // Local file links go to the recorder instead of the desktop, so the read-me is not really
    // opened.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    const auto form = open();
    QTest::keyClick(form->txtUsername, Qt::Key_F1);
    // Ctrl+F1 must open nothing, so the count below stays at one.
    QTest::keyClick(form->txtUsername, Qt::Key_F1, Qt::ControlModifier);
    // Unset before the asserts, so a failure cannot leave the handler pointing at the destroyed
    // recorder.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_TRUE(recorder.opened[0].toLocalFile().endsWith(QStringLiteral("/ReadMe.TXT")));
    EXPECT_TRUE(boxes.shown().isEmpty());

    // Shift+F1 works from any control. The About box goes through the message box path, and the
    // logon window stays open.
    QTest::keyClick(form->cmdProxy, Qt::Key_F1, Qt::ShiftModifier);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_TRUE(boxes.shown()[0].title.startsWith(QStringLiteral("About ")));
    EXPECT_TRUE(form->isVisible());
}

TEST_F(LogonWindow, BothProxyButtonsStoreTheSettingsOnlyWhenConfirmed)
{
    useComponentBesideTests();
    {
        // Proxy settings with an address and a password are stored first, so each dialog must show
        // the stored values rather than defaults.
        const ComPtr<_ProxySettings> initial = newProxySettings();
        initial->put_AccessType(atProxy);
        initial->put_HTTP_Address(QStringLiteral("10.1.1.1:3128"));
        initial->put_Password(QStringLiteral("proxy-secret"));
        ASSERT_EQ(store()->SaveObject(QStringLiteral("Proxy HT"), initial.get(), App(), true),
                  S_OK);
    }
    // The raw section as written, for comparing after each cancelled dialog.
    const auto before = rawSection(QStringLiteral("Proxy HT"));
    ASSERT_FALSE(before.isEmpty());

    const auto form = open();
    frmMain main;
    // One press goes through the logon window's button and one through the main window's, and both
    // must behave the same.
    const std::function<void()> buttons[] = {[&] { form->cmdProxy->click(); },
                                             [&] { main.cmdProxy->click(); }};
    int n = 0;
    for (const auto& press : buttons) {
        ++n;
        QString shown;
        // Set up before the press, because the press blocks until the dialog is answered.
        whenProxyDialogShows([&](QWidget* dialog) {
            shown = dialog->findChild<QLineEdit*>(QStringLiteral("txtHTTPAddress"))->text();
            dialog->findChild<QLineEdit*>(QStringLiteral("txtHTTPAddress"))
                ->setText(QStringLiteral("10.9.9.9:80"));
            // Cancel throws the edited address away, so the section must stay byte for byte the
            // same.
            clickIn(dialog, "cmdCancel");
        });
        press();
        EXPECT_EQ(shown, QStringLiteral("10.1.1.1:3128")) << n;
        EXPECT_EQ(rawSection(QStringLiteral("Proxy HT")), before) << n;
    }

    n = 0;
    for (const auto& press : buttons) {
        const QString address = QStringLiteral("10.2.2.%1:8080").arg(++n);
        whenProxyDialogShows([&](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("txtHTTPAddress"))->setText(address);
            dialog->findChild<QLineEdit*>(QStringLiteral("txtPassword"))
                ->setText(QStringLiteral("new-proxy-secret"));
            // OK must store both edits.
            clickIn(dialog, "cmdOk");
        });
        press();
        const ComPtr<_ProxySettings> reread = newProxySettings();
        ASSERT_EQ(store()->LoadObject(QStringLiteral("Proxy HT"), reread.get(), App(), true), S_OK);
        QString http, password;
        // Starts as a different type, so a read that leaves it untouched cannot pass as atProxy.
        AccessType_Const type = atSystem;
        reread->get_HTTP_Address(&http);
        reread->get_Password(&password);
        reread->get_AccessType(&type);
        EXPECT_EQ(http, address);
        EXPECT_EQ(password, QStringLiteral("new-proxy-secret"));
        EXPECT_EQ(type, atProxy);
        QFile file(settingsFileName(App()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // "proxy-secret" is also a substring of "new-proxy-secret", so this single check proves
        // that neither the old nor the new proxy password is in the file as clear text.
        EXPECT_FALSE(file.readAll().contains("proxy-secret"));
    }
}

namespace {
// What the logon window showed when it came back after a refused password.
struct Reentry
{
    // The title of the window that came back.
    QString title;
    // The user name it showed, expected to be the account that was just refused.
    QString userName;
    // Whether the password field had focus, so that typing replaces the refused password.
    bool passwordFocused;
    // The selected part of the password field, which is the refused password when all of it is
    // selected.
    QString passwordSelected;
    // Whether the window came back as a modal window.
    bool modal;
};

// The main window's run against the sandbox service, with the logon window's own
// handler for refused credentials.
class RefusedPassword : public LogonWindow
{
protected:
    void SetUp() override
    {
        LogonWindow::SetUp();
        QString error;
        // The sandbox is given Account with the password "right". The tests below expect "right"
        // to be accepted and "wrong" to be refused.
        ASSERT_TRUE(sandbox.start({QStringLiteral("--account"), Account + QStringLiteral(":right")},
                                  &error))
            << error.toStdString();
        // All service requests then go to the sandbox.
        ASSERT_TRUE(SetServiceBaseAddress(sandbox.baseAddress(), &error)) << error.toStdString();
        // Cleared so each run starts without a session and has to log on.
        AccessToken.clear();
        ProfileId.clear();
        // The logon window's own handler reopens it when a logon is refused.
        SetRefusedLogonHandler(frmLogon::ReenterCredentials);
        // Retry answers the critical Retry/Cancel box that a refusal brings, and OK answers any
        // other box. Every prompt is recorded for the checks.
        setMsgBoxHook([this](const QString& prompt, int style, const QString&) {
            prompts << prompt;
            return style == (vbRetryCancel | vbCritical) ? vbRetry : vbOK;
        });
    }
    void TearDown() override
    {
        // A QPointer is null once its timer is gone, and deleting null does nothing, so only the
        // pollers still alive are deleted here.
        for (const QPointer<QTimer>& timer : timers)
            delete timer;
        // The handler and the hook are global, so they are reset for the tests that follow.
        SetRefusedLogonHandler({});
        setMsgBoxHook({});
        LogonWindow::TearDown();
    }

    // Logs on with the given password in the first logon window and loads one post.
    frmMain* proceed(const QString& password)
    {
        // Kept in a member, so the first window lives until the test ends.
        first = open();
        first->txtUsername->setText(Account);
        first->txtPassword->setText(password);
        first->cmdPostsList->click();
        auto* main = dynamic_cast<frmMain*>(first->mainWindow());
        if (main) {
            // Index 0 is "No wait", so the run sends at once.
            main->cboWaitTime->setCurrentIndex(0);
            // One post, so a successful run makes exactly one entry.
            main->LoadDiaryFile(writeTestFile(
                QStringLiteral("one.txt"),
                "DIARY-EXPORT 1\nPOST 2010-03-05 10:00:00\nTITLE One\nBODY\nbody\n.\n"));
            // Updates the buttons for the loaded post, which enables Send.
            main->UpdateControls();
        }
        return main;
    }

    // Acts in each logon window that comes back, after noting what it showed.
    void whenAskedAgain(std::function<void(frmLogon&)> act)
    {
        // Unlike the proxy poller this one keeps running, so every window that comes back during
        // the run is handled. TearDown deletes it.
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, timer, [this, act, timer] {
            auto* window = dynamic_cast<frmLogon*>(QApplication::activeModalWidget());
            // The "answered" property marks a window already handled, so a window still open on
            // the next tick is not acted on twice.
            if (!window || window->property("answered").toBool())
                return;
            window->setProperty("answered", true);
            // The window's state is noted before act changes it.
            reentries.append({window->windowTitle(), window->txtUsername->text(),
                              window->focusWidget() == window->txtPassword,
                              window->txtPassword->selectedText(), window->isModal()});
            act(*window);
        });
        timer->start(5);
        timers.append(timer);
    }

    // Each logon request's path contains this text, so the count is the number of logon attempts.
    int logonRequests() const { return sandbox.log().count(QStringLiteral("/v2/sessions?nonce=")); }

    const QString Account = QStringLiteral("writer@brivet.example");
    SandboxServer sandbox;
    std::unique_ptr<frmLogon> first;
    QStringList prompts;
    QList<Reentry> reentries;
    QList<QPointer<QTimer>> timers;
};
} // namespace

TEST_F(RefusedPassword, RetryOpensTheLogonWindowAgainAndProceedLogsOnWithTheNewPassword)
{
    // The first window takes any password. The service first sees it when the run logs on.
    frmMain* main = proceed(QStringLiteral("wrong"));
    ASSERT_NE(main, nullptr);
    whenAskedAgain([](frmLogon& window) {
        // Typing replaces the selected, refused password.
        QTest::keyClicks(window.txtPassword, QStringLiteral("right"));
        window.cmdPostsList->click();
    });
    // The click runs the whole send. It returns only after the window that came back was answered
    // and the post was sent.
    main->cmdSendPosts->click();

    ASSERT_EQ(reentries.size(), 1);
    EXPECT_EQ(reentries[0].title, QStringLiteral("Brivet poster :: Starting"));
    EXPECT_EQ(reentries[0].userName, Account);
    EXPECT_TRUE(reentries[0].passwordFocused);
    EXPECT_EQ(reentries[0].passwordSelected, QStringLiteral("wrong"));
    EXPECT_TRUE(reentries[0].modal);
    // Two boxes: the refusal, answered Retry, and the closing report.
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_TRUE(prompts[0].contains(QStringLiteral("It did not accept the user name or password")))
        << prompts[0].toStdString();
    EXPECT_EQ(prompts[1], QStringLiteral("All done! ^_^v"));
    EXPECT_EQ(sandbox.entries().size(), 1);
    // Two logons: the refused one and the one with the new password.
    EXPECT_EQ(logonRequests(), 2);
    EXPECT_EQ(LogonPassword, QStringLiteral("right"));
    // Remembered as on every way out of the window, and the main window stays.
    EXPECT_EQ(DecodePassword(storedText(QStringLiteral("Password"))), QStringLiteral("right"));
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(RefusedPassword, ExitInTheLogonWindowGivesUpAsCancelDoes)
{
    frmMain* main = proceed(QStringLiteral("wrong"));
    ASSERT_NE(main, nullptr);
    whenAskedAgain([](frmLogon& window) {
        window.txtUsername->setText(QStringLiteral("other@brivet.example"));
        // Escape gives up instead of proceeding, as Cancel does.
        QTest::keyClick(window.txtPassword, Qt::Key_Escape);
    });
    main->cmdSendPosts->click();

    EXPECT_EQ(reentries.size(), 1);
    // Only the refusal box appears, and no second logon is tried.
    EXPECT_EQ(prompts.size(), 1);
    EXPECT_EQ(logonRequests(), 1);
    EXPECT_EQ(main->StatusText(), QStringLiteral("\tStopped..."));
    // The post stays queued and Send stays enabled, so the user can try again.
    EXPECT_EQ(main->LoadedPosts.size(), 1);
    EXPECT_TRUE(main->cmdSendPosts->isEnabled());
    // The name typed into the window that came back is stored even though the user gave up.
    EXPECT_EQ(storedText(QStringLiteral("Username")), QStringLiteral("other@brivet.example"));
    EXPECT_TRUE(sandbox.entries().isEmpty());
}

#include "test_logon.moc"
