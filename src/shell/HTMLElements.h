#pragma once
// The elements and attributes of a body that the note, message and bookmark views keep when
// HTML is written again from its parse tree (shell/WrittenHTML.h), and the values they may
// take. Everything else is left out: an element we do not keep gives up its tags but keeps
// its text, one that is never shown (a head, a style sheet, a script) gives up both, and an
// attribute or style we do not keep is dropped. Numbers that size the layout (spans, widths,
// font sizes) are bounded, since the text document allocates and lays out what they ask for.
// Stateless; any thread.

#include <QString>
#include <QStringView>

#include <optional>

namespace HTMLElements {

enum class Role {
    Unknown, // tags dropped, content kept
    Hidden,  // tags and content dropped
    Inline,
    Block,
    Void,    // no content, no closing tag
    Table,
    RowGroup, // thead, tbody, tfoot
    Caption,
    Row,
    Cell,
    List,
    ListItem,
    LineBreak,
};

struct Element {
    Role role = Role::Unknown;
    QString name; // as written (strike and del become s)
};

// `name` as the parser gives it (lower case).
Element element(const char *name);

// The attribute as written (name="value", escaped), or nothing when the element does not keep
// it or its value is out of bounds.
std::optional<QString> attribute(const QString &element, const char *name, const QString &value);

// A cell's colspan or rowspan as kept: 1 to kMaxSpan.
inline constexpr int kMaxSpan = 50;
int span(const QString &value);

// Text escaped for HTML content and attribute values.
QString escaped(QStringView text);

} // namespace HTMLElements
