#pragma once
// The local copies one catalogue read works on: a fresh folder of its own inside the per-run
// temporary folder, so that reads running at once never share a file, and that is removed
// with everything in it (the copies, SQLite's "-wal" and "-shm" beside them) when the object
// goes, on every path out of the read.
//
// Ownership: owns the folder. Threads: the thread that made it.

#include <QString>
#include <QTemporaryDir>

#include <memory>

class AppController;

class CatalogueCopy
{
public:
    CatalogueCopy();
    ~CatalogueCopy();
    CatalogueCopy(const CatalogueCopy &) = delete;
    CatalogueCopy &operator=(const CatalogueCopy &) = delete;

    bool isValid() const;
    // The local path of a copy named `name` (a plain file name of ours).
    QString path(const QString &name) const;
    // Copies the absolute device path into the folder as `name`: 0 when copied, else the
    // device layer's code (-5555 when the folder could not be made).
    int download(AppController &controller, const QString &devicePath, const QString &name) const;

private:
    std::unique_ptr<QTemporaryDir> mDir;
};
