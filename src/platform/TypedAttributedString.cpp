// The styled text's own methods, apart from the stream reader: the document readers' module
// builds styled text too and compiles this file alone, without the reader.

#include "TypedStream.h"

void TypedAttributedString::append(const QString &text, const QVariantMap &attributes)
{
    if (text.isEmpty())
        return;
    if (!runs.isEmpty() && runs.last().attributes == attributes
        && runs.last().location + runs.last().length == string.size()) {
        runs.last().length += text.size();
    } else {
        runs.append(Run{string.size(), text.size(), attributes});
    }
    string += text;
}

QString TypedAttributedString::text(const Run &run) const
{
    if (run.location < 0 || run.length <= 0 || run.location >= string.size())
        return {};
    return string.mid(run.location, qMin(run.length, string.size() - run.location));
}
