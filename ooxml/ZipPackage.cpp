#include "ooxml/ZipPackage.h"

#include "ooxml/PackageError.h"

#include <zip.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace ooxml {

namespace {

// zlib's own default level; libzip's default is its slowest, which costs
// twice the time for half a per cent of size. libzip keeps a level only with
// a method other than the member's own, hence "default" (deflate) below.
constexpr zip_uint32_t deflateLevel = 6;

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// The first bytes of a file, for telling a compound file from a zip.
QByteArray leadingBytes(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw PackageError(QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    char buffer[8];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? QByteArray(buffer, int(got)) : QByteArray();
}

// Whether a compound file holds an encrypted package: its directory names the
// stream "EncryptedPackage" (in UTF-16).
bool holdsEncryptedPackage(const QByteArray& path)
{
    QByteArray name;
    for (char c : QByteArray("EncryptedPackage"))
        name.append(c).append('\0');
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray window;
    std::vector<char> buffer(1 << 20);
    bool found = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        window = window.right(name.size()) + QByteArray(buffer.data(), int(got));
        if (window.contains(name)) {
            found = true;
            break;
        }
    }
    ::close(fd);
    return found;
}

void copyFile(const QByteArray& from, const QByteArray& to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw PackageError(QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        throw PackageError(QStringLiteral("%1 cannot be written (%2)")
                               .arg(QFile::decodeName(to), QString::fromLocal8Bit(std::strerror(error))));
    }
    char buffer[1 << 16];
    bool ok = true;
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            error = errno;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                error = errno;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        throw PackageError(QStringLiteral("%1 cannot be written (%2)")
                               .arg(QFile::decodeName(to), QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

ZipPackage::ZipPackage(const QByteArray& path)
{
    const QByteArray lead = leadingBytes(path);
    if (lead.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1"))) {
        if (holdsEncryptedPackage(path))
            throw PackageError(QStringLiteral("it is protected with a password (an encrypted workbook)"));
        throw PackageError(QStringLiteral("it is a compound file, such as a workbook in the older binary format, "
                                          "not a zip package"));
    }
    int code = 0;
    m_archive = zip_open(path.constData(), ZIP_RDONLY, &code);
    if (!m_archive) {
        if (code == ZIP_ER_NOZIP)
            throw PackageError(QStringLiteral("it is not a zip package (truncated or damaged)"));
        throw PackageError(QStringLiteral("its zip package cannot be read (%1)").arg(zipErrorText(code)));
    }
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(m_archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (raw)
            m_byName.insert(QString::fromUtf8(raw).toLower(), i);
    }
}

ZipPackage::~ZipPackage()
{
    if (m_archive)
        zip_discard(m_archive);
}

qint64 ZipPackage::find(const QString& name) const
{
    return m_byName.value(name.toLower(), -1);
}

QString ZipPackage::name(qint64 index) const
{
    const char* raw = zip_get_name(m_archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
    return raw ? QString::fromUtf8(raw) : QString();
}

int ZipPackage::compressionMethod(qint64 index) const
{
    zip_stat_t st;
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_METHOD))
        return ZIP_CM_DEFLATE;
    return st.comp_method;
}

std::time_t ZipPackage::modified(qint64 index) const
{
    zip_stat_t st;
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_MTIME))
        return std::time(nullptr);
    return st.mtime;
}

qint64 ZipPackage::checkedSize(qint64 index, qint64 most) const
{
    zip_stat_t st;
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &st) != 0)
        throw PackageError(
            QStringLiteral("the member %1 cannot be read (%2)").arg(name(index), zip_strerror(m_archive)));
    if (st.valid & ZIP_STAT_ENCRYPTION_METHOD && st.encryption_method != ZIP_EM_NONE)
        throw PackageError(QStringLiteral("the member %1 is encrypted").arg(name(index)));
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
        throw PackageError(QStringLiteral("the member %1 does not declare its size").arg(name(index)));
    if (st.size > zip_uint64_t(most))
        throw PackageError(QStringLiteral("the member %1 declares %2 bytes, more than a workbook part can hold (%3)")
                               .arg(name(index))
                               .arg(qulonglong(st.size))
                               .arg(qulonglong(most)));
    if (qint64(st.size) >= ratioCheckedFrom
        && st.size / std::max<zip_uint64_t>(st.comp_size, 1) > zip_uint64_t(mostRatio))
        throw PackageError(QStringLiteral("the member %1 inflates %2 bytes to %3, an absurd compression ratio")
                               .arg(name(index))
                               .arg(qulonglong(st.comp_size))
                               .arg(qulonglong(st.size)));
    return qint64(st.size);
}

