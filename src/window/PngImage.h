#pragma once
// PNG images read straight through libpng. Qt's image reader asks every image-format plugin
// whether it reads a format before it uses its own PNG code, which loads all of them (and
// libjpeg) on the first image of the process; the program's own icons, needed before the
// window is first painted, need none of them.

#include <QImage>

class QString;

// The PNG file (a resource path such as ":/icons/x.png" too) as an image; a null image when
// it cannot be read, is not a PNG or has 16-bit samples.
QImage readPngImage(const QString &path);
