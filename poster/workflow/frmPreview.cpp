#include "poster/workflow/frmPreview.h"

#include "platform/text/ShortText.h"
#include "poster/convert/modConverter.h"
#include "poster/run/modPostListLine.h"
#include "poster/workflow/PreviewHtml.h"
#include "poster/workflow/modAppWindowTitle.h"

#include <QFontDatabase>
#include <QVBoxLayout>

namespace {
// The designed size of the window, in pixels at 1x.
constexpr int PreviewWidth = 640;
constexpr int PreviewHeight = 480;
// The characters of a body that the preview converts; the converter's work on a body
// of hundreds of megabytes would keep the window waiting for seconds.
constexpr qsizetype PreviewedBody = qsizetype(256) << 10;
// A window title of this many characters says which post it is.
constexpr qsizetype TitleLength = 120;

// The first part of body that the preview converts, cut after a line break near the
// limit when there is one, else between two characters.
QString previewedBody(const QString& body, bool* cut)
{
    *cut = body.size() > PreviewedBody;
    if (!*cut)
        return body;
    qsizetype end = body.lastIndexOf(QLatin1Char('\n'), PreviewedBody - 1) + 1;
    if (end < PreviewedBody - 4096)
        end = body.at(PreviewedBody - 1).isHighSurrogate() ? PreviewedBody - 1 : PreviewedBody;
    return body.left(end);
}

// The window's title: the post's line in the list, on one line and not too long.
QString previewTitle(IDiaryPost* post)
{
    QString line = PostListLine(post);
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    line = line.simplified();
    return WindowTitle(QString(),
                       QStringLiteral("Preview :: ") + cutWithEllipsis(line, TitleLength));
}
} // namespace

PreviewDocument::PreviewDocument(QObject* parent) : QTextDocument(parent)
{
    // Whatever asks past loadResource gets nothing either.
    setResourceProvider([](const QUrl&) { return QVariant(); });
}

QVariant PreviewDocument::loadResource(int, const QUrl&)
{
    ++m_requests;
    return {};
}

PreviewBrowser::PreviewBrowser(QWidget* parent)
    : QTextBrowser(parent), m_document(new PreviewDocument(this))
{
    setDocument(m_document);
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant PreviewBrowser::loadResource(int, const QUrl&)
{
    return {};
}

QString frmPreview::PublishedHtml(IDiaryPost* post)
{
    QString html = QStringLiteral("<html><body>");
    if (!post->Title().isEmpty())
        html += QStringLiteral("<h2>%1</h2>").arg(post->Title().toHtmlEscaped());
    if (post->AdultOnly())
        html += QStringLiteral("<p><b style=\"color:#b00000;\">18+</b></p>");
    // Line breaks are converted as the entry sends them; the HTML of the body is the
    // diary's own, shown as a browser reads it.
    bool cut = false;
    const PreviewHtml body =
        SafePreviewHtml(ConvertPostBody(previewedBody(post->Body(), &cut), true));
    html += body.html;
    const QString note = QStringLiteral("<p style=\"color:#555555;\"><i>%1</i></p>");
    if (body.tooComplex)
        html += note.arg(QStringLiteral("This post is too complex to show here. It is sent as "
                                        "it is."));
    else if (body.shortened || cut)
        html += note.arg(QStringLiteral("The rest of this post is too long or too complex to "
                                        "show here. It is sent whole."));
    html += QStringLiteral("</body></html>");
    return html;
}

frmPreview::frmPreview(const ComPtr<IDiaryPost>& post, QWidget* parent)
    : QDialog(parent), m_post(post)
{
    setObjectName(QStringLiteral("frmPreview"));
    setWindowTitle(previewTitle(post.get()));
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);

    txtPreview = new PreviewBrowser(this);
    txtPreview->setObjectName(QStringLiteral("txtPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(txtPreview);
    txtPreview->setHtml(PublishedHtml(post.get()));
    resize(PreviewWidth, PreviewHeight);
    // QDialog closes on Escape by itself.
}
