// quillon-note-layout <budget in ms> <request file>: lays a note body out as the note viewer
// or a printout would, in a process of its own that the window kills when the layout does not
// end in good time (window/NoteLayoutProbe.h). Exit status 0 when it finished within the
// budget of processor time.

#include "window/NoteLayoutProbe.h"

#include <QGuiApplication>

#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    // The layout needs fonts, never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return NoteLayoutProbe::layOutRequest(QString::fromLocal8Bit(argv[2]), std::atoi(argv[1]));
}
