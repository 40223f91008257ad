#pragma once
// One shared copy of every key a record's dictionary has used in this process, so an entry
// holds its key as a pointer (8 bytes) instead of a string (24): a million messages of 15
// entries each kept some 240 MB of key strings that were all the same few dozen texts. The
// keys are field names from our own code and the catalogues' fixed columns, a set that stays
// small; they are kept until the process ends.

#include <QString>

namespace RecordKeys {

// The shared copy of `key`, which lives as long as the process; any thread. A key that was
// kept from this very text (the records' key constants) is found without hashing it.
const QString *shared(const QString &key);

} // namespace RecordKeys
