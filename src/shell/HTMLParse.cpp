#include "shell/HTMLParse.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace {

struct Stop {
    startElementSAXFunc treeBuilder = nullptr;
    qsizetype from = 0;
    qsizetype stoppedAt = -1;
    QList<qsizetype> *startTags = nullptr;
};

qsizetype position(xmlParserCtxtPtr parser, const Stop &stop)
{
    const xmlParserInputPtr input = parser->input;
    return stop.from + qsizetype(input->consumed) + (input->cur - input->base);
}

// Builds the tree as the parser's own handler does, and stops it where the body nests too
// deep, noting where in the bytes that is.
void startElement(void *context, const xmlChar *name, const xmlChar **attributes)
{
    auto *parser = static_cast<xmlParserCtxtPtr>(context);
    auto *stop = static_cast<Stop *>(parser->_private);
    stop->treeBuilder(context, name, attributes);
    // The parser tells its handler of a start tag once it has read the tag's attributes.
    if (stop->startTags)
        stop->startTags->append(std::max<qsizetype>(-1, position(parser, *stop)));
    if (parser->nameNr <= HTMLParse::kMaxParseDepth || stop->stoppedAt >= 0)
        return;
    stop->stoppedAt = position(parser, *stop);
    xmlStopParser(parser);
}

} // namespace

void HTMLParse::FreeDocument::operator()(_xmlDoc *document) const
{
    xmlFreeDoc(document);
}

HTMLParse::Parsed HTMLParse::parse(const QByteArray &utf8, qsizetype from, bool startTags)
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    Parsed parsed;
    // Read as the content of a body: text that opens the body would otherwise get a paragraph
    // of its own, and the same text after an element would not.
    static const QByteArray opening("<body>");
    const qsizetype size = utf8.size() - from;
    if (size < 0 || size > INT_MAX - opening.size())
        return parsed;
    const QByteArray input = opening + utf8.sliced(from);
    const std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(htmlNewParserCtxt(),
                                                                            &htmlFreeParserCtxt);
    if (!parser || !parser->sax)
        return parsed;
    Stop stop{parser->sax->startElement, from - opening.size(), -1, startTags ? &parsed.startTags : nullptr};
    if (!stop.treeBuilder)
        return parsed;
    parser->sax->startElement = &startElement;
    parser->_private = &stop;
    parsed.document.reset(htmlCtxtReadMemory(parser.get(), input.constData(), int(input.size()), nullptr, "UTF-8",
                                             HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                                 XML_PARSE_HUGE));
    parsed.stoppedAt = stop.stoppedAt;
    return parsed;
}

void HTMLParse::readInPieces(const QByteArray &utf8, Parsed first, const std::function<void(const Parsed &)> &read)
{
    Parsed parsed = std::move(first);
    for (;;) {
        read(parsed);
        if (parsed.stoppedAt < 0)
            return;
        const qsizetype stopped = parsed.stoppedAt;
        qsizetype from = stopped;
        while (from < utf8.size() && (utf8[from] == '/' || utf8[from] == '>'))
            ++from;
        parsed = parse(utf8, from);
        // A piece that stops no further on would be read again and again.
        if (parsed.stoppedAt >= 0 && parsed.stoppedAt <= stopped)
            return;
    }
}

_xmlNode *HTMLParse::contentRoot(_xmlDoc *document)
{
    xmlNodePtr root = document ? xmlDocGetRootElement(document) : nullptr;
    if (!root)
        return nullptr;
    for (xmlNodePtr child = root->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, BAD_CAST "body"))
            return child;
    }
    return root;
}
