#pragma once
// PreviewHtml: the converted HTML of a post made into a document that shows it and can
// fetch nothing. The HTML is parsed as a browser parses it (HTML5, by gumbo) and written
// out again with only what shows text: the elements and attributes that the rich-text
// engine draws, with their values checked; a picture or other embedded object becomes a
// placeholder naming its address as text. What is written is bounded, so that laying it
// out stays quick whatever the post holds: deeply nested tables are shown as plain
// blocks past a few levels, and what goes beyond the budget is left out.
#include <QString>

struct PreviewHtml
{
    QString html;            // a fragment for a body element
    bool shortened = false;  // the budget ran out: the rest of the post was left out
    bool tooComplex = false; // the post could not be parsed within bounds; html is empty
};

// The safe document fragment for html (a post's converted body).
PreviewHtml SafePreviewHtml(const QString& html);

// The placeholder shown for a picture: "[picture: address]", the address as text.
QString PicturePlaceholder(const QString& address);
