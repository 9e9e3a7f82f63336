#include "poster/service/RunReport.h"

#include "platform/process/ResourceLimits.h"
#include "platform/text/FileNameBytes.h"

#include <QRegularExpression>
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A cell that a spreadsheet would read as a formula: one that begins with "=", "+", "-",
// "@", a tab or a carriage return (also after leading spaces, or in their full-width
// forms, which some spreadsheets read alike).
bool readAsFormula(const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QChar(0x3000))
            continue;
        switch (c.unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        case u'\t':
        case u'\r':
        case 0xFF1D: // full-width = + - @
        case 0xFF0B:
        case 0xFF0D:
        case 0xFF20:
            return true;
        default:
            return false;
        }
    }
    return false;
}

// One cell. Its text may come from the diary or the service, so one that a spreadsheet
// would run as a formula is neutralised by a leading apostrophe and quoted, as the OWASP
// advice on CSV injection says; a CSV reader gets the text back after the apostrophe.
QString csvField(QString text)
{
    const bool formula = readAsFormula(text);
    if (formula)
        text.prepend(QLatin1Char('\''));
    if (formula || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char(',')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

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
    case PostOutcome::Changed:
        return QStringLiteral("changed");
    case PostOutcome::NotSent:
        break;
    }
    return QStringLiteral("not sent");
}
// Written whole under a temporary name beside it and renamed into place, as QSaveFile
// does, but by the bytes of a name that is not UTF-8, which QSaveFile would change.
bool writeByBytes(const QString& path, const QByteArray& data, QString* error)
{
    const QByteArray name = encodeFileName(path);
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    const auto fail = [&](int number) {
        *error = SystemErrorText(number);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.constData());
        }
        return false;
    };
    if (fd < 0)
        return fail(errno);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t written =
            ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(written < 0 ? errno : EIO);
        done += written;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int number = errno;
        ::unlink(temporary.constData());
        *error = SystemErrorText(number);
        return false;
    }
    if (::rename(temporary.constData(), name.constData()) != 0) {
        const int number = errno;
        ::unlink(temporary.constData());
        *error = SystemErrorText(number);
        return false;
    }
    return true;
}
} // namespace

bool WriteRunReport(const QString& path, const IDiaryPostList* posts,
                    const QList<PostReport>& reports, QString* error)
{
    QSaveFile file;
    if (!holdsRawBytes(path)) {
        file.setFileName(path);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = file.errorString();
            return false;
        }
    }
    static const QRegularExpression lineBreaks(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    QString text = QStringLiteral("date,title,state,entry id,time,error\r\n");
    for (int i = 0; i < posts->Count() && i < reports.size(); ++i) {
        const auto post = posts->Item(i);
        const PostReport& report = reports[i];
        QString message = report.error;
        message.replace(lineBreaks, QStringLiteral(" "));
        text +=
            QStringList{csvField(post->PostDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                        csvField(post->Title()),
                        csvField(outcomeText(report.outcome)),
                        csvField(report.entryId),
                        csvField(report.when.isValid() ? report.when.toUTC().toString(Qt::ISODate)
                                                       : QString()),
                        csvField(message.trimmed())}
                .join(QLatin1Char(',')) +
            QStringLiteral("\r\n");
    }
    if (holdsRawBytes(path))
        return writeByBytes(path, text.toUtf8(), error);
    file.write(text.toUtf8());
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
