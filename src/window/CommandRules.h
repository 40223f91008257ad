#pragma once
// The one rule that decides which menu command and toolbar item may run now. The window
// takes a snapshot of what the rule reads (mode, device, selection, sheets, running work)
// and asks the rule for each command's action name ("refresh:", "trash:", ...); menus
// and toolbar enable their actions by the answer. Nothing here reads global state, so the
// same snapshot always gives the same answers.
//
// A plain value and a pure function; any thread.

#include "interfaces/DeviceFilesWindow.h"

#include <QString>
#include <QStringList>

struct CommandState
{
    using Mode = DeviceFilesWindow::Mode;

    Mode mode = Mode::Other;
    bool connected = false;         // a device is connected (it may be away on Wi-Fi)
    bool reachable = false;         // ... and can be talked to now
    bool wirelessConnected = false; // the connected device is a Wi-Fi one
    bool running = false;           // a sheet is attached or a window worker runs
    bool noteEditorUp = false;      // the attached sheet is the note editor
    bool editorCanUndo = false, editorCanRedo = false; // its text (the field it edits) has typing to undo, redo
    int numNotes = 0;
    int selected = 0;               // items selected in the current list, or in the file browser
    bool appContainerOpen = false;  // Apps mode: the app chosen in the list has its container open
    int deletableSelected = 0;      // photos that may be deleted among them
    bool canDeletePhotos = false;
    bool editsAllowed = true;       // the device takes on-device edits
    bool notesLoadRunning = false;
    bool printable = false;         // the current view has something to print
    bool canUndo = false, canRedo = false; // the window's edits (queued for the device) can be undone, redone
    bool messageArchives = false, callArchives = false, voicemailArchives = false;
    bool messageBackups = false, callBackups = false, voicemailBackups = false;
    bool archiveManager = false;    // the archive manager's window exists
    QStringList focusTakes;         // the text commands ("paste:", ...) the focused widget carries out
};

// YES when the command of `action` may run in `state`.
bool validateSelector(const QString &action, const CommandState &state);

// The editing commands of text (cut, copy, paste, select all, undo, redo): the ones the note
// editor keeps while it is up.
bool isEditingCommand(const QString &action);
