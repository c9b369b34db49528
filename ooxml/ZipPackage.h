#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <ctime>
#include <functional>
#include <vector>

struct zip;

namespace ooxml {

// A zip package opened for reading. Members are found by name the way the
// package's relationships name them (case-insensitively) and read with bounds
// on their declared size and compression ratio, so a damaged or hostile
// package fails with a PackageError instead of exhausting memory or time.
class ZipPackage
{
public:
    // Refuses what is not a zip package: an encrypted workbook (a compound
    // file), a truncated or damaged archive.
    explicit ZipPackage(const QByteArray& path);
    ~ZipPackage();
    ZipPackage(const ZipPackage&) = delete;
    ZipPackage& operator=(const ZipPackage&) = delete;

    // The member's index, or -1.
    qint64 find(const QString& name) const;
    QString name(qint64 index) const;
    int compressionMethod(qint64 index) const;
    std::time_t modified(qint64 index) const;

    // A member read whole; for the small parts (relationships, workbook, styles).
    QByteArray read(qint64 index) const;
    // A member inflated piece by piece into sink; check runs between pieces
    // and may throw to stop.
    void stream(qint64 index, const std::function<void(const char*, qint64)>& sink,
                const std::function<void()>& check) const;

    // Bounds: a member read whole, a streamed member, and the ratio of a
    // large member's size to its compressed size.
    static constexpr qint64 mostReadWhole = qint64(64) << 20;
    static constexpr qint64 mostStreamed = qint64(8) << 30;
    static constexpr qint64 ratioCheckedFrom = qint64(64) << 20;
    static constexpr qint64 mostRatio = 500;

private:
    qint64 checkedSize(qint64 index, qint64 most) const;

    zip* m_archive = nullptr;
    QHash<QString, qint64> m_byName; // lower-case name → index
    // Members whose data overlap inflate the same bytes many times over, so
    // all reads together are held to the larger of mostStreamed and
    // mostRatio times the package's size.
    qint64 m_readBudget = mostStreamed;
    mutable qint64 m_read = 0; // declared sizes of the members read so far
};

// One member of a package replaced by the contents of a file.
struct MemberReplacement
{
    qint64 index;
    QByteArray filePath; // native bytes
};

// Writes outputPath: the package at inputPath with the given members replaced
// and every other member copied with its compressed bytes. The replaced
// members keep their place, name, time and kind of compression. Removes
// outputPath and throws PackageError (or what check throws) on failure.
void writeEditedPackage(const QByteArray& inputPath, const QByteArray& outputPath, const ZipPackage& original,
                        const std::vector<MemberReplacement>& replacements);

} // namespace ooxml
