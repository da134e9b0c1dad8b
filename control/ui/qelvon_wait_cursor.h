// The wait cursor over the application while a load or a drawing runs.
#pragma once

#include <QCursor>
#include <QGuiApplication>

class QelvonWaitCursor {
public:
    QelvonWaitCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (shown_) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~QelvonWaitCursor() {
        if (shown_) QGuiApplication::restoreOverrideCursor();
    }
    QelvonWaitCursor(const QelvonWaitCursor&) = delete;
    QelvonWaitCursor& operator=(const QelvonWaitCursor&) = delete;

private:
    bool shown_;
};
