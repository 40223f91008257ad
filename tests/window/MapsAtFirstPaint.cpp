// Preloaded into Quillon (LD_PRELOAD) by the test of what a start maps before the window is
// first painted: once the first paint pass of any widget is over, the program's memory map
// (/proc/self/maps) is copied to the file named by QUILLON_MAPS_AT_FIRST_PAINT. The program
// itself has no hook for it.

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>

namespace {

class MapsAtFirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            qApp->removeEventFilter(this);
            // What is queued during the paint pass runs before the copy, as it runs before
            // the program's own work that waits for the first paint.
            QMetaObject::invokeMethod(this, [this] { copyMaps(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void copyMaps()
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        QFile copy(qEnvironmentVariable("QUILLON_MAPS_AT_FIRST_PAINT"));
        if (maps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
            copy.write(maps.readAll());
        deleteLater();
    }
};

void installCopy()
{
    auto *copy = new MapsAtFirstPaint;
    copy->moveToThread(qApp->thread());
    qApp->installEventFilter(copy);
}

__attribute__((constructor)) void registerCopy()
{
    qAddPreRoutine(installCopy);
}

} // namespace
