#pragma once
// An open panel that takes folders as well as files. The desktop's dialog chooses either
// files or one folder; this one keeps its own list (non-native) and answers the rows selected
// in it, files and folders alike, when Select is pressed. A double click still opens a
// folder in the panel, and with nothing selected in the list the names typed are taken as
// the dialog takes them. Main thread only.

#include <QStringList>

class QFileDialog;

namespace FilesAndFoldersPanel {

// Makes `panel` (ExistingFiles, non-native) take folders too.
void acceptFolders(QFileDialog *panel);
// What the person chose once the panel was accepted.
QStringList chosen(const QFileDialog *panel);

} // namespace FilesAndFoldersPanel
