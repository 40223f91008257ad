#pragma once
// An icon whose pictures are made when it is first drawn or measured rather than when a
// widget or window takes it: what is read before the first paint delays it, and the first
// image read through Qt's reader loads every image-format plugin. `make` runs once, on the
// main thread; copies of the icon share what it made. `make` must give a picture: until it
// has run, the icon counts as not null.

#include <QIcon>

#include <functional>

class QWidget;

QIcon deferredIcon(std::function<QIcon()> make);

// The program's icon for its windows, made this way. Each time a window is made, the window
// system converts every picture of its icon to pixels and sends them to the desktop, twice:
// the large picture (256 pixels, a quarter of a megabyte) suits the main windows, which a
// switcher or dock shows large, but cost a question or panel made while a phone loads a frame's
// time. Those carry the small picture alone; a desktop shows their main window's icon anyway.
QIcon programWindowIcon();
// Gives a question or panel the small picture alone, before it is first shown.
void useQuestionWindowIcon(QWidget *window);
