#pragma once
// A catalogue's base folder joined with an item's path below it, in the clean form the media
// list shows and copies from ("." and ".." resolved, no doubled or trailing separator). Any
// thread.

#include <QString>

namespace MediaPaths {

QString joined(const QString &base, const QString &relative);

} // namespace MediaPaths
