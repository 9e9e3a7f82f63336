#pragma once
// frmPreview: a post as it will be published, rendered: its title, the 18+ mark and the
// body converted to HTML as the entry carries it. Nothing is fetched and nothing runs:
// the body is parsed as a browser parses it and written out again with only what shows
// text (PreviewHtml), a picture stays a placeholder that shows its address, the
// document answers every resource it is asked for with nothing, and links do not open.
#include "support/diary/DiaryPost.h"

#include <QDialog>
#include <QTextBrowser>
#include <QTextDocument>

// A document that reads nothing: not the network, not a file, not a data: address. The
// rich-text engine reads local files by itself for any resource that its owner does
// not answer; this document answers every one, with nothing.
class PreviewDocument : public QTextDocument
{
public:
    explicit PreviewDocument(QObject* parent = nullptr);
    // How many resources the document was asked for (each answered with nothing).
    int resourceRequests() const { return m_requests; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    int m_requests = 0;
};

// Shows a PreviewDocument; a link is not followed.
class PreviewBrowser : public QTextBrowser
{
public:
    explicit PreviewBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    PreviewDocument* previewDocument() const { return m_document; }

private:
    PreviewDocument* m_document;
};

class frmPreview : public QDialog
{
public:
    explicit frmPreview(const ComPtr<IDiaryPost>& post, QWidget* parent = nullptr);

    PreviewBrowser* txtPreview;
    // The post shown.
    IDiaryPost* post() const { return m_post.get(); }

    // The HTML document shown for post: the entry's title and mark above its body, with
    // every picture replaced by a placeholder naming its address, and a closing line
    // when the body is too long or too complex to be shown whole. Raises the
    // converter's errors.
    static QString PublishedHtml(IDiaryPost* post);

private:
    ComPtr<IDiaryPost> m_post;
};
