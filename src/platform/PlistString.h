#pragma once
// A string node's text, read with its length and never through plist_get_string_val, which
// asserts (and so aborts the program) when the string holds a NUL byte: libplist's XML reader
// keeps one that a device, usbmuxd or a file sent. The text ends at the first NUL. A node that
// plist_copy made holds its bytes only up to a NUL but keeps the whole length, so the length is
// never trusted past the bytes' own end. Anything but a string node gives "". Plain C++ (the
// device library and the helper include it too); any thread.

#include <plist/plist.h>

#include <cstring>
#include <string>

inline std::string plistStringValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    if (!text)
        return {};
    return std::string(text, strnlen(text, length < SIZE_MAX ? size_t(length) : SIZE_MAX));
}
