// The system's own buttons and dialogs in the user's language: under a Russian locale
// the standard buttons of the program's boxes, the Load dialog and the text fields'
// menus read as Qt's Russian translation has them, while the program's own texts stay
// as written; under C they read as always. Each locale runs in a child process of this
// test, since a process reads its locale once.
#include "platform/text/SystemTranslations.h"
#include "platform/ui/MsgBox.h"
#include "poster/workflow/modCheckDiaryPostTimes.h"
#include "poster/workflow/modMain.h"
#include "support/diary/DiaryFileReader.h"
#include "tests/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

namespace {
const char ChildVariable[] = "BRIVET_TEST_LANGUAGE";

struct LocaleCase
{
    const char* name; // the value of ChildVariable for this case
    const char* locale;
    QStringList duplicateBox;
    QStringList retryBox;
    QString open;
    QString cancel;
    QString copy; // in a text field's menu
};

QList<LocaleCase> localeCases()
{
    return {
        {"ru",
         "ru_RU.UTF-8",
         {QStringLiteral("OK"), QStringLiteral("Отмена")},
         {QStringLiteral("Повторить"), QStringLiteral("Отмена")},
         QStringLiteral("Открыть"),
         QStringLiteral("Отмена"),
         QStringLiteral("Копировать")},
        {"c",
         "C.UTF-8",
         {QStringLiteral("OK"), QStringLiteral("Cancel")},
         {QStringLiteral("Retry"), QStringLiteral("Cancel")},
         QStringLiteral("Open"),
         QStringLiteral("Cancel"),
         QStringLiteral("Copy")},
    };
}

// The names of the visible push buttons of a window, as a screen reader reads them
// (without the mnemonic's ampersand).
QStringList buttonNames(QWidget* window)
{
    QStringList names;
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (!node)
            return;
        if (node->role() == QAccessible::PushButton && !node->state().invisible)
            names << node->text(QAccessible::Name);
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    names.sort();
    return names;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Once a modal window of type W is shown, look at it; then close it as Escape would.
template <typename W> std::unique_ptr<QTimer> onNextModal(std::function<void(W*)> look)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [t = timer.get(), look] {
        auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        t->stop();
        // Laid out as it shows (the offscreen platform lays out on the next turn).
        QApplication::processEvents();
        look(window);
        window->reject();
    });
    timer->start();
    return timer;
}

// The columns of the file dialog's detail view that cut a text of the file's row or
// their title, or that lie beyond the view's width, once the folder is read.
QStringList columnsThatDoNotFit(QFileDialog* dialog, const QString& fileName)
{
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* files = view ? qobject_cast<QFileSystemModel*>(view->model()) : nullptr;
    if (!files)
        return {QStringLiteral("no detail view")};
    const QAbstractItemView* items = view;
    const QHeaderView* header = view->header();
    QStringList cut;
    QDeadlineTimer deadline(20000);
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        cut.clear();
        const QModelIndex row = files->index(dialog->directory().absoluteFilePath(fileName));
        if (!row.isValid() || row.siblingAtColumn(2).data().toString().isEmpty()) {
            cut << QStringLiteral("the file's row is not there");
            continue;
        }
        for (int column = 1; column < header->count(); ++column) {
            const int needed =
                std::max(items->sizeHintForColumn(column), header->sectionSizeHint(column));
            if (needed > header->sectionSize(column))
                cut << QStringLiteral("%1 (needs %2, has %3)")
                           .arg(row.siblingAtColumn(column).data().toString())
                           .arg(needed)
                           .arg(header->sectionSize(column));
        }
        if (header->length() > view->viewport()->width())
            cut << QStringLiteral("the columns (%1) are wider than the view (%2)")
                       .arg(header->length())
                       .arg(view->viewport()->width());
    } while (!cut.isEmpty() && !deadline.hasExpired());
    return cut;
}

// A locale the C library knows: the system's, or one made in folder (LOCPATH).
bool prepareLocale(const QString& locale, const QString& folder, QProcessEnvironment* env)
{
    if (locale.startsWith(QStringLiteral("C.")))
        return true;
    QProcess list;
    list.start(QStringLiteral("locale"), {QStringLiteral("-a")});
    list.waitForFinished(30000);
    const QString wanted = locale.toLower().remove(u'-');
    if (QString::fromLocal8Bit(list.readAllStandardOutput())
            .toLower()
            .split(u'\n')
            .contains(wanted))
        return true;
    const QString language = locale.section(u'.', 0, 0);
    QProcess make;
    make.start(QStringLiteral("localedef"), {QStringLiteral("-i"), language, QStringLiteral("-f"),
                                             QStringLiteral("UTF-8"), folder + u'/' + locale});
    if (!make.waitForFinished(120000) || make.exitCode() != 0) {
        ADD_FAILURE() << "localedef " << qPrintable(locale) << ": "
                      << make.readAllStandardError().toStdString();
        return false;
    }
    env->insert(QStringLiteral("LOCPATH"), folder);
    return true;
}
} // namespace

