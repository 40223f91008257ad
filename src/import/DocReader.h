#pragma once
// The text of an older binary word-processing document (.doc), read by the catdoc program:
// started with an argument vector (no shell sees the file name), its output read as UTF-8,
// bounded in size and time; a catdoc that is missing, fails or runs too long gives an error
// text. The text comes back as one unstyled run.
//
// It waits for a child process: call it on a worker thread, never on the main thread.

#include "platform/TypedStream.h"

#include <QString>

#include <optional>

namespace DocReader {

inline constexpr int kTimeoutMs = 30000;

std::optional<TypedAttributedString> readFile(const QString &path, QString *error = nullptr);

} // namespace DocReader
