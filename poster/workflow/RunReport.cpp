/*
 * Writes a run's posts and their outcomes as a CSV file: a header row, then one row per post,
 * pairing the list's i-th post with the i-th report. Fields that could break a row are quoted, and
 * line breaks inside an error message are folded to single spaces first. The whole text is built
 * in memory and written through a QSaveFile, so the target is replaced only when the commit
 * succeeds.
 */
#include "poster/workflow/RunReport.h"

#include <QRegularExpression>
#include <QSaveFile>

namespace {
// Quotes a field only when it holds a quote, comma, CR or LF, and doubles each inner quote: a"b,c
// becomes "a""b,c" wrapped in outer quotes. Plain text passes through unchanged.
QString csvField(QString text)
{
    if (text.contains(QLatin1Char('"')) || text.contains(QLatin1Char(',')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

// NotSent, and any value not listed, falls through to "not sent".
QString outcomeText(PostOutcome outcome)
{
    switch (outcome) {
    case PostOutcome::Published:
        return QStringLiteral("published");
    case PostOutcome::PublishedBefore:
        return QStringLiteral("published before");
    case PostOutcome::Unconfirmed:
        return QStringLiteral("unconfirmed");
    case PostOutcome::Failed:
        return QStringLiteral("failed");
    case PostOutcome::Refused:
        return QStringLiteral("refused");
    case PostOutcome::NotSent:
        break;
    }
    return QStringLiteral("not sent");
}
} // namespace

// error is written without a null check, so every caller must pass a string to receive the failure
// text.
bool WriteRunReport(const QString& path, const IDiaryPostList* posts,
                    const QList<PostReport>& reports, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // Each run of CR/LF, together with the whitespace around it, collapses to one space, so
    // "disk\r\n  full" becomes "disk full" and each report stays on one CSV line.
    static const QRegularExpression lineBreaks(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    QString text = QStringLiteral("date,title,state,entry id,time,error\r\n");
    // Rows stop at the shorter of the two lists; surplus posts or surplus reports are not written.
    for (int i = 0; i < posts->Count() && i < reports.size(); ++i) {
        const auto post = posts->Item(i);
        const PostReport& report = reports[i];
        QString message = report.error;
        message.replace(lineBreaks, QStringLiteral(" "));
        // Date and state go out unquoted; the time is in UTC ISO form, or empty when the report
        // has no valid time.
        text += QStringList{post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            csvField(post->Title()),
                            outcomeText(report.outcome),
                            csvField(report.entryId),
                            report.when.isValid() ? report.when.toUTC().toString(Qt::ISODate)
                                                  : QString(),
                            csvField(message.trimmed())}
                    .join(QLatin1Char(',')) +
                QStringLiteral("\r\n");
    }
    file.write(text.toUtf8());
    // When the commit fails, the existing file is left as it was and the caller gets the error
    // text.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
