#pragma once
// An icon whose pictures are made when it is first drawn or measured rather than when a
// widget or window takes it: what is read before the first paint delays it, and the first
// image read through Qt's reader loads every image-format plugin. `make` runs once, on the
// main thread; copies of the icon share what it made. `make` must give a picture: until it
// has run, the icon counts as not null.

#include <QIcon>

#include <functional>

QIcon deferredIcon(std::function<QIcon()> make);
