/*
 * Exercises the platform layer through its public calls: GUID text, COM-style reference counting
 * and late binding, the local class registry, control-character escaping, shortening with an
 * ellipsis, ANSI code pages, data protection with its per-user key file, private folders and the
 * real Qt message box. Probe, registered under CLSID_Probe, serves every COM test, and its
 * destruction counter shows when the last reference is gone. The protection tests damage, replace
 * and restore the key file under the generic data location, so they share that state with each
 * other. The message box tests act on the modal box from a timer that fires inside the box's own
 * event loop.
 */
#include "platform/app/PrivateFolder.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/DispatchTable.h"
#include "platform/protect/DataProtection.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/ControlCharacters.h"
#include "platform/text/ShortText.h"
#include "platform/ui/MsgBox.h"
#include "tests/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// Reachable by its own iid and, being derived from IDispatch, also as IDispatch and IUnknown, as
// the reference-counting test checks.
struct IProbe : IDispatch
{
    static constexpr GUID iid = makeGuid("{11111111-2222-3333-4444-555555555555}");
    virtual int Value() const = 0;
};

// Exposes one integer two ways: directly through Value() and by name through its DispatchTable, so
// a write by name is seen by a typed read.
class Probe : public ComObject<IProbe>
{
public:
    Probe()
    {
        // Both accessors capture this; the table is a member and dies with the Probe. The setter
        // uses QVariant::toInt, so a value that does not convert stores 0.
        m_table.addProperty(
            QStringLiteral("Value"), [this] { return m_value; },
            [this](const QVariant& v) { m_value = v.toInt(); });
    }
    // Lets a test see that releasing the last reference destroyed the object exactly once.
    ~Probe() override { ++destroyed; }
    int Value() const override { return m_value; }
    // Both dispatch entry points forward to the table, which does the name lookup; the test shows
    // it ignores case ("value", "VALUE").
    HRESULT GetPropertyNames(QStringList* names) override { return m_table.propertyNames(names); }
    HRESULT Invoke(const QString& member, InvokeKind kind, const QVariantList& args,
                   QVariant* result) override
    {
        return m_table.invoke(member, kind, args, result);
    }
    // Shared by every Probe in the process, so each test that counts resets it first.
    static inline int destroyed = 0;

private:
    DispatchTable m_table;
    // The starting 7 is what the registry test reads back through createObject.
    int m_value = 7;
};

// Probe does not implement this, so asking for it must give an empty pointer.
struct IOther : IUnknown
{
    static constexpr GUID iid = makeGuid("{99999999-9999-9999-9999-999999999999}");
};

constexpr GUID CLSID_Probe = makeGuid("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
} // namespace

// Printing gives uppercase hex inside braces; parsing accepts lowercase and compares equal, and
// text without braces is refused.
TEST(Guid, ParsesBraceTextAndPrintsItBack)
{
    constexpr GUID g = makeGuid("{B90C021C-C137-4F6A-A629-7BE882D1935C}");
    // Data1 holds the first eight hex digits; Data4[7] is the last byte, taken from the final two
    // digits "5C".
    EXPECT_EQ(g.Data1, 0xB90C021Cu);
    EXPECT_EQ(g.Data4[7], 0x5C);
    EXPECT_EQ(guidToString(g), QStringLiteral("{B90C021C-C137-4F6A-A629-7BE882D1935C}"));
    GUID parsed;
    ASSERT_TRUE(guidFromString(QStringLiteral("{b90c021c-c137-4f6a-a629-7be882d1935c}"), &parsed));
    EXPECT_EQ(parsed, g);
    EXPECT_FALSE(guidFromString(QStringLiteral("B90C021C-C137-4F6A-A629-7BE882D1935C"), &parsed));
}

