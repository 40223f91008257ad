#include "device/ListedFolder.h"

#include "platform/FileNameBytes.h"

#include <cstring>

qsizetype ListedFolder::find(const QString &name) const
{
    // The names stay the device's bytes: the one asked for is turned into bytes once, and a
    // match is decoded to be sure the name is the one the listing shows.
    const QByteArray bytes = FileNameBytes::encode(name);
    for (size_t i = 0; i < names->size(); ++i) {
        const std::string_view candidate = names->at(i);
        if (candidate.size() == size_t(bytes.size()) && std::memcmp(candidate.data(), bytes.constData(), candidate.size()) == 0
            && names->name(i) == name)
            return qsizetype(i);
    }
    return -1;
}
