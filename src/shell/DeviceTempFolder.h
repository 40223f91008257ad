#pragma once
// The temporary folder of one phone's session: every file copied or decrypted off the
// connected phone (its databases, message parts, catalogues, the backup folder of its
// session) lies in a folder of its own inside the per-run temporary folder, named by the
// phone's "UniqueDeviceID" and the device generation that opened it. So nothing one phone
// left behind can ever be read, edited or written back as another's: when the phone goes or
// the generation moves, its folder goes with everything in it.
//
// Life cycle: open(id, generation) once the phone is connected (device set-up), close(next
// generation) at every set-up and tear-down. Between a close and the next open path() is the
// per-run folder itself, where no phone's session puts anything.
// A folder that a straggling worker of an earlier generation makes again is removed at the
// next close, and with the per-run folder at quit or by the next start's cleaning.
// Threads: any thread; the lock is a leaf held only to read or swap the current folder.

#include <QString>

namespace DeviceTempFolder {

// The session of `deviceID` in `generation` begins; ignored when a later generation has
// been closed meanwhile (the phone went before its set-up finished).
void open(const QString &deviceID, int generation);

// Every session of a generation before `generation` ends: its folder is removed, and with
// it any other phone's folder left in the per-run folder.
void close(int generation);

// The device controller ends: every phone's folder goes and the generations start again.
void endAll();

// The current session's folder, ending in "/" and made when missing; the per-run folder
// (getTempDir) while no session is open.
QString path();

// The folder of `generation`'s session, empty unless that session is the current one.
QString pathFor(int generation);

} // namespace DeviceTempFolder
