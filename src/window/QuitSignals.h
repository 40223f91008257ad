#pragma once
// SIGTERM (a logout, a shutdown), SIGINT and SIGHUP (the terminal that started Quillon closed)
// quit through the program's normal order: the quit handler stops and waits for the work under
// way, and the temporary folder with copied device files is deleted. The handler only writes a
// byte; the event loop does the rest: it ends modal alerts (a modal loop of their own would keep
// the quit waiting) and quits. Main thread, once, before the main loop runs.

class QObject;

namespace QuitSignals {

// From now on the signals quit; `owner` carries the notifier that hears them.
void install(QObject *owner);
// Whether a quit signal came: one that came before the main loop ran was lost on it (a quit
// asked then does nothing), so the main loop quits as soon as it runs; and every close from
// then on is the quit's (TransferStatusSheet).
bool requested();

} // namespace QuitSignals
