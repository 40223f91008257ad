#pragma once
// The workers deleting the selection of Photos and Voice Memos mode from a phone
// (FRWindow+MediaDeletes.cpp). They write through the device controller, which the quit
// frees: the quit stops each before its next change to the phone, as its Cancel would, and
// waits for them, bounded as the lists' loads are (personal/LoadThreads.h). Main thread.

namespace MediaDeletes {

// False when some still run at the bound: what they use is then kept until the program ends.
bool endForQuit();

} // namespace MediaDeletes
