/*
 * Tells what a file holds from at most headSize of its first bytes. of opens the file, makes one
 * read, closes it and hands the bytes to ofContent. ofContent checks container signatures first,
 * then UTF-16 byte-order marks, then leading markup, SYLK and control bytes.
 */
#include "batch/FileFormat.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

FileFormat::Kind FileFormat::of(const QByteArray& path, int* error)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = errno;
        return Kind::Missing;
    }
    QByteArray head(headSize, Qt::Uninitialized);
    ssize_t got = 0;
    do {
        // A single read, retried only on EINTR; a short read leaves fewer bytes to judge by.
        got = ::read(fd, head.data(), size_t(head.size()));
    } while (got < 0 && errno == EINTR);
    // Saved before close(), which may change errno.
    const int readError = errno;
    ::close(fd);
    if (got < 0) {
        if (error)
            *error = readError;
        return Kind::Missing;
    }
    head.truncate(got);
    return ofContent(head);
}

FileFormat::Kind FileFormat::ofContent(const QByteArray& head)
{
    if (head.isEmpty())
        return Kind::Empty;
    if (head.startsWith("PK\x03\x04") || head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")
        || head.startsWith("\x1F\x8B"))
        return Kind::Container;
    // UTF-16 with its byte-order mark: markup when a '<' comes first, text otherwise.
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        // Steps one UTF-16 code unit at a time. The low byte comes first with the FF FE mark and
        // second with FE FF, and i + 1 < size stops before a trailing odd byte.
        for (qsizetype i = 2; i + 1 < head.size(); i += 2) {
            const char c = head.startsWith("\xFF\xFE") ? head.at(i) : head.at(i + 1);
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            return c == '<' ? Kind::Markup : Kind::Text;
        }
        // Whitespace alone, or nothing after the mark, counts as text.
        return Kind::Text;
    }
    // Skips a UTF-8 byte-order mark before looking for '<'.
    qsizetype start = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < head.size()
           && (head.at(start) == ' ' || head.at(start) == '\t' || head.at(start) == '\r' || head.at(start) == '\n'))
        ++start;
    if (start < head.size() && head.at(start) == '<')
        return Kind::Markup;
    // SYLK keeps fonts of its own.
    if (head.mid(start).startsWith("ID;"))
        return Kind::Binary;
    // Any control byte below 0x20 other than tab, newline, carriage return or form feed, NUL
    // included, makes the file binary.
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f')
            return Kind::Binary;
    }
    return Kind::Text;
}
