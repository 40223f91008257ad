// quillon-note-layout <budget in ms> <request file>: lays a note body out as the note viewer
// or a printout would, in a process of its own that the window kills when the layout does not
// end in good time (window/NoteLayoutProbe.h). Exit status 0 when it finished within the
// budget of processor time.

#include "window/NoteLayoutProbe.h"

int main(int argc, char *argv[])
{
    return NoteLayoutProbe::runProgram(argc, argv);
}
