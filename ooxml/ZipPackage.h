#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <vector>

namespace ooxml {

class PartBuffer;
struct NewMember;

// A zip package opened for reading. Members are found by name the way the
// package's relationships name them (case-insensitively) and read with bounds
// on their declared size and compression ratio, so a damaged or hostile
// package fails with a PackageError instead of exhausting memory or time.
class ZipPackage
{
public:
    // Reads the package from fd, open for reading, which stays the caller's
    // and open while the package is used: every member is read from that one
    // file. Refuses what is not a zip package (an encrypted workbook, a
    // truncated or damaged archive) and members whose names differ only in
    // letter case.
    explicit ZipPackage(int fd);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    int descriptor() const { return m_fd; }
    // The file's size when the package was opened.
    qint64 fileSize() const { return m_fileSize; }

    // The member's index, or -1.
    qint64 find(const QString& name) const;
    QString name(qint64 index) const;
    int compressionMethod(qint64 index) const;
    // Whether the member is stored without compression.
    bool isStored(qint64 index) const;
    // The size the member declares, unchecked; 0 when it declares none.
    qint64 size(qint64 index) const;

    // A member read whole; for the small parts (relationships, workbook, styles).
    QByteArray read(qint64 index) const;
    // A member inflated piece by piece into sink; check runs between pieces
    // and may throw to stop.
    void stream(qint64 index, const std::function<void(const char*, qint64)>& sink,
                const std::function<void()>& check) const;

    // Bounds: a member read whole, a streamed member, and the ratio of a
    // large member's size to its compressed size. Deflate cannot shrink
    // anything by more than about 1032 to 1, so a header declaring more lies;
    // a legal sheet of long repeated text comes close to that.
    static constexpr qint64 mostReadWhole = qint64(64) << 20;
    static constexpr qint64 mostStreamed = qint64(8) << 30;
    static constexpr qint64 ratioCheckedFrom = qint64(64) << 20;
    static constexpr qint64 mostRatio = 1040;

private:
    friend void writeEditedPackage(int output, const ZipPackage& original, const std::vector<NewMember>& members);
    struct Member;

    void readDirectory();
    // Bytes of the file as it was opened, from the end held in memory where
    // they lie there; the count read, or -1.
    qint64 readBytes(char* buffer, qint64 size, qint64 at) const;
    // The bytes at `at` when all of them are held, else null.
    const char* held(qint64 at, qint64 size) const;
    qint64 checkedSize(qint64 index, qint64 most) const;
    qint64 dataPlace(qint64 index) const;
    void inflate(qint64 index, qint64 declared, const std::function<void(const char*, qint64)>& sink,
                 const std::function<void()>& check) const;

    int m_fd;
    qint64 m_fileSize = 0;
    // The file's last bytes, read once: all of a small package, else the
    // end records and usually the central directory.
    QByteArray m_tail;
    qint64 m_tailPlace = 0;
    std::vector<Member> m_members; // in the central directory's order
    QByteArray m_comment; // the package's own comment
    bool m_zip64End = false; // whether the package ends with Zip64 records
    QHash<QString, qint64> m_byName; // lower-case name → index
    // Members whose data overlap inflate the same bytes many times over, so
    // all reads together are held to the larger of mostStreamed and
    // mostRatio times the package's size.
    qint64 m_readBudget = mostStreamed;
    mutable qint64 m_read = 0; // declared sizes of the members read so far
};

// A member of the edited package: the new bytes of a member, or a member
// added after the others.
struct NewMember
{
    qint64 index = -1; // the member replaced; -1 adds one named name
    QString name;
    const PartBuffer* bytes = nullptr;
};

// Writes the original package with the given members replaced or added, and
// every other member copied with its compressed bytes from the file the
// original was read from, to output, an empty file open for writing. The replaced members keep their place, name,
// time and kind of compression. Throws PackageError on failure, when output
// holds anything.
void writeEditedPackage(int output, const ZipPackage& original, const std::vector<NewMember>& members);

} // namespace ooxml
