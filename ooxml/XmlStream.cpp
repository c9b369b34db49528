/*
 * Drives an expat parser over a part's bytes and hands each element start, end and text run to
 * onStart, onEnd and onText, with names split into a namespace and a local name. In the expanded
 * mode expat itself joins a namespace to its local name with a newline and splitName cuts them
 * apart. In the as-written mode expat reports raw names, and the stream keeps its own stack of
 * prefix bindings, declared on each start tag and popped after the matching end. An exception from
 * a handler is stored and the parser stopped, and parse() rethrows it, so errors cross expat's C
 * callbacks only as data. Parsers come from and go back to a small per-thread pool.
 */
#include "ooxml/XmlStream.h"

#include "ooxml/PackageError.h"

#include <expat.h>

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/random.h>

namespace ooxml {

namespace {
// Given to expat as its separator, so an expanded name reads "uri\nlocal".
constexpr char separator = '\n';
}

namespace {

// Local names are short: measured in place rather than by a call.
std::string_view localName(const char* local)
{
    const char* end = local;
    while (*end)
        ++end;
    return std::string_view(local, size_t(end - local));
}

} // namespace

void splitName(const char* name, std::string_view& ns, std::string_view& local)
{
    // Nearly every name in a workbook part is in the main namespace: that
    // one is given as ns::main itself, which isMain() knows at a glance.
    constexpr size_t mainSize = ns::main.size();
    // Checking the byte after the prefix keeps a longer namespace that begins with the main one
    // from matching.
    if (std::strncmp(name, ns::main.data(), mainSize) == 0 && name[mainSize] == separator) {
        ns = ns::main;
        local = localName(name + mainSize + 1);
        return;
    }
    const char* cut = std::strchr(name, separator);
    // Without a separator the name has no namespace, so ns is left empty.
    if (!cut) {
        ns = std::string_view();
        local = localName(name);
        return;
    }
    ns = std::string_view(name, size_t(cut - name));
    local = localName(cut + 1);
}

namespace {

// A workbook's small parts are read one after another, each by a parser of
// its own: one set up costs more than reading such a part, so the thread
// keeps a few of those that read small parts, reset for the next one.
constexpr qint64 mostFedKept = qint64(1) << 20;
constexpr size_t mostKept = 2;

// A parser made for namespace processing cannot serve the other mode, so each mode has its own
// list; the destructor frees what is left when the thread ends.
struct KeptParsers
{
    std::vector<XML_Parser> expanded; // with expat's namespace processing
    std::vector<XML_Parser> asWritten;
    ~KeptParsers()
    {
        for (XML_Parser parser : expanded)
            XML_ParserFree(parser);
        for (XML_Parser parser : asWritten)
            XML_ParserFree(parser);
    }
};

// One pool per thread, so taking and giving back need no lock.
thread_local KeptParsers keptParsers;

XML_Parser takeParser(bool expanded)
{
    std::vector<XML_Parser>& kept = expanded ? keptParsers.expanded : keptParsers.asWritten;
    if (!kept.empty()) {
        // The most recently returned parser is reused first.
        XML_Parser parser = kept.back();
        kept.pop_back();
        return parser;
    }
    // Null when expat cannot allocate one; the constructor turns that into bad_alloc.
    return expanded ? XML_ParserCreateNS(nullptr, separator) : XML_ParserCreate(nullptr);
}

void giveBack(XML_Parser parser, bool expanded, qint64 fed)
{
    std::vector<XML_Parser>& kept = expanded ? keptParsers.expanded : keptParsers.asWritten;
    // A large part's parser holds buffers as large as its longest token.
    if (fed <= mostFedKept && kept.size() < mostKept && XML_ParserReset(parser, nullptr)) {
        kept.push_back(parser);
        return;
    }
    XML_ParserFree(parser);
}

// The salt of expat's hash tables, against names chosen to collide: expat
// asks the system for one per parser; here one seed from the system and a
// mix of it with a count, as unknown to the part's author and without a
// system call per part.
unsigned long hashSalt()
{
    // Made once per process, on first use, as a function-local static.
    static const quint64 seed = [] {
        quint64 value = 0;
        ssize_t got = 0;
        do {
            // getrandom is called again when a signal interrupts it.
            got = ::getrandom(&value, sizeof value, 0);
        } while (got < 0 && errno == EINTR);
        // A failed or short read falls back to mixing the clock and a stack address into whatever
        // was read.
        if (got != ssize_t(sizeof value))
            value ^= quint64(std::chrono::steady_clock::now().time_since_epoch().count()) ^ quintptr(&value);
        return value;
    }();
    static std::atomic<quint64> count{0};
    // splitmix64
    quint64 z = seed + (count.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z != 0 ? static_cast<unsigned long>(z) : 1; // 0 would have expat ask the system
}

} // namespace

XmlStream::XmlStream(QString partName, Attributes attributes)
    : m_partName(std::move(partName))
    , m_parser(takeParser(attributes == Attributes::Expanded))
    , m_ownNamespaces(attributes == Attributes::AsWritten)
{
    if (!m_parser)
        throw std::bad_alloc();
    // A fresh salt for each stream, set before any byte is parsed.
    XML_SetHashSalt(m_parser, hashSalt());
    // The handlers get this stream back as their first argument; user data and handlers are set on
    // every parser, whether new or taken from the pool.
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, startHandler, endHandler);
    XML_SetCharacterDataHandler(m_parser, textHandler);
    XML_SetXmlDeclHandler(m_parser, declarationHandler);
    XML_SetStartDoctypeDeclHandler(m_parser, doctypeHandler);
    XML_SetEntityDeclHandler(m_parser, entityHandler);
    // Parameter entities are never parsed, so no external DTD subset is read.
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream()
{
    // The expanded mode is the one without own namespaces; m_fed lets giveBack free a parser that
    // read a large part.
    giveBack(m_parser, !m_ownNamespaces, m_fed);
}

void XmlStream::parse(const char* data, qint64 size, bool last)
{
    // Only the first non-empty call looks for a byte order mark.
    if (!m_started && size > 0) {
        m_started = true;
        // FE FF or FF FE: a UTF-16 byte order mark.
        const bool utf16 = size >= 2
            && ((uchar(data[0]) == 0xFE && uchar(data[1]) == 0xFF)
                || (uchar(data[0]) == 0xFF && uchar(data[1]) == 0xFE));
        if (m_requireUtf8 && utf16)
            throw PackageError(QStringLiteral("the part %1 is not in UTF-8, which this edit needs").arg(m_partName));
    }
    // Pieces of at most a megabyte, so a part read whole is held to the
    // token bound as well.
    constexpr qint64 most = 1 << 20;
    // A do-while, so a final call with no bytes still tells expat the input has ended; 2.5 MB with
    // last set goes in as 1, 1 and 0.5 MB, only the last piece marked final.
    do {
        const qint64 piece = std::min(size, most);
        const bool end = last && piece == size;
        const XML_Status status = XML_Parse(m_parser, data, int(piece), end ? 1 : 0);
        // Checked before the status: a stored exception is what stopped the parser, so the failing
        // status would only report the stop.
        if (m_error)
            std::rethrow_exception(m_error);
        if (status != XML_STATUS_OK)
            throw PackageError(notWellFormed(XML_ErrorString(XML_GetErrorCode(m_parser))));
        data += piece;
        size -= piece;
        m_fed += piece;
        // m_eventEnd is where the last reported event ended, so more than mostToken bytes fed
        // since then means one token is still open; the final piece is not checked.
        if (!end && m_fed - m_eventEnd > mostToken)
            throw PackageError(QStringLiteral("the part %1 has a tag or comment of more than %2 MB, more than a "
                                              "workbook part has")
                                   .arg(m_partName)
                                   .arg(mostToken >> 20));
    } while (size > 0);
}

QString XmlStream::notWellFormed(const char* what) const
{
    return QStringLiteral("the part %1 is not well-formed XML (line %2, column %3: %4)")
        .arg(m_partName)
        .arg(qulonglong(XML_GetCurrentLineNumber(m_parser)))
        .arg(qulonglong(XML_GetCurrentColumnNumber(m_parser)) + 1)
        .arg(QString::fromUtf8(what));
}

namespace {

constexpr std::string_view xmlPrefix = "xml";
constexpr std::string_view xmlnsPrefix = "xmlns";

// Splits "p:local"; false without a prefix.
bool splitPrefix(const char* name, std::string_view& prefix, std::string_view& local)
{
    // The name is split at its first colon.
    const char* p = name;
    while (*p && *p != ':')
        ++p;
    if (!*p) {
        prefix = std::string_view();
        local = std::string_view(name, size_t(p - name));
        return false;
    }
    prefix = std::string_view(name, size_t(p - name));
    local = std::string_view(p + 1);
    return true;
}

} // namespace

bool XmlStream::declare(const char** attributes)
{
    bool prefixed = false;
    // attributes holds name and value pairs and ends at a null name.
    for (const char** a = attributes; *a; a += 2) {
        std::string_view prefix, local;
        // xmlns:p declares p and any other prefixed attribute only sets the flag; a bare xmlns
        // declares the default, and any other unprefixed attribute is passed over.
        if (splitPrefix(a[0], prefix, local)) {
            if (prefix != xmlnsPrefix) {
                prefixed = true;
                continue;
            }
            prefix = local;
        } else if (local != xmlnsPrefix) {
            continue;
        } else {
            prefix = std::string_view();
        }
        const std::string_view uri(a[1]);
        // An empty URI may only clear the default namespace; a prefix must be bound to one.
        if (!prefix.empty() && uri.empty())
            throw PackageError(notWellFormed("a prefix declared without a namespace"));
        // The xmlns prefix and its namespace may never be bound, and the xml prefix and the XML
        // namespace go only together: the != is true when just one of the two is present.
        if (prefix == xmlnsPrefix || (prefix == xmlPrefix) != (uri == "http://www.w3.org/XML/1998/namespace")
            || uri == "http://www.w3.org/2000/xmlns/")
            throw PackageError(notWellFormed("a reserved prefix or namespace declared"));
        // The latest default declaration is the one in force.
        if (prefix.empty())
            m_defaultBinding = int(m_bindings.size());
        // Each binding records the depth of the element that declared it and whether its URI is
        // ns::main.
        m_bindings.push_back(Binding{std::string(prefix), std::string(uri), uri == ns::main, m_depth});
        // This element becomes the deepest one with bindings, which endHandler checks before
        // calling undeclare.
        m_deepestBinding = m_depth;
    }
    return prefixed;
}

void XmlStream::undeclare()
{
    // The ending element's bindings are always at the back, since deeper ones were popped at their
    // own ends.
    while (!m_bindings.empty() && m_bindings.back().depth == m_depth)
        m_bindings.pop_back();
    m_deepestBinding = m_bindings.empty() ? 0 : m_bindings.back().depth;
    m_defaultBinding = -1;
    // The default in force is the nearest remaining default declaration, found from the back, or
    // -1 when there is none.
    for (int i = int(m_bindings.size()) - 1; i >= 0 && m_defaultBinding < 0; --i) {
        if (m_bindings[size_t(i)].prefix.empty())
            m_defaultBinding = i;
    }
}

bool XmlStream::resolve(const char* name, std::string_view& ns, std::string_view& local) const
{
    std::string_view prefix;
    // An unprefixed name takes the default namespace, or none.
    if (!splitPrefix(name, prefix, local)) {
        ns = m_defaultBinding < 0 ? std::string_view() : m_bindings[size_t(m_defaultBinding)].name();
        return true;
    }
    // The xml prefix is bound without any declaration.
    if (prefix == xmlPrefix) {
        ns = "http://www.w3.org/XML/1998/namespace";
        return true;
    }
    // Searched from the back, so an inner declaration hides an outer one for the same prefix.
    for (auto b = m_bindings.rbegin(); b != m_bindings.rend(); ++b) {
        if (b->prefix == prefix) {
            ns = b->name();
            return true;
        }
    }
    ns = std::string_view();
    return false;
}

bool XmlStream::checkAttributes(const char** attributes) const
{
    // Each prefix bound, and no two names the same once resolved.
    const char** first = nullptr;
    for (const char** a = attributes; *a; a += 2) {
        std::string_view prefix, local;
        // Unprefixed attributes have no namespace and declarations bind rather than name, so
        // neither is compared.
        if (!splitPrefix(a[0], prefix, local) || prefix == xmlnsPrefix)
            continue;
        std::string_view ns;
        if (!resolve(a[0], ns, local))
            return false;
        if (!first)
            first = a;
        for (const char** b = first; b != a; b += 2) {
            std::string_view otherPrefix, otherLocal, otherNs;
            if (!splitPrefix(b[0], otherPrefix, otherLocal) || otherPrefix == xmlnsPrefix)
                continue;
            // This name already resolved on its own earlier pass, so this call cannot fail.
            resolve(b[0], otherNs, otherLocal);
            // For example, a:x and b:x with a and b bound to one URI are the same attribute.
            if (otherNs == ns && otherLocal == local)
                return false;
        }
    }
    return true;
}

void XmlStream::noteEvent()
{
    // Asked for several times by each handler: taken from expat once.
    m_eventOffset = qint64(XML_GetCurrentByteIndex(m_parser));
    m_eventLength = qint64(XML_GetCurrentByteCount(m_parser));
    m_eventEnd = m_eventOffset + m_eventLength;
}

void XmlStream::onText(const char*, int)
{
}

namespace {

// name == text, without measuring text first.
bool sameName(std::string_view name, const char* text)
{
    for (const char c : name) {
        if (*text != c)
            return false;
        ++text;
    }
    // Equal only if text also ends where name does.
    return *text == '\0';
}

} // namespace

const char* XmlStream::attribute(const char** attributes, std::string_view name)
{
    for (const char** a = attributes; *a; a += 2) {
        // Matches the name as written, prefix included.
        if (sameName(name, a[0]))
            return a[1];
    }
    return nullptr;
}

const char* XmlStream::attribute(const char** attributes, std::string_view ns, std::string_view local)
{
    for (const char** a = attributes; *a; a += 2) {
        std::string_view n, l;
        // Compares expanded names, as the expanded mode reports them.
        splitName(a[0], n, l);
        if (n == ns && l == local)
            return a[1];
    }
    return nullptr;
}

void XmlStream::stopWith(std::exception_ptr error)
{
    // Only the first error is kept; later ones are dropped.
    if (!m_error)
        m_error = std::move(error);
    // XML_FALSE stops the parser rather than suspending it, so XML_Parse returns a failing status.
    XML_StopParser(m_parser, XML_FALSE);
}

void XmlStream::startHandler(void* self, const char* name, const char** attributes)
{
    auto* stream = static_cast<XmlStream*>(self);
    // Once an error is held, no more events are handled.
    if (stream->m_error)
        return;
    stream->noteEvent();
    // m_depth counts the open elements; it rises before the check and falls only in endHandler.
    if (++stream->m_depth > mostDepth) {
        stream->stopWith(std::make_exception_ptr(
            PackageError(QStringLiteral("the part %1 nests elements more than %2 deep, deeper than a workbook part")
                             .arg(stream->m_partName)
                             .arg(mostDepth))));
        return;
    }
    try {
        std::string_view ns, local;
        if (stream->m_ownNamespaces) {
            // Prefixed attributes are rare (none on a cell): checked only when there are some.
            const bool prefixed = stream->declare(attributes);
            if (!stream->resolve(name, ns, local))
                throw PackageError(stream->notWellFormed("unbound prefix"));
            if (prefixed && !stream->checkAttributes(attributes))
                throw PackageError(stream->notWellFormed("an attribute with an unbound prefix or given twice"));
        } else {
            splitName(name, ns, local);
        }
        stream->onStart(ns, local, attributes);
    } catch (...) {
        // Any exception, not only PackageError, is stored and rethrown by parse().
        stream->stopWith(std::current_exception());
    }
}

void XmlStream::endHandler(void* self, const char* name)
{
    auto* stream = static_cast<XmlStream*>(self);
    if (stream->m_error)
        return;
    stream->noteEvent();
    try {
        std::string_view ns, local;
        if (stream->m_ownNamespaces) {
            // The end tag is resolved before undeclare, while the bindings its start tag declared
            // are still in force.
            stream->resolve(name, ns, local);
            stream->onEnd(ns, local);
            // Only an element that declared bindings pops them.
            if (stream->m_deepestBinding == stream->m_depth)
                stream->undeclare();
        } else {
            splitName(name, ns, local);
            stream->onEnd(ns, local);
        }
        // Lowered after onEnd, so onEnd sees the same depth as the element's start.
        --stream->m_depth;
    } catch (...) {
        stream->stopWith(std::current_exception());
    }
}

void XmlStream::textHandler(void* self, const char* text, int length)
{
    auto* stream = static_cast<XmlStream*>(self);
    if (stream->m_error)
        return;
    stream->noteEvent();
    try {
        stream->onText(text, length);
    } catch (...) {
        stream->stopWith(std::current_exception());
    }
}

void XmlStream::declarationHandler(void* self, const char*, const char* encoding, int)
{
    auto* stream = static_cast<XmlStream*>(self);
    // A declaration without an encoding passes, as does UTF-8 or UTF8 in any case; any other
    // encoding fails, but only when the edit requires UTF-8.
    if (!stream->m_requireUtf8 || !encoding || qstricmp(encoding, "UTF-8") == 0 || qstricmp(encoding, "UTF8") == 0)
        return;
    stream->stopWith(std::make_exception_ptr(
        PackageError(QStringLiteral("the part %1 is not in UTF-8, which this edit needs").arg(stream->m_partName))));
}

void XmlStream::doctypeHandler(void* self, const char*, const char*, const char*, int)
{
    auto* stream = static_cast<XmlStream*>(self);
    // Any document type declaration ends the parse.
    stream->stopWith(std::make_exception_ptr(
        PackageError(QStringLiteral("the part %1 has a document type declaration, which a workbook part never has")
                         .arg(stream->m_partName))));
}

void XmlStream::entityHandler(void* self, const char*, int, const char*, int, const char*, const char*, const char*,
                              const char*)
{
    auto* stream = static_cast<XmlStream*>(self);
    // Any entity declaration ends the parse.
    stream->stopWith(std::make_exception_ptr(PackageError(
        QStringLiteral("the part %1 declares entities, which a workbook part never does").arg(stream->m_partName))));
}

} // namespace ooxml
