#include "platform/ui/QuietWindows.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {
QPointer<QWidget>& current()
{
    static QPointer<QWidget> window;
    return window;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// On X, a window whose hints ask for no focus is still handed it by some window
// managers (openbox) through WM_TAKE_FOCUS, which Qt offers on every window: without
// that protocol the focus stays where the user has it.
void offerTakeFocus(QWidget* window, bool offer)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t takeFocus = atom(connection, "WM_TAKE_FOCUS");
    if (protocols == XCB_ATOM_NONE || takeFocus == XCB_ATOM_NONE)
        return;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, protocols, XCB_ATOM_ATOM, 0, 32);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    QList<xcb_atom_t> atoms;
    if (reply && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            if (values[i] != takeFocus)
                atoms << values[i];
    }
    std::free(reply);
    if (offer)
        atoms << takeFocus;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, protocols, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.constData());
    xcb_flush(connection);
}

// A window shown without the focus becomes an ordinary one as soon as the user turns
// to the program (activates one of its windows) or clicks into it: then it takes the
// focus, and its keys work again.
class FocusOnReturn : public QObject
{
public:
    explicit FocusOnReturn(QWidget* window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
        connect(qApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        giveBack();
                });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            QTimer::singleShot(0, this, &FocusOnReturn::giveBack);
        return false;
    }

private:
    void giveBack()
    {
        // Through the native window, which changes in place; the widget's own flag
        // would hide and show it anew.
        offerTakeFocus(m_window, true);
        if (QWindow* native = m_window->windowHandle())
            native->setFlag(Qt::WindowDoesNotAcceptFocus, false);
        if (m_window->isVisible())
            m_window->activateWindow();
        m_window->removeEventFilter(this);
        deleteLater();
    }

    QWidget* m_window;
};
} // namespace

// When the program's windows lost the focus. Right after one of its windows closes, none
// has it for a moment, until the window system hands it to the next: the user is still
// there. A loss not seen yet (its event still on the way) counts as that moment too.
struct FocusState
{
    QElapsedTimer sinceLeft;  // valid while no window of the program has the focus
    bool awayAtStart = false; // the run began with the focus elsewhere
};
FocusState& focusState()
{
    static FocusState state;
    return state;
}
constexpr qint64 FocusInTransitMs = 1000;

bool hasFocus()
{
    return QGuiApplication::focusWindow() || QApplication::activeWindow();
}

void setRunWindow(QWidget* window)
{
    static bool watching = false;
    if (!watching && qApp) {
        watching = true;
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow* focus) {
            FocusState& state = focusState();
            if (focus) {
                state.sinceLeft.invalidate();
            } else {
                state.sinceLeft.start();
                state.awayAtStart = false;
            }
        });
    }
    focusState().awayAtStart = window && !hasFocus();
    current() = window;
}

QWidget* runWindow()
{
    return current();
}

bool runUnattended()
{
    // Without a screen (offscreen, minimal) there is no user whose keys could go astray.
    static const bool screenless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                                   QGuiApplication::platformName() == QLatin1String("minimal");
    if (!current() || screenless || hasFocus())
        return false;
    const FocusState& state = focusState();
    return state.awayAtStart ||
           (state.sinceLeft.isValid() && state.sinceLeft.elapsed() > FocusInTransitMs);
}

void showQuietlyWhenUnattended(QWidget* window)
{
    if (!window || !runUnattended() || window->isVisible())
        return;
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Some window managers give every new window the focus, whatever it asks for: one
    // that takes no focus keeps the keys where the user types.
    window->setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
    offerTakeFocus(window, false);
    new FocusOnReturn(window);
    // Once mapped, so that the window system has a window to mark.
    QTimer::singleShot(0, window, [window] {
        if (window->isVisible() && !window->isActiveWindow())
            QApplication::alert(window);
    });
}

int execDialog(QDialog* dialog)
{
    if (!dialog->testAttribute(Qt::WA_ShowWithoutActivating) ||
        !dialog->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        return dialog->exec();
    class HideWatch : public QObject
    {
    public:
        explicit HideWatch(QEventLoop* loop) : m_loop(loop) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Hide && !event->spontaneous())
                m_loop->quit();
            return false;
        }
        QEventLoop* m_loop;
    };
    QEventLoop loop;
    HideWatch watch(&loop);
    dialog->installEventFilter(&watch);
    dialog->setResult(0);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    if (dialog->isVisible())
        loop.exec(QEventLoop::DialogExec);
    dialog->removeEventFilter(&watch);
    return dialog->result();
}
