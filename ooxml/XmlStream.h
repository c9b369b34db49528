#pragma once

#include <QString>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace ooxml {

namespace ns {
inline constexpr std::string_view main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view package = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view strictPrefix = "http://purl.oclc.org/ooxml/";
inline constexpr std::string_view x14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
inline constexpr std::string_view xm = "http://schemas.microsoft.com/office/excel/2006/main";
} // namespace ns

// An expat parser with namespace processing that reports each event with its
// byte offset and length in the original text. Document type declarations
// are refused, so no entity is ever expanded. A handler's exception stops the
// parser and comes out of parse().
class XmlStream
{
public:
    // How attributes reach onStart. Expanded: an attribute in a namespace is
    // named "namespace\nlocal". AsWritten: names as in the text ("x:r"),
    // namespace declarations included, so only attributes without a prefix
    // are looked up; element names are resolved here rather than by expat,
    // which a part of millions of elements feels.
    enum class Attributes { Expanded, AsWritten };

    explicit XmlStream(QString partName, Attributes attributes = Attributes::Expanded);
    virtual ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Feeds the next piece of the part; last ends it. Throws PackageError for
    // text that is not well-formed, or what a handler threw.
    void parse(const char* data, qint64 size, bool last);
    // Bounds on what expat holds: a token (a tag with its attributes, a
    // comment) is kept whole until its end, and every open element costs
    // memory. Workbook parts are far inside both.
    static constexpr qint64 mostToken = qint64(8) << 20;
    static constexpr int mostDepth = 1000;
    const QString& partName() const { return m_partName; }

protected:
    // Names: the namespace ("" for none) and the local name. attributes are
    // expat's: name, value, name, value, …, null; names of attributes in a
    // namespace are "namespace\nlocal".
    virtual void onStart(std::string_view ns, std::string_view local, const char** attributes) = 0;
    virtual void onEnd(std::string_view ns, std::string_view local) = 0;
    virtual void onText(const char* text, int length);

    // Refuses a part in another encoding than UTF-8, for parts whose bytes
    // are edited.
    void requireUtf8() { m_requireUtf8 = true; }

    // The current event's place in the part's bytes; an empty element's end
    // event has length 0.
    qint64 offset() const { return m_eventOffset; }
    qint64 length() const { return m_eventLength; }

    // The value of an attribute without a namespace, or null.
    static const char* attribute(const char** attributes, std::string_view name);
    // The value of an attribute in a namespace, or null.
    static const char* attribute(const char** attributes, std::string_view ns, std::string_view local);

private:
    static void startHandler(void* self, const char* name, const char** attributes);
    static void endHandler(void* self, const char* name);
    static void textHandler(void* self, const char* text, int length);
    static void declarationHandler(void* self, const char* version, const char* encoding, int standalone);
    static void doctypeHandler(void* self, const char*, const char*, const char*, int);
    static void entityHandler(void* self, const char*, int, const char*, int, const char*, const char*, const char*,
                              const char*);
    void stopWith(std::exception_ptr error);
    void noteEvent();
    QString notWellFormed(const char* what) const;
    // Takes the element's namespace declarations; true when it has other
    // attributes with a prefix.
    bool declare(const char** attributes);
    void undeclare();
    bool resolve(const char* name, std::string_view& ns, std::string_view& local) const;
    bool checkAttributes(const char** attributes) const;

    // A prefix bound by a declaration of the element at depth.
    struct Binding
    {
        std::string prefix; // "" for the default namespace
        std::string uri;
        bool main = false;
        int depth = 0;
        std::string_view name() const { return main ? ns::main : std::string_view(uri); }
    };

    QString m_partName;
    XML_ParserStruct* m_parser;
    std::exception_ptr m_error;
    bool m_requireUtf8 = false;
    bool m_started = false;
    qint64 m_fed = 0; // bytes given to expat
    qint64 m_eventEnd = 0; // where the last reported event ended
    qint64 m_eventOffset = 0;
    qint64 m_eventLength = 0;
    int m_depth = 0;
    bool m_ownNamespaces = false;
    std::vector<Binding> m_bindings;
    int m_deepestBinding = 0; // depth of the last binding's element
    int m_defaultBinding = -1; // the default namespace's, if any
};

// Splits expat's "namespace\nlocal" into its two parts.
void splitName(const char* name, std::string_view& ns, std::string_view& local);

// Whether a namespace from splitName is the main one.
inline bool isMain(std::string_view name)
{
    return (name.data() == ns::main.data() && name.size() == ns::main.size()) || name == ns::main;
}

} // namespace ooxml
