// The shared test helpers that look at windows, for the test programs with a
// QApplication.
#include "tests/TestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

// Returns one line for each visible control whose text needs more room than it has, naming the
// control by its object name, or by its class name when that is empty, with the measure and both
// sizes in pixels; an empty list means every caption fits.
QStringList captionsThatDoNotFit(const QWidget* window)
{
    // Room a caption needs between it and a button's edges, on each side.
    constexpr int ButtonPadding = 8;
    QStringList cut;
    // Hidden controls are never reported, however small they are, because the visibility test
    // comes first.
    const auto check = [&](const QWidget* control, int needed, int has, const char* what) {
        if (control->isVisible() && needed > has)
            cut << QStringLiteral("%1 (%2: needs %3, has %4)")
                       .arg(control->objectName().isEmpty()
                                ? QString::fromLatin1(control->metaObject()->className())
                                : control->objectName(),
                            QLatin1String(what))
                       .arg(needed)
                       .arg(has);
    };
    // A push button's caption, plus the padding on both sides, must fit its contents rect, and its
    // height must reach its own size hint.
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        // The mnemonic's ampersand is not drawn ("&&" draws one).
        const QString caption =
            QString(button->text())
                .replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
        const int text = button->fontMetrics().horizontalAdvance(caption);
        check(button, text + 2 * ButtonPadding, button->contentsRect().width(), "caption");
        check(button, button->sizeHint().height(), button->height(), "height");
    }
    // Push buttons are also QAbstractButtons and were checked above, so only radio buttons and
    // check boxes are measured here, against their whole width.
    for (const QAbstractButton* option : window->findChildren<QAbstractButton*>()) {
        if (qobject_cast<const QRadioButton*>(option) || qobject_cast<const QCheckBox*>(option))
            check(option, option->sizeHint().width(), option->width(), "text");
    }
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        // A wrapped label can take more lines, so it is checked for the height its text needs at
        // its present width rather than for width.
        if (label->wordWrap())
            check(label, label->heightForWidth(label->width()), label->height(), "lines");
        else
            check(label, label->sizeHint().width(), label->width(), "text");
    }
    for (const QComboBox* list : window->findChildren<QComboBox*>())
        check(list, list->sizeHint().width(), list->width(), "longest entry");
    // A group box title is measured by its text alone, with no room added for the frame.
    for (const QGroupBox* frame : window->findChildren<QGroupBox*>())
        check(frame, frame->fontMetrics().horizontalAdvance(frame->title()), frame->width(),
              "title");
    return cut;
}
