#pragma once
// What the archive manager's remove button does for the keys held, and what it says: one
// mapping for both, so the title the user reads is always the action that runs.
//
// Keys (as QGuiApplication::queryKeyboardModifiers() reports them): Alt stands for the Mac's
// Option, Ctrl for Command, and Shift for Control (the Super key seldom reaches programs).
// Tested in the order the button's title tests them: Option, Command, Control.

#include "device/AppController.h"

#include <QString>
#include <QtCore/qnamespace.h>

namespace ArchiveRemoveAction {

enum class Action { Remove, Detach, ExportImages, RemoveDuplicates };

Action actionForModifiers(Qt::KeyboardModifiers modifiers);
// "Remove Selected Archive", "Detach Selected Archive", "Export All Images" or
// "Remove Duplicates" (localised).
QString buttonTitle(Action action);
// The flags AppController::deleteArchive reads: at most one of them set.
AppController::RemoveModifiers removeModifiers(Action action);

} // namespace ArchiveRemoveAction
