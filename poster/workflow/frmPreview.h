#pragma once
// frmPreview: a post as it will be published, rendered: its title, the 18+ mark and the
// body converted to HTML as the entry carries it. Nothing is fetched and nothing runs:
// a picture stays a placeholder that shows its address, and links do not open.
#include "support/diary/DiaryPost.h"

#include <QDialog>
#include <QTextBrowser>

// Renders HTML without ever loading a resource, local or remote.
class PreviewBrowser : public QTextBrowser
{
public:
    explicit PreviewBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

class frmPreview : public QDialog
{
public:
    explicit frmPreview(const ComPtr<IDiaryPost>& post, QWidget* parent = nullptr);

    PreviewBrowser* txtPreview;

    // The HTML document shown for post: the entry's title and mark above its body, with
    // every picture replaced by a placeholder naming its address. Raises the converter's
    // errors.
    static QString PublishedHtml(IDiaryPost* post);
};
