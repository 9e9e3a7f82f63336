// preview_driver: the main window as the program runs it, showing the preview of every
// post of a diary, one after another, as Shift+Enter on its line does. For each it
// prints one line: "preview N ms=T requests=R shown=S text=TEXT", the milliseconds from
// the key to the preview painted whole, the resources its document was asked for,
// whether the body is shown whole, in part or not at all (too complex), and its text
// with line breaks as "|". For tests that watch from outside what the preview reads.
//   preview_driver [--hold MS] DIARY
// --hold keeps the last preview open that long (to look at it on a display).
#include "platform/com/ClassRegistry.h"
#include "platform/ui/MsgBox.h"
#include "poster/service/modApp.h"
#include "poster/workflow/frmMain.h"
#include "poster/workflow/frmPreview.h"
#include "poster/workflow/modMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTest>
#include <cstdio>

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(App().EXEName);
    const auto watcher = WatchTerminationSignals();
    int hold = 0;
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0) {
        hold = QByteArray(argv[2]).toInt();
        argv[1] = argv[3];
        argc = 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: preview_driver [--hold MS] DIARY\n");
        return 2;
    }
    RegisterComponentClasses();
    setMsgBoxHook([](const QString& prompt, int, const QString&) {
        std::fprintf(stderr, "preview_driver: message: %s\n", qPrintable(prompt));
        return vbOK;
    });
    frmMain form;
    form.show();
    form.LoadDiaryFile(QString::fromLocal8Bit(argv[1]));
    form.UpdateControls();
    for (int row = 0; row < form.lstPosts->count(); ++row) {
        form.lstPosts->setCurrentRow(row);
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(form.lstPosts, Qt::Key_Return, Qt::ShiftModifier);
        auto* preview = form.findChild<frmPreview*>();
        if (!preview) {
            std::printf("preview %d none\n", row + 1);
            continue;
        }
        QCoreApplication::processEvents();
        preview->txtPreview->grab(); // lays out and paints the whole document
        const qint64 ms = timer.elapsed();
        QString text = preview->txtPreview->toPlainText();
        text.replace(QLatin1Char('\n'), QLatin1Char('|'));
        // Whether it ends saying that the post is shown in part, or not at all.
        const char* shown = text.endsWith(QLatin1String("It is sent whole."))      ? "part"
                            : text.endsWith(QLatin1String("It is sent as it is.")) ? "none"
                                                                                   : "whole";
        std::printf("preview %d ms=%lld requests=%d shown=%s text=%s\n", row + 1,
                    static_cast<long long>(ms),
                    preview->txtPreview->previewDocument()->resourceRequests(), shown,
                    text.left(4000).toUtf8().constData());
        std::fflush(stdout);
        if (hold > 0 && row + 1 == form.lstPosts->count()) {
            QElapsedTimer held;
            held.start();
            while (held.elapsed() < hold)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        preview->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
