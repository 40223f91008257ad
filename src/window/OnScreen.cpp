#include "OnScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect onScreen(const QWidget &window, const QRect &content)
{
    QScreen *screen = QGuiApplication::screenAt(content.center());
    if (!screen)
        screen = window.screen();
    if (!screen)
        return content;
    // The frame around the content (nothing before the first show).
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    const QRect room = screen->availableGeometry().marginsRemoved(margins);
    QRect fitted = content;
    const int leastWidth = window.minimumWidth();
    const int leastHeight = window.minimumHeight();
    fitted.setWidth(std::clamp(fitted.width(), leastWidth, std::max(leastWidth, room.width())));
    fitted.setHeight(
        std::clamp(fitted.height(), leastHeight, std::max(leastHeight, room.height())));
    if (fitted.right() > room.right())
        fitted.moveRight(room.right());
    if (fitted.bottom() > room.bottom())
        fitted.moveBottom(room.bottom());
    if (fitted.left() < room.left())
        fitted.moveLeft(room.left());
    if (fitted.top() < room.top())
        fitted.moveTop(room.top());
    return fitted;
}
