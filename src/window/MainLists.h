#pragma once
// The main window's list controllers, made and wired to their views as the program makes
// them: notes, media (with its player and three tables), calls, contacts, bookmarks, photos
// and messages, and the second voicemail, calls and messages lists that write finished
// backups' voicemail, calls and messages into the archives. The program and the window tests share it, so a test
// drives the very lists a user sees.
//
// Made after the window and before awakeFromNib; terminate() ends the lists whose threads
// use the device controller, before the controller goes. Main thread only.

#include <memory>

class AppController;
class CallDataController;
class FRWindow;
class iPhotoDataController;
class iTunesDataController;
class NotesDataController;
class SMSDataController;

class MainLists
{
public:
    MainLists(AppController *controller, FRWindow &window);
    ~MainLists();
    MainLists(const MainLists &) = delete;
    MainLists &operator=(const MainLists &) = delete;

    // Stops the lists' threads and takes them from the window; idempotent. Frees none of them
    // while a thread outlived its quit wait (the program then ends without freeing).
    void terminate();

    NotesDataController *notes() const { return mNotes; }
    iTunesDataController *media() const { return mMedia.get(); }
    iPhotoDataController *photos() const { return mPhotos; }
    SMSDataController *messages() const { return mMessages.get(); }

private:
    FRWindow &mWindow;
    NotesDataController *mNotes = nullptr;        // the window owns it
    iPhotoDataController *mPhotos = nullptr;      // the window owns it
    std::unique_ptr<iTunesDataController> mMedia; // its threads use the controller
    std::unique_ptr<iTunesDataController> mBackupVoicemail; // finished backups' voicemail, shown nowhere
    std::unique_ptr<SMSDataController> mMessages; // its threads use the controller
    std::unique_ptr<SMSDataController> mBackupMessages; // finished backups' messages, shown nowhere
    CallDataController *mBackupCalls = nullptr;         // finished backups' calls; the window owns it
    bool mTerminated = false;
};
