#pragma once
// The program's own modules: shared objects it loads the first time a command needs them,
// because the libraries they link are many or large and a start that never uses them should
// map none of them (the picture decoders, the media player, the audio codecs).
//
// Any thread. A module is never unloaded: a worker may still be inside it at quit.

#include <QString>

namespace ProgramModules {

// The entry point `entryName` of lib/`fileName` beside the program's bin/ folder (where the
// build tree and an installation both put it), else of `fileName` wherever the system's
// library search finds it. Null with `*failure` set (a sentence for the log) when the module
// cannot be loaded or lacks the entry.
void *entry(const char *fileName, const char *entryName, QString *failure);

// A module whose entry point takes the program's log line writer and hands out its table of
// functions, a `Table` whose first member `size` is the table's size in the module's build.
template <typename Table> struct TableModule {
    const Table *table = nullptr;
    QString failure; // why there is no table: a sentence for the log
};

// The module behind `Table`, loaded the first time it is asked for and kept for the process (a
// worker may still be inside it at quit). `cannotLoad` is the failure when the module cannot be
// loaded, with %1 for the loader's reason; a failure is written to the log once.
template <typename Table>
const TableModule<Table> &loadTableOnce(const char *fileName, const char *entryName,
                                        const QString &cannotLoad,
                                        void (*writeLogLine)(const char *line))
{
    static const TableModule<Table> module = [&] {
        using Entry = const Table *(void (*)(const char *));
        TableModule<Table> loaded;
        QString failure;
        const auto entryPoint = reinterpret_cast<Entry *>(entry(fileName, entryName, &failure));
        if (!entryPoint)
            loaded.failure = cannotLoad.arg(failure);
        else if (const Table *table = entryPoint(writeLogLine);
                 !table || table->size != sizeof(Table))
            loaded.failure = QStringLiteral("%1 was built for another version of Quillon")
                                 .arg(QLatin1String(fileName));
        else
            loaded.table = table;
        if (!loaded.table)
            writeLogLine(qUtf8Printable(loaded.failure));
        return loaded;
    }();
    return module;
}

} // namespace ProgramModules
