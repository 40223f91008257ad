#pragma once
// A catalogue's base folder joined with an item's path below it, in the clean form the media
// list shows and copies from ("." and ".." resolved, no doubled or trailing separator). Any
// thread.

#include <QByteArrayView>
#include <QString>

class TextBlocks;

namespace MediaPaths {

QString joined(const QString &base, const QString &relative);
// The same with the relative path as the UTF-8 bytes a catalogue stores, decoded straight
// into the joined text (no copy of its own first).
QString joined(const QString &base, QByteArrayView relativeUtf8);
// The same, written into the texts of a read.
QString joined(TextBlocks &texts, const QString &base, QByteArrayView relativeUtf8);

} // namespace MediaPaths
