#pragma once
// A device folder's names as the device gave them: one buffer of bytes and each name's place
// in it. The controller reads a folder into one, sorts it in place (FolderNameOrder), keeps it
// as its cache of the folder, and the file browser's rows share it: a folder of 100,000 files
// is 100,000 names in one allocation from the device to the view, each decoded
// (FileNameBytes) only where it is shown or made into a path. Immutable once shared; any
// thread.

#include "platform/FileNameBytes.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct FolderNames {
    struct Span {
        uint32_t offset;
        uint32_t length;
    };
    std::string bytes;
    std::vector<Span> spans;

    size_t size() const { return spans.size(); }
    bool empty() const { return spans.empty(); }
    std::string_view at(size_t i) const
    {
        return {bytes.data() + spans[i].offset, spans[i].length};
    }
    QString name(size_t i) const
    {
        return FileNameBytes::decode(bytes.data() + spans[i].offset, qsizetype(spans[i].length));
    }
};

using SharedFolderNames = std::shared_ptr<const FolderNames>;

// A folder without names, shared.
inline const SharedFolderNames &noFolderNames()
{
    static const SharedFolderNames none = std::make_shared<const FolderNames>();
    return none;
}