TEST(ComObject, CountsReferencesAndAnswersItsInterfaces)
{
    // Other tests destroy Probes too, so the counter starts from a known 0.
    Probe::destroyed = 0;
    {
        // After the block the count is 1, so the three pointers between them released the object
        // exactly once.
        ComPtr<IProbe> probe = ComPtr<IProbe>::adopt(new Probe);
        ComPtr<IDispatch> dispatch = probe.as<IDispatch>();
        ASSERT_TRUE(dispatch);
        ComPtr<IUnknown> unknown = probe.as<IUnknown>();
        ASSERT_TRUE(unknown);
        // A query for an interface the object lacks gives a false pointer rather than an error.
        EXPECT_FALSE(probe.as<IOther>());
        EXPECT_EQ(Probe::destroyed, 0);
    }
    EXPECT_EQ(Probe::destroyed, 1);
}

TEST(ComObject, LateBindingByNameAndRaisedErrors)
{
    ComPtr<IProbe> probe = ComPtr<IProbe>::adopt(new Probe);
    // One argument, 42, put through "value" and read back through "VALUE": member names match
    // whatever their case.
    callByName(probe.get(), QStringLiteral("value"), InvokeKind::PropertyPut, {42});
    EXPECT_EQ(callByName(probe.get(), QStringLiteral("VALUE"), InvokeKind::PropertyGet).toInt(),
              42);
    try {
        // An unknown member raises RuntimeError 438; FAIL catches the case where nothing is
        // thrown.
        callByName(probe.get(), QStringLiteral("Missing"), InvokeKind::Method);
        FAIL() << "no error raised";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.number(), 438);
    }
    try {
        // The description comes from the error number, while the source is kept as passed.
        raiseError(ErrInvalidProcedureCall, QStringLiteral("olvHTTPRequestHT"));
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Invalid procedure call or argument"));
        EXPECT_EQ(error.source(), QStringLiteral("olvHTTPRequestHT"));
    }
}

TEST(ClassRegistry, CreatesLocalClassesAndRaises429ForUnknownOnes)
{
    // The factory makes a fresh Probe for each request and hands out the asked interface through
    // QueryInterface before its own ComPtr lets go.
    registerLocalClass(CLSID_Probe, [](const GUID& iid, void** object) {
        ComPtr<IProbe> probe = ComPtr<IProbe>::adopt(new Probe);
        return probe->QueryInterface(iid, object);
    });
    // createObject finds the factory by class id; the new Probe still holds its initial 7.
    EXPECT_EQ(createObject<IProbe>(CLSID_Probe)->Value(), 7);
    try {
        // No factory is registered for this id, so creation raises ErrCantCreateObject.
        createObject<IProbe>(makeGuid("{00000000-1111-2222-3333-444444444444}"));
        FAIL() << "no error raised";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.number(), ErrCantCreateObject);
    }
}