// The parent: each locale's case in a child process of this test binary.
TEST(SystemLanguage, StandardButtonsFollowTheUserLocale)
{
    if (qEnvironmentVariableIsSet(ChildVariable))
        GTEST_SKIP() << "the child runs only its own case";
    for (const LocaleCase& locale : localeCases()) {
        SCOPED_TRACE(locale.locale);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        ASSERT_TRUE(prepareLocale(QString::fromLatin1(locale.locale), testFolder(), &env));
        for (const char* name : {"LANGUAGE", "LC_MESSAGES", "LC_CTYPE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(locale.locale));
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale.locale));
        env.insert(QString::fromLatin1(ChildVariable), QString::fromLatin1(locale.name));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=InUserLocale.*")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_FALSE(output.contains("Detected locale")) << output.toStdString();
    }
}

// The child: the program's start-up translations, then its boxes and dialogs for real.
TEST(InUserLocale, BoxesDialogsAndMenus)
{
    const QByteArray name = qgetenv(ChildVariable);
    if (name.isEmpty())
        GTEST_SKIP() << "run by SystemLanguage.StandardButtonsFollowTheUserLocale";
    LocaleCase expected{};
    for (const LocaleCase& locale : localeCases())
        if (name == locale.name)
            expected = locale;
    ASSERT_NE(expected.name, nullptr);
    EXPECT_EQ(LoadSystemTranslations(), name != "c");
    setMsgBoxHook({});

    // The duplicate-time warning: Russian text whatever the locale, buttons the locale's.
    const ComPtr<IDiaryFileReader> reader = newDiaryFileReader();
    ASSERT_TRUE(reader->LoadFile(sourceFolder() + QStringLiteral("/examples/sample-diary.txt")));
    QStringList buttons, cut;
    QString text;
    auto look = onNextModal<QMessageBox>([&](QMessageBox* box) {
        buttons = buttonNames(box);
        cut = captionsThatDoNotFit(box);
        text = box->text();
    });
    EXPECT_FALSE(CheckDiaryPostTimes(reader->Posts().get()));
    EXPECT_EQ(buttons.join(u'|').toStdString(),
              sorted(expected.duplicateBox).join(u'|').toStdString());
    EXPECT_TRUE(text.startsWith(QStringLiteral("В файле дневника"))) << text.toStdString();
    EXPECT_EQ(cut.join(u'\n').toStdString(), "");

    // A failed request's Retry/Cancel box, with the program's English text.
    look = onNextModal<QMessageBox>([&](QMessageBox* box) {
        buttons = buttonNames(box);
        cut = captionsThatDoNotFit(box);
        text = box->text();
    });
    EXPECT_EQ(msgBox(QStringLiteral("Can't connect to the server."), vbRetryCancel + vbCritical,
                     QStringLiteral("Brivet poster")),
              vbCancel);
    EXPECT_EQ(buttons.join(u'|').toStdString(), sorted(expected.retryBox).join(u'|').toStdString());
    EXPECT_EQ(text, QStringLiteral("Can't connect to the server."));
    EXPECT_EQ(cut.join(u'\n').toStdString(), "");

    // The Load dialog, opened on a folder with a diary in it (the first Load starts in
    // the current folder).
    writeTestFile(QStringLiteral("diary.txt"), "DIARY-EXPORT 1\n");
    ASSERT_TRUE(QDir::setCurrent(testFolder()));
    QStringList columnsCut;
    look = onNextModal<QFileDialog>([&](QFileDialog* dialog) {
        buttons = buttonNames(dialog);
        cut = captionsThatDoNotFit(dialog);
        columnsCut = columnsThatDoNotFit(dialog, QStringLiteral("diary.txt"));
    });
    EXPECT_EQ(AskDiaryFileName(), QString());
    EXPECT_TRUE(buttons.contains(expected.open)) << buttons.join(u'|').toStdString();
    EXPECT_TRUE(buttons.contains(expected.cancel)) << buttons.join(u'|').toStdString();
    EXPECT_EQ(cut.join(u'\n').toStdString(), "");
    EXPECT_EQ(columnsCut.join(u'\n').toStdString(), "");

    // A text field's own menu.
    QLineEdit field;
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList entries;
    for (const QAction* action : menu->actions())
        entries << action->text().remove(u'&').section(u'\t', 0, 0);
    EXPECT_TRUE(entries.contains(expected.copy)) << entries.join(u'|').toStdString();
}
