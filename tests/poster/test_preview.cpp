// The preview as published, under attack: the real window, watched from outside (every
// file name the process asks the system about), with bodies that name local files, a
// FIFO, /dev/zero and data: addresses in every place HTML can; and in process, what it
// shows: text as a browser parses it, pictures as placeholders, deep tables flattened.
#include "poster/run/modPostListLine.h"
#include "poster/workflow/PreviewHtml.h"
#include "poster/workflow/frmMain.h"
#include "poster/workflow/frmPreview.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTest>
#include <QTextFrame>
#include <QTextTable>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// A post time: minute past noon on 2010-03-05.
QDateTime at(int minute)
{
    return QDateTime(QDate(2010, 3, 5), QTime(12, minute), Qt::UTC);
}

QString nestedTables(int depth, const QString& inside)
{
    QString html;
    for (int i = 0; i < depth; ++i)
        html += u("<table><tr><td>");
    html += inside;
    for (int i = 0; i < depth; ++i)
        html += u("</td></tr></table>");
    return html;
}

// The deepest nesting of tables in a frame of the document.
int tableDepth(QTextFrame* frame)
{
    int deepest = 0;
    for (QTextFrame* child : frame->childFrames())
        deepest = std::max(deepest, tableDepth(child));
    return deepest + (qobject_cast<QTextTable*>(frame) ? 1 : 0);
}

std::unique_ptr<frmPreview> previewOf(const QString& body)
{
    auto preview = std::make_unique<frmPreview>(post(u("T"), body, false, at(0)));
    preview->txtPreview->grab(); // lays out and paints the whole document
    return preview;
}

QString shown(const QString& body)
{
    return previewOf(body)->txtPreview->toPlainText();
}
} // namespace

