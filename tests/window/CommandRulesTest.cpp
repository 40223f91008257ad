// Which command may run, over mode, device, selection and the flags the rule reads.

#include "window/CommandRules.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Mode = DeviceFilesWindow::Mode;

CommandState reachableIn(Mode mode, int selected = 0)
{
    CommandState s;
    s.mode = mode;
    s.connected = s.reachable = true;
    s.selected = selected;
    return s;
}

} // namespace

TEST(CommandRules, OneTableOverModeDeviceSelectionAndFlags)
{
    struct Case
    {
        const char *why;
        const char *action;
        std::function<CommandState()> state;
        bool enabled;
    };
    const Case cases[] = {
        {"always available", "settings:", [] { return CommandState{}; }, true},
        {"running work blocks everything", "settings:", [] { auto s = reachableIn(Mode::Files); s.running = true; return s; }, false},
        {"disconnect needs a Wi-Fi device", "pickDisconnect:", [] { return reachableIn(Mode::Files); }, false},
        {"disconnect with a Wi-Fi device", "pickDisconnect:", [] { auto s = reachableIn(Mode::Files); s.wirelessConnected = true; return s; }, true},
        {"refresh in Disk", "refresh:", [] { return reachableIn(Mode::Files); }, true},
        {"refresh needs reachability", "refresh:", [] { auto s = reachableIn(Mode::Notes); s.reachable = false; return s; }, false},
        {"no refresh in the music family", "refresh:", [] { return reachableIn(Mode::Music); }, false},
        {"refresh in Voice Memos", "refresh:", [] { return reachableIn(Mode::VoiceMemos); }, true},
        {"rename one item in Disk", "rename:", [] { return reachableIn(Mode::Files, 1); }, true},
        {"rename two items in Disk", "rename:", [] { return reachableIn(Mode::Files, 2); }, false},
        {"rename never in a list", "rename:", [] { return reachableIn(Mode::Notes, 1); }, false},
        {"new folder in Disk", "newFolder:", [] { return reachableIn(Mode::Files); }, true},
        {"new folder in the chosen app's container", "newFolder:",
         [] { auto s = reachableIn(Mode::FileSharing); s.appContainerOpen = true; return s; }, true},
        {"no new folder in Apps without a container", "newFolder:", [] { return reachableIn(Mode::FileSharing); }, false},
        {"Copy To the chosen app's container", "upload:",
         [] { auto s = reachableIn(Mode::FileSharing); s.appContainerOpen = true; return s; }, true},
        {"no Copy To in Apps without a container", "upload:", [] { return reachableIn(Mode::FileSharing); }, false},
        {"delete in Disk needs a selection", "trash:", [] { return reachableIn(Mode::Files); }, false},
        {"delete photos the camera link can delete", "trash:",
         [] { auto s = reachableIn(Mode::Photos, 2); s.canDeletePhotos = true; s.deletableSelected = 2; return s; }, true},
        {"delete photos none deletable", "trash:",
         [] { auto s = reachableIn(Mode::Photos, 2); s.canDeletePhotos = true; return s; }, false},
        {"delete messages when the device takes edits", "trash:", [] { return reachableIn(Mode::Messages, 1); }, true},
        {"delete messages on a device refusing edits", "trash:",
         [] { auto s = reachableIn(Mode::Messages, 1); s.editsAllowed = false; return s; }, false},
        {"delete voice memos with a selection", "trash:", [] { return reachableIn(Mode::VoiceMemos, 1); }, true},
        {"delete voice memos without one", "trash:", [] { return reachableIn(Mode::VoiceMemos); }, false},
        {"no delete in Contacts", "trash:", [] { return reachableIn(Mode::Contacts, 1); }, false},
        {"Copy To in Notes", "upload:", [] { return reachableIn(Mode::Notes); }, true},
        {"Copy To in Notes while notes load", "upload:",
         [] { auto s = reachableIn(Mode::Notes); s.notesLoadRunning = true; return s; }, false},
        {"Copy To in Messages", "upload:", [] { return reachableIn(Mode::Messages); }, false},
        {"Copy From a connected voicemail", "download:",
         [] { auto s = reachableIn(Mode::Voicemail, 1); s.reachable = false; return s; }, true},
        {"Copy From photos needs reachability", "download:",
         [] { auto s = reachableIn(Mode::Photos, 1); s.reachable = false; return s; }, false},
        {"Copy From Disk without a selection", "download:", [] { return reachableIn(Mode::Files); }, false},
        {"copy a selected contact", "copy:", [] { return reachableIn(Mode::Contacts, 1); }, true},
        {"copy in Photos", "copy:", [] { return reachableIn(Mode::Photos, 1); }, false},
        {"find not in Disk", "find:", [] { return reachableIn(Mode::Files); }, false},
        {"find in Apps", "find:", [] { return reachableIn(Mode::FileSharing); }, true},
        {"search is not in Apps", "limitSearch:", [] { return reachableIn(Mode::FileSharing); }, false},
        {"search in Messages", "limitSearch:", [] { return reachableIn(Mode::Messages); }, true},
        {"print the selected note", "printAction:", [] { return reachableIn(Mode::Notes, 1); }, true},
        {"print elsewhere follows the view", "printAction:",
         [] { auto s = reachableIn(Mode::Calls); s.printable = true; return s; }, true},
        {"page setup in a list mode, without a device", "runPageLayout:", [] { CommandState s; s.mode = Mode::Calls; return s; }, true},
        {"edit exactly one note", "editButton:", [] { return reachableIn(Mode::Notes, 2); }, false},
        {"archives with a source", "showArchives:", [] { CommandState s; s.callArchives = true; return s; }, true},
        {"call archives need their own", "showCallArchives:", [] { CommandState s; s.messageArchives = true; return s; }, false},
        {"About without a device", "orderFrontStandardAboutPanel:", [] { CommandState s; s.mode = Mode::Notes; return s; }, true},
        {"Manage Archives once the manager exists", "manageArchives:", [] { CommandState s; s.archiveManager = true; return s; }, true},
        {"Manage Archives without the manager", "manageArchives:", [] { return reachableIn(Mode::Files); }, false},
        {"the archive folder without a device", "revealArchiveLocation:", [] { CommandState s; s.mode = Mode::Calls; return s; }, true},
        {"Show All Apps in Apps", "appsPrefChanged:", [] { return reachableIn(Mode::FileSharing); }, true},
        {"Show All Apps is not Disk's", "appsPrefChanged:", [] { return reachableIn(Mode::Files); }, false},
        {"the refused backup folder's help", "showBackupsMessage:", [] { return reachableIn(Mode::Photos); }, true},
        {"paste in Disk into a focused field", "paste:",
         [] { auto s = reachableIn(Mode::Files); s.focusTakes = {"paste:"}; return s; }, true},
        {"paste in Disk with the browser focused", "paste:",
         [] { auto s = reachableIn(Mode::Files); s.focusTakes = {"selectAll:"}; return s; }, false},
        {"paste in a list mode", "paste:", [] { auto s = reachableIn(Mode::Calls); s.focusTakes = {"paste:"}; return s; }, false},
        {"undo in Disk without queued edits", "undo:", [] { return reachableIn(Mode::Files); }, false},
        {"undo of queued edits", "undo:", [] { auto s = reachableIn(Mode::Messages); s.canUndo = true; return s; }, true},
        {"unknown action in Apps", "alignLeft:", [] { return reachableIn(Mode::FileSharing); }, true},
        {"unknown action in a list", "alignLeft:", [] { return reachableIn(Mode::Notes); }, false},
        // The note editor keeps its own text commands, and only those.
        {"editing under the note editor", "paste:",
         [] { auto s = reachableIn(Mode::Notes, 1); s.numNotes = 3; s.running = s.noteEditorUp = true; return s; }, true},
        {"undo under the note editor, of typing", "undo:",
         [] { auto s = reachableIn(Mode::Notes, 1); s.numNotes = 3; s.running = s.noteEditorUp = s.editorCanUndo = true; return s; }, true},
        {"undo under the note editor, nothing typed, edits queued", "undo:",
         [] { auto s = reachableIn(Mode::Notes, 1); s.numNotes = 3; s.running = s.noteEditorUp = s.canUndo = true; return s; }, false},
        {"redo under the note editor, of an undone typing", "redo:",
         [] { auto s = reachableIn(Mode::Notes, 1); s.numNotes = 3; s.running = s.noteEditorUp = s.editorCanRedo = true; return s; }, true},
        {"refresh under the note editor", "refresh:",
         [] { auto s = reachableIn(Mode::Notes, 1); s.numNotes = 3; s.running = s.noteEditorUp = true; return s; }, false},
        {"delete under the note editor", "trash:",
         [] { auto s = reachableIn(Mode::Notes, 1); s.numNotes = 3; s.running = s.noteEditorUp = true; return s; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(validateSelector(QString::fromLatin1(c.action), c.state()), c.enabled) << c.action;
    }
}