QByteArray ZipPackage::read(qint64 index) const
{
    QByteArray data;
    data.reserve(int(checkedSize(index, mostReadWhole)));
    stream(
        index, [&](const char* piece, qint64 size) { data.append(piece, int(size)); }, [] {});
    return data;
}

void ZipPackage::stream(qint64 index, const std::function<void(const char*, qint64)>& sink,
                        const std::function<void()>& check) const
{
    const qint64 declared = checkedSize(index, mostStreamed);
    zip_file_t* file = zip_fopen_index(m_archive, zip_uint64_t(index), 0);
    if (!file) {
        const int code = zip_error_code_zip(zip_get_error(m_archive));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
            throw PackageError(QStringLiteral("the member %1 is encrypted").arg(name(index)));
        throw PackageError(
            QStringLiteral("the member %1 cannot be read (%2)").arg(name(index), zip_strerror(m_archive)));
    }
    struct Closer
    {
        zip_file_t* file;
        ~Closer() { zip_fclose(file); }
    } closer{file};
    std::vector<char> buffer(1 << 18);
    qint64 total = 0;
    for (;;) {
        check();
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0)
            throw PackageError(QStringLiteral("the member %1 is damaged (%2)")
                                   .arg(name(index), QString::fromLocal8Bit(zip_file_strerror(file))));
        if (got == 0)
            break;
        total += got;
        if (total > declared)
            throw PackageError(QStringLiteral("the member %1 holds more than the %2 bytes it declares")
                                   .arg(name(index))
                                   .arg(declared));
        sink(buffer.data(), got);
    }
    if (total != declared)
        throw PackageError(
            QStringLiteral("the member %1 is damaged (%2 of its %3 bytes)").arg(name(index)).arg(total).arg(declared));
}

void writeEditedPackage(const QByteArray& inputPath, const QByteArray& outputPath, const ZipPackage& original,
                        const std::vector<MemberReplacement>& replacements)
{
    zip* archive = nullptr;
    try {
        // Members not replaced are copied raw by zip_close(): compressed bytes,
        // name, times, attributes and extra fields as they were. libzip clears
        // flag bit 3 of each and writes its CRC and sizes into the local header
        // instead of a data descriptor after the data; readers take them from
        // the central directory either way, so the descriptor was redundant.
        copyFile(inputPath, outputPath);
        int code = 0;
        archive = zip_open(outputPath.constData(), 0, &code);
        if (!archive)
            throw PackageError(QStringLiteral("its copy cannot be opened (%1)").arg(zipErrorText(code)));
        for (const MemberReplacement& replacement : replacements) {
            zip_source_t* source = zip_source_file(archive, replacement.filePath.constData(), 0, -1);
            if (!source)
                throw PackageError(QStringLiteral("the new %1 cannot be read (%2)")
                                       .arg(original.name(replacement.index), zip_strerror(archive)));
            const auto index = zip_uint64_t(replacement.index);
            if (zip_file_replace(archive, index, source, 0) != 0) {
                zip_source_free(source);
                throw PackageError(QStringLiteral("the member %1 cannot be replaced (%2)")
                                       .arg(original.name(replacement.index), zip_strerror(archive)));
            }
            const int method
                = original.compressionMethod(replacement.index) == ZIP_CM_STORE ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
            if (zip_set_file_compression(archive, index, method == ZIP_CM_STORE ? method : ZIP_CM_DEFAULT,
                                         method == ZIP_CM_STORE ? 0 : deflateLevel)
                    != 0
                || zip_file_set_mtime(archive, index, original.modified(replacement.index), 0) != 0)
                throw PackageError(QStringLiteral("the member %1 cannot be replaced (%2)")
                                       .arg(original.name(replacement.index), zip_strerror(archive)));
        }
        if (zip_close(archive) != 0)
            throw PackageError(
                QStringLiteral("%1 cannot be written (%2)").arg(QFile::decodeName(outputPath), zip_strerror(archive)));
        archive = nullptr;
    } catch (...) {
        if (archive)
            zip_discard(archive);
        ::unlink(outputPath.constData());
        throw;
    }
}

} // namespace ooxml
