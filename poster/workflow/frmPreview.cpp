#include "poster/workflow/frmPreview.h"

#include "poster/convert/modConverter.h"
#include "poster/workflow/modAppWindowTitle.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
// The designed size of the window, in pixels at 1x.
constexpr int PreviewWidth = 640;
constexpr int PreviewHeight = 480;

// "<img ... src="address" ...>" becomes a framed "[picture: address]".
QString withPicturePlaceholders(const QString& html)
{
    static const QRegularExpression image(QStringLiteral("<img\\b[^>]*>"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression source(
        QStringLiteral("\\bsrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    QString result;
    result.reserve(html.size());
    qsizetype from = 0;
    auto images = image.globalMatch(html);
    while (images.hasNext()) {
        const QRegularExpressionMatch tag = images.next();
        result += QStringView(html).mid(from, tag.capturedStart() - from);
        const QRegularExpressionMatch src = source.match(tag.captured());
        QString address;
        for (int group = 1; group <= 3 && src.hasMatch() && address.isEmpty(); ++group)
            address = src.captured(group);
        // The address is already HTML-escaped inside the attribute.
        result += QStringLiteral("<span style=\"background-color:#eeeeee; color:#555555;\">"
                                 "[picture: %1]</span>")
                      .arg(address);
        from = tag.capturedEnd();
    }
    result += QStringView(html).mid(from);
    return result;
}
} // namespace

PreviewBrowser::PreviewBrowser(QWidget* parent) : QTextBrowser(parent)
{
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
    // diary's own, so it stays as it is.
    html += withPicturePlaceholders(ConvertPostBody(post->Body(), true));
    html += QStringLiteral("</body></html>");
    return html;
}

frmPreview::frmPreview(const ComPtr<IDiaryPost>& post, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPreview"));
    setWindowTitle(WindowTitle(QString(), QStringLiteral("Preview")));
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
