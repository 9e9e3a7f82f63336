// focus_holder: "another program" for the window tests on X: a window with a text field
// that prints "ready WINDOW-ID" once shown, then "key NAME" for every key it receives and
// "active yes|no" whenever it gains or loses the focus.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

namespace {
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Field : public QLineEdit
{
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        say(QStringLiteral("key ") + QKeySequence(event->key()).toString());
        QLineEdit::keyPressEvent(event);
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange)
            say(QStringLiteral("active ") +
                (isActiveWindow() ? QStringLiteral("yes") : QStringLiteral("no")));
        QLineEdit::changeEvent(event);
    }
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Field field;
    field.setWindowTitle(QStringLiteral("Another program"));
    field.setGeometry(700, 500, 400, 60);
    field.show();
    QTimer::singleShot(200, &field,
                       [&field] { say(QStringLiteral("ready %1").arg(field.winId())); });
    return app.exec();
}