TEST(ControlCharacters, AreShownAsEscapesAndPlainTextStays)
{
    struct Case
    {
        QString text;
        bool keepLineFeeds;
        QString shown;
    };
    // Turns UTF-16 literals, which hold the control characters, into QString.
    const auto u = [](const char16_t* text) { return QString::fromUtf16(text); };
    const Case cases[] = {
        {u(u"Привет, tab\tand €"), false, u(u"Привет, tab\tand €")},
        {u(u"\x1b]0;title\x07"), false, u(u"\\x1B]0;title\\x07")},
        {u(u"a\rPublished\nb"), false, u(u"a\\rPublished\\nb")},
        {u(u"line\r\nnext\nlast\r"), true, u(u"line\nnext\nlast\\r")},
        {u(u"\u009b2J \u007f ") + QChar(0), false, u(u"\\x9B2J \\x7F \\x00")},
        {u(u"abc\u202edcba \u2066x\u2069 \u2028"), false,
         u(u"abc\\u202Edcba \\u2066x\\u2069 \\u2028")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeControlCharacters(c.text, c.keepLineFeeds), c.shown)
            << c.text.toStdString();
}

// The limit counts UTF-16 units: text within it is unchanged, longer text keeps up to that many
// units and gets an ellipsis added, so "abcd" at 3 gives "abc…". "ab" plus the face is 4 units; at
// 3 the cut would split the pair, so it falls before it, giving "ab…".
TEST(ShortText, IsCutWithAnEllipsisNeverInsideASurrogatePair)
{
    // A character outside the BMP, stored as two UTF-16 units.
    const QString face = QString::fromUcs4(U"\U0001F600");
    struct Case
    {
        QString text;
        qsizetype units;
        QString shown;
    } cases[] = {
        {u("abc"), 3, u("abc")},
        {u("abcd"), 3, u("abc\u2026")},
        {QString(), 0, QString()},
        {u("ab") + face, 3, u("ab\u2026")},  // the pair would be split: cut before it
        {u("ab") + face, 4, u("ab") + face}, // the pair fits
        {u("a") + face + u("b"), 3, u("a") + face + u("\u2026")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cutWithEllipsis(c.text, c.units), c.shown) << c.text.toStdString();
}

// Conversion follows the code page passed in; a character with no byte in it becomes "?", and each
// of the 256 bytes survives decoding then encoding in both pages.
TEST(AnsiCodePage, FollowsTheCodePageAndRoundTripsEveryByte)
{
    const QString russian = QStringLiteral("Привет, Ёж №1");
    EXPECT_EQ(toAnsi(russian, 1251), QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6 \xB9"
                                                "1"));
    EXPECT_EQ(fromAnsi(toAnsi(russian, 1251), 1251), russian);
    EXPECT_EQ(toAnsi(QStringLiteral("café €"), 1252), QByteArray("caf\xE9 \x80"));
    EXPECT_EQ(toAnsi(QStringLiteral("日本"), 1252), QByteArray("??"));
    // Every byte value once, in order, filled right after allocation.
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    for (int codePage : {1251, 1252})
        EXPECT_EQ(toAnsi(fromAnsi(all, codePage), codePage), all) << codePage;
    // The code page is process-wide state, so it is set back to 0 before the test ends.
    setAnsiCodePage(1251);
    EXPECT_EQ(ansiCodePage(), 1251);
    setAnsiCodePage(0);
}

// Checked for both scopes: success reports error 0, the blob does not hold the plain text, the
// round trip keeps backslash and quote bytes, and a blob with one bit changed is refused with
// error 13.
TEST(DataProtection, RoundTripsAndRejectsDamagedBlobs)
{
    for (bool machineWide : {false, true}) {
        QByteArray blob, plain;
        int error = -1;
        ASSERT_TRUE(protectData("secret \\\" pass", machineWide, &blob, &error));
        EXPECT_EQ(error, 0);
        EXPECT_FALSE(blob.contains("secret"));
        ASSERT_TRUE(unprotectData(blob, &plain, &error));
        EXPECT_EQ(plain, QByteArray("secret \\\" pass"));
        // XOR with 1 flips only the lowest bit of the last byte.
        blob[blob.size() - 1] = static_cast<char>(blob.at(blob.size() - 1) ^ 1);
        EXPECT_FALSE(unprotectData(blob, &plain, &error));
        EXPECT_EQ(error, 13);
    }
    QByteArray plain;
    int error = 0;
    // A few bytes that are no blob at all are refused.
    EXPECT_FALSE(unprotectData("Ushort", &plain, &error));
    // Two protections of one secret differ (random nonce).
    QByteArray a, b;
    // A null error pointer is accepted.
    protectData("x", false, &a, nullptr);
    protectData("x", false, &b, nullptr);
    EXPECT_NE(a, b);
}

// An empty, a short and a 64-byte key file are all replaced by a new 32-byte key that group and
// others cannot read, after which blobs made with the old key fail with 13. A folder in the key's
// place cannot be replaced, so protection fails until it is removed.
TEST(DataProtection, ADamagedKeyFileIsReplacedAndAnUnusableOneReported)
{
    const QString keyFile = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                            QStringLiteral("/Olvane/protect.key");
    QByteArray old, plain;
    int error = -1;
    ASSERT_TRUE(protectData("old", false, &old, &error));
    // A failed ASSERT here only leaves the lambda, not the test.
    const auto damage = [&](const QByteArray& content) {
        QFile::remove(keyFile);
        QFile file(keyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    // Even a key file longer than 32 bytes counts as damaged.
    const QList<QByteArray> damages = {"", "short", QByteArray(64, 'k')};
    for (const QByteArray& content : damages) {
        damage(content);
        QByteArray fresh;
        ASSERT_TRUE(protectData("new", false, &fresh, &error)) << content.size();
        EXPECT_EQ(error, 0);
        EXPECT_EQ(QFileInfo(keyFile).size(), 32);
        EXPECT_EQ(QFile::permissions(keyFile) & (QFile::ReadGroup | QFile::ReadOther), 0);
        ASSERT_TRUE(unprotectData(fresh, &plain, &error));
        EXPECT_EQ(plain, QByteArray("new"));
        EXPECT_FALSE(unprotectData(old, &plain, &error)); // made with the lost key
        EXPECT_EQ(error, 13);
        // The next damage loses this key too, so the fresh blob becomes the old one.
        old = fresh;
    }
    // A folder in the key's place cannot be replaced: protection fails and says why.
    QFile::remove(keyFile);
    // A folder with something inside, which QFile::remove cannot delete.
    ASSERT_TRUE(QDir().mkpath(keyFile + QStringLiteral("/inside")));
    QByteArray blob;
    EXPECT_FALSE(protectData("x", false, &blob, &error));
    EXPECT_NE(error, 0);
    // Removed so later tests can protect again.
    ASSERT_TRUE(QDir(keyFile).removeRecursively());
    EXPECT_TRUE(protectData("x", false, &blob, &error));
}

namespace {
// Permission bits, including setuid, setgid and sticky; if stat fails a failure is recorded and
// the zeroed struct gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}
} // namespace

// Missing parents are made, the folder ends at 0700 although umask 022 would leave 0755, an open
// existing folder is narrowed, and a file in the path fails with ENOTDIR whether it is the folder
// itself or one of its parents.
TEST(PrivateFolder, IsMadeAndKeptForTheUserAlone)
{
    QTemporaryDir root;
    // A fixed umask makes the result independent of the runner's; the old one is put back.
    const mode_t umaskBefore = ::umask(022);
    const QString fresh = root.path() + QStringLiteral("/a/b/Olvane");
    int error = -1;
    EXPECT_TRUE(makePrivateFolder(fresh, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(modeOf(fresh), 0700u);
    // One that an earlier version made open to everyone is narrowed.
    const QString open = root.path() + QStringLiteral("/open");
    ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0755), 0);
    EXPECT_TRUE(makePrivateFolder(open, &error));
    EXPECT_EQ(modeOf(open), 0700u);
    ::umask(umaskBefore);

    QFile file(root.path() + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(makePrivateFolder(file.fileName(), &error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_FALSE(makePrivateFolder(file.fileName() + QStringLiteral("/below"), &error));
    EXPECT_EQ(error, ENOTDIR);
}

// The real folder is moved aside so a plain file can take its name; protection then fails with
// ENOTDIR, and once the folder is back it works again and the folder is 0700.
TEST(DataProtection, AFileInPlaceOfTheKeyFolderIsReportedAsSuch)
{
    const QString folder = protectionKeyFolder();
    EXPECT_EQ(folder, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/Olvane"));
    const QString kept = folder + QStringLiteral(".kept");
    QDir().rename(folder, kept);
    QFile file(folder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QByteArray blob;
    int error = 0;
    EXPECT_FALSE(protectData("x", false, &blob, &error));
    EXPECT_EQ(error, ENOTDIR);
    QFile::remove(folder);
    QDir().rename(kept, folder);
    EXPECT_TRUE(protectData("x", false, &blob, &error));
    EXPECT_EQ(modeOf(folder), 0700u);
}

namespace {
// Runs the real message box; inspect sees it once it is shown, then press closes it.
int showAndPress(const QString& prompt, int style, QMessageBox::StandardButton press,
                 const std::function<void(QMessageBox*)>& inspect,
                 const QString& title = QStringLiteral("Title"))
{
    // A 1 ms timer polls from inside the nested loop that msgBox runs; it stops before inspect so
    // a later tick cannot act twice. An ASSERT failing in inspect only leaves inspect, so the box
    // is still clicked shut and its answer returned.
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks before the box is shown do nothing.
        if (!box || !box->isVisible())
            return;
        timer.stop();
        inspect(box);
        box->button(press)->click();
    });
    timer.start();
    return msgBox(prompt, style, title);
}

QRect screenArea()
{
    // The available geometry leaves out panels and docks.
    return QGuiApplication::primaryScreen()->availableGeometry();
}
} // namespace

// Markup is shown literally, CRLF becomes LF, a short text gets no details pane, and the given
// title is kept.
TEST(MsgBox, ShowsEveryTextAsPlainText)
{
    const QString prompt = QStringLiteral("===[ <b>News</b> ]===\r\n\r\nline one\r\nline two");
    bool seen = false;
    const int answer = showAndPress(prompt, vbInformation, QMessageBox::Ok, [&](QMessageBox* box) {
        seen = true;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), QStringLiteral("===[ <b>News</b> ]===\n\nline one\nline two"));
        EXPECT_EQ(box->findChild<QPlainTextEdit*>(), nullptr); // short: no details
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Title"));
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(answer, vbOK);
}

TEST(MsgBox, AHugeTextKeepsTheBoxAndItsButtonsOnTheScreen)
{
    // Three large prompts: a list of 1000 lines, about 10 million characters in 100-unit lines,
    // and a single 3-million-character line. In each case the frame and both buttons are on
    // screen, the details pane wraps with no sideways range, it holds every character, and the
    // box's own text stays under 8000.
    QString many = QStringLiteral("Duplicates:\r\n\r\n");
    for (int i = 1; i <= 1000; ++i)
        many += QStringLiteral("\u2022 #%1 - 05.03.2010 10:00:00\r\n").arg(i);
    many += QStringLiteral("\r\nGo on loading?");
    QString body = QStringLiteral("===[ big ]===\r\n\r\n");
    const QString line = QString(98, QLatin1Char('x')) + QStringLiteral("\r\n");
    // Each line is 98 "x" plus CRLF, 100 units, so this takes about 100,000 lines.
    while (body.size() < 10'000'000)
        body += line;
    const QString oneLine = QString(3'000'000, QLatin1Char('y'));
    for (const QString& prompt : {many, body, oneLine}) {
        bool seen = false;
        const int answer = showAndPress(
            prompt, vbOKCancel | vbExclamation, QMessageBox::Cancel, [&](QMessageBox* box) {
                seen = true;
                EXPECT_TRUE(screenArea().contains(box->frameGeometry()))
                    << box->frameGeometry().y() << " " << box->frameGeometry().height() << " "
                    << screenArea().height() << " " << prompt.size();
                for (auto which : {QMessageBox::Ok, QMessageBox::Cancel}) {
                    QWidget* button = box->button(which);
                    EXPECT_TRUE(screenArea().contains(
                        QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
                }
                const auto* details =
                    box->findChild<QPlainTextEdit*>(QStringLiteral("msgBoxDetails"));
                ASSERT_NE(details, nullptr);
                // Wrapped to the area's width: nothing to scroll sideways.
                EXPECT_EQ(details->lineWrapMode(), QPlainTextEdit::WidgetWidth);
                EXPECT_EQ(details->horizontalScrollBar()->maximum(), 0);
                // Every character; lines of megabytes are broken for display.
                EXPECT_EQ(details->toPlainText().remove(u'\n'),
                          QString(prompt).remove(u'\r').remove(u'\n'));
                EXPECT_LT(box->text().size(), 8000);
            });
        EXPECT_TRUE(seen);
        EXPECT_EQ(answer, vbCancel);
    }
}

// A shortened text keeps its first lines and its last line, with a note pointing to the whole text
// below.
TEST(MsgBox, AShortenedListKeepsItsFirstAndLastLines)
{
    QString many;
    for (int i = 1; i <= 1000; ++i)
        many += QStringLiteral("line %1\r\n").arg(i);
    many += QStringLiteral("Go on?");
    showAndPress(many, vbOKCancel, QMessageBox::Ok, [&](QMessageBox* box) {
        EXPECT_TRUE(box->text().startsWith(QStringLiteral("line 1\nline 2\n")));
        EXPECT_TRUE(box->text().endsWith(QStringLiteral("\nGo on?")));
        EXPECT_TRUE(box->text().contains(QStringLiteral("more lines (the whole text is below)")));
    });
}

// About 1200 characters with no line breaks fit once word-wrapped, so the label shows them whole
// and no details pane is made.
TEST(MsgBox, ATextThatFitsOnceWrappedShowsWholeWithoutDetails)
{
    QString paragraph;
    while (paragraph.size() < 1200)
        paragraph += QStringLiteral("Слова длинного абзаца без переносов строк, ");
    const QString prompt = paragraph + QStringLiteral("\r\n\r\nGo on?");
    showAndPress(prompt, vbOKCancel | vbExclamation, QMessageBox::Ok, [&](QMessageBox* box) {
        EXPECT_EQ(box->text(),
                  QString(prompt).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        EXPECT_EQ(box->findChild<QPlainTextEdit*>(), nullptr);
        EXPECT_TRUE(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->wordWrap());
        EXPECT_TRUE(screenArea().contains(box->frameGeometry()));
    });
}

// Two boxes in quick succession are both owned by the active window and centred on it within 2 px;
// the window sits away from the screen's centre, so centring on the screen would fail.
TEST(MsgBox, ABoxThatFollowsAnotherAtOnceShowsOverTheSameWindow)
{
    QWidget window;
    window.resize(300, 200);
    window.move(screenArea().topLeft() + QPoint(20, 20)); // away from the screen's centre
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QList<QWidget*> owners;
    QList<QPoint> centres;
    const auto note = [&](QMessageBox* box) {
        owners << box->parentWidget();
        centres << box->frameGeometry().center();
    };
    // Retry, and the request fails again before any event is handled.
    showAndPress(QStringLiteral("failed"), vbRetryCancel | vbCritical, QMessageBox::Retry, note);
    showAndPress(QStringLiteral("failed again"), vbRetryCancel | vbCritical, QMessageBox::Cancel,
                 note);
    ASSERT_EQ(owners.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(owners[i], &window) << i;
        EXPECT_LE(std::abs(centres[i].x() - window.frameGeometry().center().x()), 2) << i;
    }
}

// The box must be at least as wide as the title in bold plus 80 px.
TEST(MsgBox, AShortTextLeavesRoomForTheWholeTitle)
{
    const QString title = QStringLiteral("Olvane - Brivet poster");
    int width = 0, needed = 0;
    showAndPress(
        QStringLiteral("All done! ^_^v"), vbInformation, QMessageBox::Ok,
        [&](QMessageBox* box) {
            QFont bold = box->font();
            bold.setBold(true);
            needed = QFontMetrics(bold).horizontalAdvance(title);
            width = box->width();
        },
        title);
    // The title bar's icon and buttons take room beside the title.
    EXPECT_GE(width, needed + 80);
}

// An empty title takes the default, and MsgBoxScript records the title as resolved; the default is
// cleared at the end so it reaches no other test.
TEST(MsgBox, ABoxWithoutATitleCarriesTheDefaultOne)
{
    setMsgBoxDefaultTitle(QStringLiteral("Olvane - Program"));
    QString shown;
    showAndPress(
        QStringLiteral("text"), vbInformation, QMessageBox::Ok,
        [&](QMessageBox* box) { shown = box->windowTitle(); }, QString());
    EXPECT_EQ(shown, QStringLiteral("Olvane - Program"));
    {
        MsgBoxScript boxes; // callers' hooks see the title that is shown
        msgBox(QStringLiteral("text"), vbInformation, QString());
        msgBox(QStringLiteral("text"), vbInformation, QStringLiteral("Own"));
        EXPECT_EQ(boxes.shown()[0].title, QStringLiteral("Olvane - Program"));
        EXPECT_EQ(boxes.shown()[1].title, QStringLiteral("Own"));
    }
    setMsgBoxDefaultTitle(QString());
}