// Each body names files in a folder of canaries (and a FIFO in it), /dev/zero and
// /etc/shadow, in every place that HTML and CSS load from. The real main window shows
// the preview of every post under strace: no file name of theirs reaches the system.
TEST(PreviewUnderAttack, ReadsNothingThatTheBodyNames)
{
    const QString canaries = QDir(testFolder()).filePath(u("canaries"));
    ASSERT_TRUE(QDir().mkpath(canaries));
    for (const char* name : {"a.png", "rel.png", "t.png", "td.png", "th.png", "s.png", "i.css",
                             "b.png", "l.css", "o.bin", "x.png", "e.png"}) {
        QFile file(QDir(canaries).filePath(u(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\x89PNG\r\n\x1a\ncanary");
    }
    const QString fifo = QDir(canaries).filePath(u("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString d = u("file://") + canaries;
    const QStringList bodies = {
        u("<img src=%1/a.png> and <img src=\"rel.png\">").arg(d),
        u("<table background=\"%1/t.png\"><tr><td background=\"%1/td.png\">cell</td>"
          "<th background=\"%1/th.png\">head</th></tr></table>")
            .arg(d),
        u("<div style=\"background-image:url(%1/s.png)\">styled</div>").arg(d),
        u("<style>@import url(%1/i.css);</style>imported").arg(d),
        u("<body background=\"%1/b.png\">body</body>").arg(d),
        u("<link rel=\"stylesheet\" href=\"%1/l.css\"><object data=\"%1/o.bin\"></object>"
          "<iframe src=\"%1/o.bin\"></iframe><embed src=\"%1/e.png\">")
            .arg(d),
        u("<img src=\"data:image/png;base64,iVBORw0KGgo=\"><img src=\"file:///etc/shadow\">"),
        u("<img src=\"<img src='%1/x.png' width=1>\">").arg(d),
        u("<table background=\"%1/fifo\"><tr><td>fifo</td></tr></table><img src=\"%1/fifo\">"
          "<div style=\"background-image:url(%1/fifo)\">f</div>")
            .arg(d),
        u("<img src=\"file:///dev/zero\"><div style=\"background-image:url(file:///dev/zero)\">"
          "zero</div>"),
        u("5<6 and x>y"),
        nestedTables(100, u("deep")),
    };
    QByteArray diary = "DIARY-EXPORT 1\n";
    for (int i = 0; i < bodies.size(); ++i)
        diary += "POST 2010-03-05 12:" + QByteArray::number(10 + i) + ":00\nTITLE Post " +
                 QByteArray::number(i + 1) + "\nBODY\n" + bodies[i].toUtf8() + "\n.\n";
    const QString diaryPath = writeTestFile(u("hostile.txt"), diary);
    const QString trace = QDir(testFolder()).filePath(u("trace"));

    QProcess driver;
    driver.setWorkingDirectory(canaries); // a relative address would be looked for here
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u("QT_QPA_PLATFORM"), u("offscreen"));
    driver.setProcessEnvironment(environment);
    // A preview that blocked on the FIFO or laid out for minutes would never end: the
    // driver is killed after 100 s (strace, killed, would leave it running).
    driver.start(u("strace"),
                 {u("-f"), u("-qq"), u("-e"), u("trace=%file"), u("-o"), trace, u("timeout"),
                  u("-s"), u("KILL"), u("100"), u(PREVIEW_DRIVER), diaryPath});
    const bool ended = driver.waitForFinished(120000);
    if (!ended) {
        driver.kill();
        driver.waitForFinished();
    }
    const QString out = QString::fromUtf8(driver.readAllStandardOutput());
    ASSERT_TRUE(ended) << out.toStdString();
    ASSERT_EQ(driver.exitCode(), 0) << driver.readAllStandardError().toStdString();
    QFile traced(trace);
    ASSERT_TRUE(traced.open(QIODevice::ReadOnly));
    const QStringList calls = QString::fromUtf8(traced.readAll()).split(u'\n');
    ASSERT_GT(calls.size(), 10);
    for (const QString& call : calls) {
        EXPECT_FALSE(call.contains(canaries)) << call.toStdString();
        EXPECT_FALSE(call.contains(u("\"rel.png")) || call.contains(u("/rel.png")))
            << call.toStdString();
        EXPECT_FALSE(call.contains(u("/dev/zero"))) << call.toStdString();
        EXPECT_FALSE(call.contains(u("/etc/shadow"))) << call.toStdString();
    }

    // Every preview was shown, none asked its document for a resource, and the body
    // shows as a browser shows it.
    const QStringList previews = out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(previews.size(), bodies.size()) << out.toStdString();
    for (const QString& line : previews)
        EXPECT_TRUE(line.contains(u(" requests=0 "))) << line.toStdString();
    EXPECT_TRUE(previews[0].contains(u("[picture: %1/a.png] and [picture: rel.png]").arg(d)));
    EXPECT_TRUE(previews[1].contains(u("cell")));
    EXPECT_TRUE(previews[5].contains(u("[embedded: %1/o.bin]").arg(d)));
    EXPECT_TRUE(previews[6].contains(u("[picture: data:image/png;base64,iVBORw0KGgo=]")));
    EXPECT_TRUE(previews[7].contains(u("[picture: <img src='%1/x.png' width=1>]").arg(d)))
        << previews[7].toStdString();
    EXPECT_TRUE(previews[10].contains(u("5<6 and x>y"))) << previews[10].toStdString();
    EXPECT_TRUE(previews[11].contains(u("deep")));
}

TEST(Preview, ShowsTheTextAsABrowserParsesIt)
{
    const struct
    {
        const char* body;
        const char* text;
    } cases[] = {
        {"5<6 and x>y", "5<6 and x>y"},
        {"a <b>bold</b> &amp; <i>x", "a bold & x"},
        {"<script>alert(1)</script><style>p{}</style>kept", "kept"},
        {"<p>one<p>two", "one\ntwo"},
        {"<svg><text>drawn</text></svg>shown", "shown"},
        {"<img src=\"a&quot;&gt;<b>b\">", "[picture: a\"><b>b]"},
    };
    for (const auto& c : cases) {
        const QString text = shown(u(c.body));
        EXPECT_TRUE(text.contains(u(c.text))) << c.body << " -> " << text.toStdString();
    }
}

// A picture's address never becomes markup, however it is written; the document holds
// no picture and asks for none.
TEST(Preview, APictureIsAPlaceholderOfText)
{
    const auto preview =
        previewOf(u("<img src=\"<img src='file:///etc/hostname' width=1>\"><img src='x\"><b>y'>"));
    const QString text = preview->txtPreview->toPlainText();
    EXPECT_TRUE(text.contains(u("[picture: <img src='file:///etc/hostname' width=1>]")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u("[picture: x\"><b>y]"))) << text.toStdString();
    for (QTextBlock block = preview->txtPreview->document()->begin(); block.isValid();
         block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            EXPECT_FALSE(fragment.fragment().charFormat().isImageFormat());
    EXPECT_EQ(preview->txtPreview->previewDocument()->resourceRequests(), 0);
    // Asked anyway, the document answers with nothing.
    EXPECT_FALSE(preview->txtPreview->document()
                     ->resource(QTextDocument::ImageResource, QUrl(u("file:///etc/hostname")))
                     .isValid());
}

// Tables nested a hundred deep (3.3 KB) are shown with their text, the deep ones as
// plain blocks; a body past the preview's bounds says that the rest is not shown.
TEST(Preview, DeepTablesAndLongBodiesStayBounded)
{
    const auto preview = previewOf(nestedTables(100, u("deep")));
    const QString text = preview->txtPreview->toPlainText();
    EXPECT_TRUE(text.contains(u("deep")));
    EXPECT_LE(tableDepth(preview->txtPreview->document()->rootFrame()), 6);
    EXPECT_FALSE(text.contains(u("too complex")));

    const QString longBody = QString(u("word ")).repeated(200000);
    EXPECT_TRUE(shown(longBody).contains(u("The rest of this post is too long or too complex")));
    const PreviewHtml cells =
        SafePreviewHtml(nestedTables(5, QString(u("<td>c</td>")).repeated(50000)));
    EXPECT_TRUE(cells.shortened);
}

// Shift+Enter on a post whose preview is open brings that preview back; each preview
// is titled with its post's line, and a second stands clear of the first.
TEST(Preview, OnePreviewPerPostTitledWithItsLine)
{
    MsgBoxScript boxes;
    frmMain form;
    form.show();
    form.LoadedPosts = {post(u("First <b>"), u("one"), false, at(1)),
                        post(QString(), u("a\r\n<b>body"), false, at(2))};
    form.lstPosts->addItems(
        {PostListLine(form.LoadedPosts[0].get()), PostListLine(form.LoadedPosts[1].get())});
    form.lstPosts->setCurrentRow(0);
    QTest::keyClick(form.lstPosts, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(form.lstPosts, Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_EQ(form.findChildren<frmPreview*>().size(), 1);
    frmPreview* first = form.findChildren<frmPreview*>().first();
    EXPECT_EQ(
        first->windowTitle().toStdString(),
        (u("Brivet poster :: Preview :: ") + PostListLine(form.LoadedPosts[0].get()).simplified())
            .toStdString());
    first->showMinimized();
    QTest::keyClick(form.lstPosts, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_FALSE(first->isMinimized());

    form.lstPosts->setCurrentRow(1);
    QTest::keyClick(form.lstPosts, Qt::Key_Return, Qt::ShiftModifier);
    const auto previews = form.findChildren<frmPreview*>();
    ASSERT_EQ(previews.size(), 2);
    frmPreview* second = previews.last() == first ? previews.first() : previews.last();
    // The untitled post's line, on one line (as the first's, its spaces closed up).
    EXPECT_EQ(
        second->windowTitle().toStdString(),
        (u("Brivet poster :: Preview :: ") + PostListLine(form.LoadedPosts[1].get()).simplified())
            .toStdString());
    EXPECT_NE(second->pos(), first->pos());
    EXPECT_TRUE(boxes.shown().isEmpty());
}
