#include "CommandRules.h"

#include <QSet>

namespace {

using Mode = DeviceFilesWindow::Mode;

bool isBrowserMode(Mode mode)
{
    return mode == Mode::Files || mode == Mode::FileSharing;
}

bool any(const QString &action, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (action == QLatin1String(name))
            return true;
    }
    return false;
}

bool downloadInList(const CommandState &s)
{
    const bool one = s.selected > 0;
    switch (s.mode) {
    case Mode::Music:
    case Mode::VoiceMemos:
    case Mode::Photos:
        return s.reachable && one;
    case Mode::Voicemail:
    case Mode::Notes:
    case Mode::Bookmarks:
    case Mode::Calls:
    case Mode::Messages:
    case Mode::Contacts:
        return s.connected && one;
    default:
        return false;
    }
}

bool trashInList(const CommandState &s)
{
    if (!s.reachable)
        return false;
    switch (s.mode) {
    case Mode::Photos:
        return s.canDeletePhotos && s.deletableSelected > 0;
    case Mode::Messages:
    case Mode::Calls:
    case Mode::Notes:
        return s.selected > 0 && s.editsAllowed;
    case Mode::VoiceMemos:
        // Voice memos are deleted on the device by the file commands.
        return s.selected > 0;
    default:
        return false;
    }
}

} // namespace

bool isEditingCommand(const QString &action)
{
    return any(action, {"cut:", "copy:", "paste:", "pasteAsPlainText:", "selectAll:", "delete:", "undo:", "redo:"});
}

bool validateSelector(const QString &actionName, const CommandState &s)
{
    const Mode mode = s.mode;
    const bool browser = isBrowserMode(mode);

    // Under the note editor, Undo and Redo are its own, of what was typed in it: the window's
    // queued edits wait, as everything else does.
    if (s.noteEditorUp && actionName == QLatin1String("undo:"))
        return s.editorCanUndo;
    if (s.noteEditorUp && actionName == QLatin1String("redo:"))
        return s.editorCanRedo;
    // The note editor edits text: its own editing commands work; everything else waits, as
    // for any other sheet (a refresh or a delete under the editor would act on the list).
    if (s.connected && mode == Mode::Notes && s.numNotes > 0 && s.noteEditorUp && isEditingCommand(actionName))
        return true;
    if (s.running)
        return false;
    const QString action = actionName == QLatin1String("limitSearch:") ? QStringLiteral("doSearch:") : actionName;

    if (action == QLatin1String("pickDisconnect:"))
        return s.wirelessConnected;
    if (any(action, {"performClose:", "arrangeInFront:", "showMe:", "performMiniaturize:", "performZoom:",
                     "sendLogClicked:", "settings:", "deviceChanged:", "deviceChangedPopup:",
                     "orderFrontStandardAboutPanel:", "showLogs:", "showBackupsMessage:",
                     "revealArchiveLocation:"}))
        return true;
    // The box sits in the Apps view; elsewhere nothing shows what it changes.
    if (action == QLatin1String("appsPrefChanged:"))
        return mode == Mode::FileSharing;
    if (action == QLatin1String("manageArchives:"))
        return s.archiveManager;
    // Text commands of the file modes reach the focused widget, which must take them: the
    // browser has no text to cut or paste.
    if (any(action, {"cut:", "paste:", "pasteAsPlainText:", "selectAll:", "delete:"}))
        return browser && s.focusTakes.contains(action);
    // Page Setup belongs to the application, not to a list: it is there in every mode.
    if (action == QLatin1String("runPageLayout:"))
        return true;
    if (any(action, {"refresh:", "reloadAttachmnets:"}))
        return s.reachable && mode != Mode::Music && mode != Mode::Other;
    if (any(action, {"printAction:", "savePDFAction:"})) {
        if (mode == Mode::Messages || mode == Mode::Notes)
            return s.selected > 0;
        return s.printable;
    }
    if (action == QLatin1String("copy:")) {
        return s.connected && s.selected > 0
               && (mode == Mode::Messages || mode == Mode::Calls || mode == Mode::Notes || mode == Mode::Contacts
                   || mode == Mode::Bookmarks || mode == Mode::Voicemail);
    }
    if (action == QLatin1String("find:"))
        return s.connected && mode != Mode::Files;
    if (browser) {
        // In Apps mode they make something in the chosen app's container: with none open
        // (no app chosen, its container still opening, another phone's list) there is no
        // place for it.
        if (any(action, {"newFolder:", "upload:"}))
            return s.reachable && (mode == Mode::Files || s.appContainerOpen);
        if (any(action, {"trash:", "download:"}))
            return s.reachable && s.selected > 0;
        if (action == QLatin1String("rename:"))
            return s.reachable && s.selected == 1;
    } else {
        if (action == QLatin1String("download:"))
            return downloadInList(s);
        if (any(action, {"newFolder:", "rename:"}))
            return false;
        if (action == QLatin1String("trash:"))
            return trashInList(s);
        if (action == QLatin1String("upload:"))
            return mode == Mode::Notes && s.editsAllowed && !s.notesLoadRunning;
    }
    if (action == QLatin1String("iTunes:"))
        return s.reachable && s.selected > 0 && (mode == Mode::Music || mode == Mode::VoiceMemos || mode == Mode::Voicemail);
    if (action == QLatin1String("iPhoto:"))
        return s.reachable && s.selected > 0 && mode == Mode::Photos;
    if (action == QLatin1String("Mail:"))
        return s.connected && s.selected > 0 && mode == Mode::Notes;
    if (action == QLatin1String("AddressBook:"))
        return s.connected && s.selected > 0 && mode == Mode::Contacts;
    // Both end in an edit queued for the device: refused up front where it cannot take it.
    if (action == QLatin1String("editButton:"))
        return s.connected && s.selected == 1 && mode == Mode::Notes && s.editsAllowed;
    if (action == QLatin1String("newNoteButton:"))
        return s.connected && !s.notesLoadRunning && s.editsAllowed;
    if (action == QLatin1String("doSearch:"))
        return s.connected && !browser;
    if (action == QLatin1String("showArchives:"))
        return s.messageArchives || s.callArchives || s.voicemailArchives;
    if (action == QLatin1String("showBackups:"))
        return s.messageBackups || s.callBackups || s.voicemailBackups;
    if (action == QLatin1String("showMessageArchives:"))
        return s.messageArchives;
    if (action == QLatin1String("showCallArchives:"))
        return s.callArchives;
    if (action == QLatin1String("showVoicemailArchives:"))
        return s.voicemailArchives;
    if (action == QLatin1String("showMessageiTunesBackup:"))
        return s.messageBackups;
    if (action == QLatin1String("showCalliTunesBackup:"))
        return s.callBackups;
    if (action == QLatin1String("showVoicemailiTunesBackup:"))
        return s.voicemailBackups;
    // The browser's own operations are not undoable: only the queued edits are.
    if (action == QLatin1String("undo:"))
        return s.canUndo;
    if (action == QLatin1String("redo:"))
        return s.canRedo;
    return browser;
}
