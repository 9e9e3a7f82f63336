#pragma once
// A run goes on while its user works in another program: its windows must not take the
// keyboard from that program, where a key meant for it (Escape, Enter, Space) would
// answer them. While a run's window is set and no window of this program is active,
// the run's windows and boxes show without taking the focus, and the taskbar entry asks
// for the user's attention instead. Under the user's own focus nothing changes.
#include "platform/PlatformExport.h"

class QDialog;
class QWidget;

// The window of the run that is going on (its boxes stand over it); nullptr when none.
PLATFORM_EXPORT void setRunWindow(QWidget* window);
PLATFORM_EXPORT QWidget* runWindow();
// A run is going on and no window of the program has the focus.
PLATFORM_EXPORT bool runUnattended();
// For a top-level window about to be shown: when runUnattended(), it shows without
// being activated and asks for attention once it is up.
PLATFORM_EXPORT void showQuietlyWhenUnattended(QWidget* window);
// Shows dialog as exec() does and returns its result. A dialog that
// showQuietlyWhenUnattended() prepared is shown without modality, waited for all the
// same: on X a modal window is activated whatever it asks for. It ends with done() or
// with a hide of its own.
PLATFORM_EXPORT int execDialog(QDialog* dialog);
