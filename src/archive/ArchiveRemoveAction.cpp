#include "archive/ArchiveRemoveAction.h"

#include <QCoreApplication>

namespace ArchiveRemoveAction {

Action actionForModifiers(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::AltModifier)
        return Action::Detach;
    if (modifiers & Qt::ControlModifier)
        return Action::ExportImages;
    if (modifiers & Qt::ShiftModifier)
        return Action::RemoveDuplicates;
    return Action::Remove;
}

QString buttonTitle(Action action)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("ArchiveManagerWindow", text); };
    switch (action) {
    case Action::Detach:
        return tr("Detach Selected Archive");
    case Action::ExportImages:
        return tr("Export All Images");
    case Action::RemoveDuplicates:
        return tr("Remove Duplicates");
    case Action::Remove:
        break;
    }
    return tr("Remove Selected Archive");
}

AppController::RemoveModifiers removeModifiers(Action action)
{
    AppController::RemoveModifiers modifiers{};
    modifiers.option = action == Action::Detach;
    modifiers.command = action == Action::ExportImages;
    modifiers.control = action == Action::RemoveDuplicates;
    return modifiers;
}

} // namespace ArchiveRemoveAction
