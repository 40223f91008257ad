// Preloaded into Quillon (LD_PRELOAD) by the test of a crash during start-up: once the
// application object exists, the first child a widget gets (the main window being built)
// makes the program write through a null pointer. The program itself has no hook for it.

#include <QCoreApplication>
#include <QEvent>

namespace {

class CrashOnFirstChild : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded && watched->isWidgetType())
            *static_cast<volatile int *>(nullptr) = 1;
        return false;
    }
};

void installCrash()
{
    qApp->installEventFilter(new CrashOnFirstChild);
}

__attribute__((constructor)) void registerCrash()
{
    qAddPreRoutine(installCrash);
}

} // namespace
