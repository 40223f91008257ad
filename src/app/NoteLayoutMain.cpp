// quillon-note-layout <budget in ms>: lays note bodies fed over its standard input (a socket)
// out as the note viewer or a printout would, in a process of its own that ends, or is
// killed, when a layout does not end in good time (window/NoteLayoutProbe.h).

#include "window/NoteLayoutProbe.h"

int main(int argc, char *argv[])
{
    return NoteLayoutProbe::runProgram(argc, argv);
}
