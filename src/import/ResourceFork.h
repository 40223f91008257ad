#pragma once
// One resource out of a classic resource fork (the layout every resource fork has: a header
// giving the data and map areas, a type list, and per type a list of references by id).
// Every offset and count is checked against the fork's bytes, so a damaged or hostile fork
// gives an error text, never a read outside it. Stateless; any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace ResourceFork {

// The data of resource `id` of four-character type `type` ("TEXT", "RTF ", ...); nullopt when
// the fork has none (with *error saying why when the fork is damaged).
std::optional<QByteArray> resource(const QByteArray &fork, const char (&type)[5], int id, QString *error = nullptr);

} // namespace ResourceFork
