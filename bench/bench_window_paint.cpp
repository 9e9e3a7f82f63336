// What the window's painting costs a run: the main window, shown as during a run (its
// controls disabled) with 5,000 posts queued, paints its list and status bar outright, as
// a run does at most every 100 ms. The share of a run that this takes is at most the
// time of one paint over 100 ms, however quickly wget answers.
// QT_QPA_PLATFORM defaults to offscreen; run it on a display to include the X server.
#include "poster/service/modApp.h"
#include "poster/workflow/frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

namespace {
void PaintDuringRun(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("diary.txt"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("DIARY-EXPORT 1\n");
    for (int i = 0; i < 5000; ++i)
        file.write(QStringLiteral("POST 2011-%1-%2 10:%3:%4\nTITLE Post number %5\nBODY\nbody\n.\n")
                       .arg(i / 28 % 12 + 1, 2, 10, QLatin1Char('0'))
                       .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                       .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .arg(i)
                       .toUtf8());
    file.close();

    frmMain form;
    form.show();
    (void)QTest::qWaitForWindowExposed(&form);
    form.LoadDiaryFile(path);
    form.IsSending = true;
    form.UpdateControls();
    form.lstPosts->setCurrentRow(0);
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        form.ShowStatus(QStringLiteral("Uploading post %1 of 5000").arg(state.iterations() + 1));
        form.lstPosts->repaint();
        form.stStatus->repaint();
    }
    form.IsSending = false;
    // The share of a run's time, in percent, when a paint comes at most every 100 ms.
    state.counters["percent_of_run"] =
        static_cast<double>(timer.nsecsElapsed()) / 1e6 / state.iterations() / 100.0 * 100.0;
}
BENCHMARK(PaintDuringRun)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    RegisterComponentClasses();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
