#pragma once
// Shared test fixtures: every test binary runs with private config and data folders and
// message boxes answered by script; with a QApplication on the offscreen platform
// (testsupport) or, for tests that need no GUI, a QCoreApplication (testsupport_guiless).
#include "support/diary/DiaryPost.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTemporaryDir>

class QWidget;

struct ShownBox
{
    QString prompt;
    int style;
    QString title;
};

// Records every message box and answers it with the next scripted answer (OK, or
// the box's cancel button for OK/Cancel boxes when none is left... see answer()).
class MsgBoxScript
{
public:
    MsgBoxScript();
    // Gives whenDone once the script is out (vbCancel ends a request that fails beyond
    // what a test expects, instead of retrying for ever).
    explicit MsgBoxScript(int whenDone);
    ~MsgBoxScript();
    void answer(QList<int> answers) { m_answers = std::move(answers); }
    const QList<ShownBox>& shown() const { return m_shown; }
    void clear() { m_shown.clear(); }

private:
    QList<int> m_answers;
    QList<ShownBox> m_shown;
};

// (testsupport only) The controls of window whose text does not fit them, named with what is
// missing: a button's caption needs room on both sides, a label, option or check box its whole text
// (a wrapping label its height), a drop-down list its longest entry.
QStringList captionsThatDoNotFit(const QWidget* window);

// A folder for this test's files, removed afterwards.
QString testFolder();
// Writes bytes to name inside testFolder() and returns the full path.
QString writeTestFile(const QString& name, const QByteArray& bytes);
// The project's source folder (for examples/).
QString sourceFolder();

// Text written as UTF-8 in the source.
inline QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A diary post; unless told otherwise, with the body "body", for everyone, written on
// 2010-03-05 at 19:07:03 UTC.
ComPtr<IDiaryPost> post(const QString& title, const QString& body = u("body"), bool adult = false,
                        const QDateTime& when = QDateTime(QDate(2010, 3, 5), QTime(19, 7, 3),
                                                          Qt::UTC));
