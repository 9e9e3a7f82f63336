/*
 * Test helpers: MsgBoxScript installs a message box hook for its lifetime that records every box
 * and answers it from a script, then with a fixed answer. testFolder is one temporary folder per
 * test binary, writeTestFile writes into it, and post builds a diary post from its fields.
 */
#include "tests/TestSupport.h"

#include "platform/ui/MsgBox.h"

#include <QDir>
#include <QFile>

MsgBoxScript::MsgBoxScript() : MsgBoxScript(vbOK) {}

MsgBoxScript::MsgBoxScript(int whenDone)
{
    setMsgBoxHook([this, whenDone](const QString& prompt, int style, const QString& title) {
        m_shown.append({prompt, style, title});
        if (!m_answers.isEmpty())
            return m_answers.takeFirst();
        return whenDone;
    });
}

MsgBoxScript::~MsgBoxScript()
{
    // Removes the hook, so boxes shown after the script ends are not answered by it.
    setMsgBoxHook({});
}

QString testFolder()
{
    // Made on first use and removed when the program exits; every test in the binary shares it.
    static QTemporaryDir folder;
    return folder.path();
}

QString writeTestFile(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(testFolder()).filePath(name);
    QFile file(path);
    // Gives an empty path when the file cannot be opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(bytes);
    return path;
}

QString sourceFolder()
{
    return QStringLiteral(BRIVET_SOURCE_DIR);
}

ComPtr<IDiaryPost> post(const QString& title, const QString& body, bool adult,
                        const QDateTime& when)
{
    DiaryPostData data;
    data.postDate = when;
    data.title = title;
    data.body = body;
    data.adultOnly = adult;
    return newDiaryPost(std::move(data));
}
