// Preloaded into a program under measurement (LD_PRELOAD): once the program's application
// object exists, a global event filter waits for the first paint of any widget and, when that
// paint pass is over, writes the monotonic clock (nanoseconds, text) to the file named by
// QUILLON_FIRST_PAINT_FILE. The program itself is not changed for it.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>

#include <ctime>

namespace {

class FirstPaintRecorder : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            qApp->removeEventFilter(this);
            // The rest of the paint pass and its flush run before a queued call.
            QMetaObject::invokeMethod(this, [this] { record(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void record()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        QFile file(qEnvironmentVariable("QUILLON_FIRST_PAINT_FILE"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec));
        deleteLater();
    }
};

void installRecorder()
{
    auto *recorder = new FirstPaintRecorder;
    recorder->moveToThread(qApp->thread());
    qApp->installEventFilter(recorder);
}

__attribute__((constructor)) void registerRecorder()
{
    qAddPreRoutine(installRecorder);
}

} // namespace
