#include "window/FirstPaint.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// Watches every widget's events (a paint reaches the window's children before, or instead
// of, the window itself) until the first paint inside `window`; it is gone after that.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget *window, std::function<void()> work, int fallbackMs)
        : QObject(window), mWindow(window), mWork(std::move(work))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { fire(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == mWindow) {
            qApp->removeEventFilter(this);
            // Queued twice: the rest of this paint pass and its flush come first, and so does
            // whatever was queued during the pass by others that wait for this paint.
            QMetaObject::invokeMethod(
                this, [this] { QMetaObject::invokeMethod(this, [this] { fire(); }, Qt::QueuedConnection); },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void fire()
    {
        if (!mWork)
            return;
        qApp->removeEventFilter(this);
        const auto work = std::move(mWork);
        mWork = nullptr;
        deleteLater();
        work();
    }

    QWidget *mWindow;
    std::function<void()> mWork;
};

} // namespace

void runAfterFirstPaint(QWidget *window, std::function<void()> work, int fallbackMs)
{
    new FirstPaintWatch(window, std::move(work), fallbackMs);
}
