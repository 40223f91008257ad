#pragma once
// What the picture decoder module (libquillon-heif.so, the HEIC decoding over libheif) hands
// the program when it is loaded. libheif brings its codec libraries, which nothing uses until
// a HEIC picture is shown, so HeifDecoder loads the module the first time one is decoded.
//
// The module and the program are built together from one tree: the table's size is the whole
// check of their agreement. Entries may be called from any thread.

#include <QByteArray>
#include <QImage>

#include <cstddef>

struct QuillonHeifDecoder
{
    size_t size; // sizeof(QuillonHeifDecoder) as the module was built
    QImage (*decode)(const QByteArray &data, bool applyTransformations);
    int (*orientation)(const QByteArray &data);
    // The size of the file's primary picture as it is drawn (its stored turn applied), read
    // from the file's boxes without decoding a pixel; false when it is no HEIF picture.
    bool (*storedSize)(const char *path, int *width, int *height);
};

#define QUILLON_HEIF_ENTRY "quillonHeifDecoder"
using QuillonHeifEntry = const QuillonHeifDecoder *();
