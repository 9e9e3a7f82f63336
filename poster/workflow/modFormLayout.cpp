/*
 * Helpers the windows share for layout and keys. Design sizes in twips are turned into pixels, and
 * modifier state is reduced to Shift, Ctrl and Alt. Focus marks are forced on at every show or
 * activation. Controls are chained in Tab order with the window filtering their events, and the
 * two F1 keys are answered.
 */
#include "poster/workflow/modFormLayout.h"

#include "poster/service/modApp.h"
#include "support/dialogs/AboutBox.h"
#include "support/olvsupportfbe0100/olvsupportfbe0100.h"

#include <QEvent>
#include <QWidget>

void PlaceControl(QWidget* control, int left, int top, int width, int height)
{
    // Each value is divided by 15 with integer truncation: 1000 twips gives 66 pixels.
    control->setGeometry(left / TwipsPerPixel, top / TwipsPerPixel, width / TwipsPerPixel,
                         height / TwipsPerPixel);
}

Qt::KeyboardModifiers ShiftState(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

namespace {
class FocusMarks : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The attribute is set again on each Show and WindowActivate. Returning false lets the
        // event carry on to the window.
        if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
            static_cast<QWidget*>(watched)->setAttribute(Qt::WA_KeyboardFocusChange);
        return false;
    }
};
} // namespace

void ShowFocusMarks(QWidget* window)
{
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    window->installEventFilter(new FocusMarks(window));
}

void SetTabOrderAndKeyPreview(QObject* window, std::initializer_list<QWidget*> order)
{
    QWidget* previous = nullptr;
    for (QWidget* control : order) {
        if (previous)
            QWidget::setTabOrder(previous, control);
        control->installEventFilter(window);
        previous = control;
    }
}

bool HandleHelpKey(QWidget* window, int key, Qt::KeyboardModifiers shift)
{
    // Shift must be the only modifier: Ctrl+Shift+F1 matches neither branch and returns false.
    if (key == Qt::Key_F1 && shift == Qt::ShiftModifier) {
        ShowAboutBox(window, App(), QString(), nullptr,
                     QStringLiteral("For everyone who keeps writing."));
        return true;
    }
    if (key == Qt::Key_F1 && shift == Qt::NoModifier) {
        sxOpenReadMeFile(0);
        return true;
    }
    return false;
}
