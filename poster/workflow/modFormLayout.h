#pragma once
// modFormLayout: what the program's windows share in laying out their controls and
// reading keys. The windows were designed in twips.
#include <Qt>

#include <initializer_list>

class QObject;
class QWidget;

constexpr int TwipsPerPixel = 15;

// Places a control by its design-time position and size in twips.
void PlaceControl(QWidget* control, int left, int top, int width, int height);
// Only the modifier keys that a key handler tells apart: Shift, Ctrl and Alt.
Qt::KeyboardModifiers ShiftState(Qt::KeyboardModifiers modifiers);
// Makes the window's focused control show its focus mark from the moment the window is
// shown, not only once the keyboard has moved the focus (Qt forgets that on every show).
void ShowFocusMarks(QWidget* window);
// Sets the Tab order of the controls as listed, and has window see each one's keys first
// (window's event filter), as a form's KeyPreview does.
void SetTabOrderAndKeyPreview(QObject* window, std::initializer_list<QWidget*> order);
// The help keys of every window: F1 opens the read-me, Shift+F1 the About box. True when
// the key was one of them.
bool HandleHelpKey(QWidget* window, int key, Qt::KeyboardModifiers shift);
