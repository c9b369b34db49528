/*
 * Converts file-name bytes to text and back without losing any byte, and renders them for display.
 * sequenceLength checks one strict UTF-8 sequence and drives all three conversions. fromBytes
 * decodes valid sequences and maps each other byte b to U+DC00 + b. toBytes finds those unpaired
 * units again and writes b back, and shown escapes whatever is not printable UTF-8.
 */
#include "base/FileName.h"

namespace {

// The length of the UTF-8 sequence at s, or 0 when the byte there starts none
// (overlong forms and encoded surrogates are not UTF-8 either).
int sequenceLength(const unsigned char* s, qsizetype left)
{
    const unsigned lead = s[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // The lead byte's top bits give the length and its remaining bits start the code point; least
    // is the smallest value that needs that length.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the array is refused.
    if (left < length)
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[k] & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 decoding to 0 below 0x80, values past U+10FFFF, and
    // encoded surrogates such as ED A0 80 for U+D800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool isEscapedByte(char16_t unit)
{
    // Only bytes 0x80 to 0xFF can be escaped, because every byte below 0x80 is a one-byte
    // sequence.
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

} // namespace

bool FileName::isText(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = sequenceLength(s + i, bytes.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QString FileName::fromBytes(const QByteArray& bytes)
{
    // Nearly every name is UTF-8 throughout: decoded in one piece.
    if (!bytes.isEmpty() && isText(bytes))
        return QString::fromUtf8(bytes);
    QString text;
    text.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = sequenceLength(s + i, bytes.size() - i);
        if (length == 0) {
            // A stray Latin-1 byte 0xE9 becomes U+DCE9.
            text.append(QChar(char16_t(0xDC00 + s[i])));
            ++i;
        } else {
            text.append(QString::fromUtf8(bytes.constData() + i, length));
            i += length;
        }
    }
    return text;
}

QByteArray FileName::toBytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            bytes.append(QStringView(text).mid(runStart, end - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // A low surrogate that does not end a pair is one of our bytes.
        const bool paired = i > 0 && QChar::isHighSurrogate(text.at(i - 1).unicode());
        // U+DCE9 becomes the byte 0xE9 again; the text before it is first written out as UTF-8.
        if (isEscapedByte(unit) && !paired) {
            flush(i);
            bytes.append(char(unit - 0xDC00));
            runStart = i + 1;
        }
    }
    flush(text.size());
    return bytes;
}

namespace {

// UTF-8 without control characters or backslashes: shown as it is.
bool showsAsItIs(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        // Printable ASCII other than the backslash passes without a full sequence check.
        if (s[i] >= 0x20 && s[i] < 0x7F && s[i] != '\\') {
            ++i;
            continue;
        }
        const int length = sequenceLength(s + i, bytes.size() - i);
        // A length below two means a control character, a backslash or a byte outside UTF-8; C2 80
        // to C2 9F are the C1 controls.
        if (length < 2 || (length == 2 && s[i] == 0xC2 && s[i + 1] < 0xA0))
            return false;
        i += length;
    }
    return true;
}

} // namespace

QString FileName::shown(const QByteArray& bytes)
{
    if (!bytes.isEmpty() && showsAsItIs(bytes))
        return QString::fromUtf8(bytes);
    const auto escaped = [](unsigned char byte) {
        // A byte 0x0A is shown as \x0A, always two uppercase hex digits.
        return QLatin1String("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    };
    QString text;
    text.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = sequenceLength(s + i, bytes.size() - i);
        if (length == 0 || s[i] < 0x20 || s[i] == 0x7F) {
            text.append(escaped(s[i]));
            ++i;
        } else if (length == 2 && s[i] == 0xC2 && s[i + 1] < 0xA0) {
            // A C1 control character, U+0080 to U+009F.
            text.append(escaped(s[i]) + escaped(s[i + 1]));
            i += 2;
        } else if (s[i] == '\\') {
            text.append(QLatin1String("\\\\"));
            ++i;
        } else {
            text.append(QString::fromUtf8(bytes.constData() + i, length));
            i += length;
        }
    }
    return text;
}
