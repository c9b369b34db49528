#include "ooxml/ZipPackage.h"

#include "ooxml/PackageError.h"
#include "ooxml/PartBuffer.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ooxml {

namespace {

// zlib's own default level; libzip's default is its slowest, which costs
// twice the time for half a per cent of size. libzip keeps a level only with
// a method other than the member's own, hence "default" (deflate) below.
constexpr zip_uint32_t deflateLevel = 6;

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// pread() to the end of buffer or of the file; the count, or -1.
ssize_t readAt(int fd, char* buffer, size_t size, qint64 at)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done, off_t(at + qint64(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += size_t(got);
    }
    return ssize_t(done);
}

// Whether a compound file holds an encrypted package: its directory names the
// stream "EncryptedPackage" (in UTF-16).
bool holdsEncryptedPackage(int fd)
{
    QByteArray name;
    for (char c : QByteArray("EncryptedPackage"))
        name.append(c).append('\0');
    QByteArray window;
    std::vector<char> buffer(1 << 20);
    for (qint64 at = 0;;) {
        const ssize_t got = readAt(fd, buffer.data(), buffer.size(), at);
        if (got <= 0)
            return false;
        at += got;
        window = window.right(name.size()) + QByteArray(buffer.data(), int(got));
        if (window.contains(name))
            return true;
    }
}

// The package as zip_close() sees it: read from the original, written to our
// output file, so that the members not replaced go from one to the other
// with their compressed bytes and nothing is written beside the original.
class RewrittenPackage
{
public:
    RewrittenPackage(int input, qint64 inputSize, int output)
        : m_input(input)
        , m_inputSize(inputSize)
        , m_output(output)
    {
        zip_error_init(&m_error);
    }
    ~RewrittenPackage() { zip_error_fini(&m_error); }

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<RewrittenPackage*>(self)->run(data, length, command);
    }

private:
    zip_int64_t fail(int zipError, int systemError = 0)
    {
        zip_error_set(&m_error, zipError, systemError);
        return -1;
    }

    bool flush()
    {
        for (size_t done = 0; done < m_buffer.size();) {
            const ssize_t put
                = ::pwrite(m_output, m_buffer.data() + done, m_buffer.size() - done, off_t(m_bufferAt + qint64(done)));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += size_t(put);
        }
        m_bufferAt += qint64(m_buffer.size());
        m_buffer.clear();
        return true;
    }

    zip_int64_t run(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            m_readAt = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const ssize_t got = ::pread(m_input, data, size_t(length), off_t(m_readAt));
            if (got < 0)
                return fail(ZIP_ER_READ, errno);
            m_readAt += got;
            return got;
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = zip_uint64_t(m_inputSize);
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t at = zip_source_seek_compute_offset(zip_uint64_t(m_readAt), zip_uint64_t(m_inputSize),
                                                                  data, length, &m_error);
            if (at < 0)
                return -1;
            m_readAt = at;
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return m_readAt;
        case ZIP_SOURCE_BEGIN_WRITE:
            m_writeAt = m_written = m_bufferAt = 0;
            m_buffer.clear();
            m_buffer.reserve(bufferSize);
            return 0;
        case ZIP_SOURCE_WRITE: {
            if (m_writeAt != m_bufferAt + qint64(m_buffer.size())) {
                if (!flush())
                    return fail(ZIP_ER_WRITE, errno);
                m_bufferAt = m_writeAt;
            }
            const auto* bytes = static_cast<const char*>(data);
            m_buffer.insert(m_buffer.end(), bytes, bytes + length);
            m_writeAt += qint64(length);
            m_written = std::max(m_written, m_writeAt);
            if (m_buffer.size() >= bufferSize && !flush())
                return fail(ZIP_ER_WRITE, errno);
            return zip_int64_t(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t at = zip_source_seek_compute_offset(zip_uint64_t(m_writeAt), zip_uint64_t(m_written),
                                                                  data, length, &m_error);
            if (at < 0)
                return -1;
            m_writeAt = at;
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return m_writeAt;
        case ZIP_SOURCE_COMMIT_WRITE:
            return flush() ? 0 : fail(ZIP_ER_WRITE, errno);
        case ZIP_SOURCE_ROLLBACK_WRITE:
            m_buffer.clear();
            return ::ftruncate(m_output, 0) == 0 ? 0 : fail(ZIP_ER_WRITE, errno);
        case ZIP_SOURCE_REMOVE:
            return fail(ZIP_ER_OPNOTSUPP); // an edit never empties a package
        case ZIP_SOURCE_ACCEPT_EMPTY:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE,
                ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_SUPPORTS, -1);
        default:
            return fail(ZIP_ER_OPNOTSUPP);
        }
    }

    static constexpr size_t bufferSize = 1 << 18;

    int m_input;
    qint64 m_inputSize;
    int m_output;
    qint64 m_readAt = 0;
    qint64 m_writeAt = 0;
    qint64 m_written = 0;
    std::vector<char> m_buffer; // bytes from m_bufferAt, not written yet
    qint64 m_bufferAt = 0;
    zip_error_t m_error;
};

// A read-only libzip source over bytes that can be read at any offset; the
// subclass reads and describes them.
class ReadAtSource
{
public:
    ReadAtSource() { zip_error_init(&m_error); }
    virtual ~ReadAtSource() { zip_error_fini(&m_error); }
    ReadAtSource(const ReadAtSource&) = delete;
    ReadAtSource& operator=(const ReadAtSource&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<ReadAtSource*>(self)->run(data, length, command);
    }

protected:
    // Bytes read at `at`, or -1 with errno set.
    virtual qint64 readAt(qint64 at, char* data, qint64 length) = 0;
    // Fills in what libzip may know before reading: at least the size.
    virtual void describe(zip_stat_t& st) const = 0;
    // The size for seeking; a source without one is read front to back only.
    virtual std::optional<qint64> seekableSize() const { return std::nullopt; }

private:
    zip_int64_t run(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            m_at = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const qint64 got = readAt(m_at, static_cast<char*>(data), qint64(length));
            if (got < 0) {
                zip_error_set(&m_error, ZIP_ER_READ, errno);
                return -1;
            }
            m_at += got;
            return got;
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            describe(*st);
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t at = zip_source_seek_compute_offset(zip_uint64_t(m_at), zip_uint64_t(*seekableSize()),
                                                                  data, length, &m_error);
            if (at < 0)
                return -1;
            m_at = at;
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return m_at;
        case ZIP_SOURCE_SUPPORTS:
            if (seekableSize())
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    qint64 m_at = 0;
    zip_error_t m_error;
};

// A new member's stored bytes for libzip, read from its PartBuffer: deflated
// already, so that libzip copies them as they are.
class NewMemberSource : public ReadAtSource
{
public:
    explicit NewMemberSource(const PartBuffer& bytes)
        : m_bytes(bytes)
    {
    }

private:
    qint64 readAt(qint64 at, char* data, qint64 length) override { return m_bytes.readAt(at, data, length); }

    void describe(zip_stat_t& st) const override
    {
        st.size = zip_uint64_t(m_bytes.size());
        st.valid |= ZIP_STAT_SIZE;
        if (m_bytes.deflated()) {
            st.comp_size = zip_uint64_t(m_bytes.storedSize());
            st.comp_method = ZIP_CM_DEFLATE;
            st.crc = m_bytes.crc();
            st.valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        }
    }

    const PartBuffer& m_bytes;
};

} // namespace

// The package file for libzip to read, through the descriptor the package was
// opened with: every read is of that one file, whatever its name names later.
class DescriptorSource : public ReadAtSource
{
public:
    DescriptorSource(int fd, qint64 size)
        : m_fd(fd)
        , m_size(size)
    {
    }

private:
    qint64 readAt(qint64 at, char* data, qint64 length) override
    {
        // Never past the size it had when opened: a file cut or grown meanwhile reads as damaged.
        const size_t wanted = size_t(std::min<qint64>(length, std::max<qint64>(m_size - at, 0)));
        return ooxml::readAt(m_fd, data, wanted, at);
    }

    void describe(zip_stat_t& st) const override
    {
        st.size = zip_uint64_t(m_size);
        st.valid |= ZIP_STAT_SIZE;
    }

    std::optional<qint64> seekableSize() const override { return m_size; }

    int m_fd;
    qint64 m_size;
};

ZipPackage::ZipPackage(int fd)
    : m_fd(fd)
{
    struct stat file;
    if (::fstat(fd, &file) != 0)
        throw PackageError(QStringLiteral("it cannot be read (%1)").arg(systemErrorText(errno)));
    m_fileSize = qint64(file.st_size);
    char lead[8];
    if (readAt(fd, lead, sizeof lead, 0) == ssize_t(sizeof lead)
        && QByteArray(lead, sizeof lead) == QByteArray::fromHex("d0cf11e0a1b11ae1")) {
        if (holdsEncryptedPackage(fd))
            throw PackageError(QStringLiteral("it is protected with a password (an encrypted workbook)"),
                               PackageError::Kind::Verdict);
        throw PackageError(QStringLiteral("it is a compound file, such as a workbook in the older binary format, "
                                          "not a zip package"));
    }
    // libzip takes an empty source for a new, empty archive.
    if (m_fileSize == 0)
        throw PackageError(QStringLiteral("it is not a zip package (truncated or damaged)"));
    m_source = std::make_unique<DescriptorSource>(fd, m_fileSize);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(DescriptorSource::callback, m_source.get(), &error);
    m_archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!m_archive) {
        if (source)
            zip_source_free(source);
        const bool notZip = zip_error_code_zip(&error) == ZIP_ER_NOZIP;
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        if (notZip)
            throw PackageError(QStringLiteral("it is not a zip package (truncated or damaged)"));
        throw PackageError(QStringLiteral("its zip package cannot be read (%1)").arg(text));
    }
    zip_error_fini(&error);
    m_readBudget = std::max(mostStreamed, mostRatio * m_fileSize);
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(m_archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        const QString name = QString::fromUtf8(raw);
        // Part names are compared without regard to case: of two members
        // that differ only in case one reader takes one and another the other.
        const QString key = name.toLower();
        const auto at = m_byName.constFind(key);
        if (at == m_byName.cend()) {
            m_byName.insert(key, i);
        } else if (!name.endsWith(QLatin1Char('/'))) {
            const QString first = this->name(at.value());
            zip_discard(m_archive);
            m_archive = nullptr;
            if (first == name)
                throw PackageError(
                    QStringLiteral("it holds two members named %1, which is not a valid package").arg(name),
                    PackageError::Kind::Verdict);
            throw PackageError(QStringLiteral("it holds two members whose names differ only in letter case, %1 and "
                                              "%2, which is not a valid package: which one a program reads varies")
                                   .arg(first, name),
                               PackageError::Kind::Verdict);
        }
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

bool ZipPackage::isStored(qint64 index) const
{
    return compressionMethod(index) == ZIP_CM_STORE;
}

std::time_t ZipPackage::modified(qint64 index) const
{
    zip_stat_t st;
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_MTIME))
        return std::time(nullptr);
    return st.mtime;
}

qint64 ZipPackage::size(qint64 index) const
{
    zip_stat_t st;
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return 0;
    return qint64(st.size);
}

qint64 ZipPackage::checkedSize(qint64 index, qint64 most) const
{
    zip_stat_t st;
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &st) != 0)
        throw PackageError(
            QStringLiteral("the member %1 cannot be read (%2)").arg(name(index), zip_strerror(m_archive)));
    if (st.valid & ZIP_STAT_ENCRYPTION_METHOD && st.encryption_method != ZIP_EM_NONE)
        throw PackageError(QStringLiteral("the member %1 is encrypted").arg(name(index)), PackageError::Kind::Verdict);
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
    m_read += qint64(st.size);
    if (m_read > m_readBudget)
        throw PackageError(QStringLiteral("its members inflate to more than %1 bytes in all, an absurd ratio to the "
                                          "package's size")
                               .arg(m_readBudget));
    return qint64(st.size);
}

QByteArray ZipPackage::read(qint64 index) const
{
    const qint64 declared = checkedSize(index, mostReadWhole);
    QByteArray data;
    data.reserve(int(declared));
    inflate(
        index, declared, [&](const char* piece, qint64 size) { data.append(piece, int(size)); }, [] {});
    return data;
}

void ZipPackage::stream(qint64 index, const std::function<void(const char*, qint64)>& sink,
                        const std::function<void()>& check) const
{
    inflate(index, checkedSize(index, mostStreamed), sink, check);
}

void ZipPackage::inflate(qint64 index, qint64 declared, const std::function<void(const char*, qint64)>& sink,
                         const std::function<void()>& check) const
{
    zip_file_t* file = zip_fopen_index(m_archive, zip_uint64_t(index), 0);
    if (!file) {
        const int code = zip_error_code_zip(zip_get_error(m_archive));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
            throw PackageError(QStringLiteral("the member %1 is encrypted").arg(name(index)),
                               PackageError::Kind::Verdict);
        throw PackageError(
            QStringLiteral("the member %1 cannot be read (%2)").arg(name(index), zip_strerror(m_archive)));
    }
    struct Closer
    {
        zip_file_t* file;
        ~Closer() { zip_fclose(file); }
    } closer{file};
    // Not zero-filled, and no larger than the member: most parts are small.
    const size_t bufferSize = size_t(std::clamp<qint64>(declared + 1, 1, 1 << 18));
    const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    qint64 total = 0;
    for (;;) {
        check();
        const zip_int64_t got = zip_fread(file, buffer.get(), bufferSize);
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
        sink(buffer.get(), got);
    }
    if (total != declared)
        throw PackageError(
            QStringLiteral("the member %1 is damaged (%2 of its %3 bytes)").arg(name(index)).arg(total).arg(declared));
}

void writeEditedPackage(int output, const ZipPackage& original, const std::vector<NewMember>& members)
{
    // The members are copied from the file the original was read from, at the
    // places that reading found them.
    RewrittenPackage package(original.descriptor(), original.fileSize(), output);
    std::vector<std::unique_ptr<NewMemberSource>> sources;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(RewrittenPackage::callback, &package, &error);
    zip* archive = source ? zip_open_from_source(source, 0, &error) : nullptr;
    if (!archive) {
        if (source)
            zip_source_free(source);
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw PackageError(QStringLiteral("its zip package cannot be read again (%1)").arg(text));
    }
    zip_error_fini(&error);
    try {
        // Members not replaced are copied raw by zip_close(): compressed bytes,
        // name, times, attributes and extra fields as they were. libzip clears
        // flag bit 3 of each and writes its CRC and sizes into the local header
        // instead of a data descriptor after the data; readers take them from
        // the central directory either way, so the descriptor was redundant.
        // It also clears flag bit 11 (UTF-8 name) of a name in ASCII, which
        // reads the same in either encoding.
        for (const NewMember& member : members) {
            const QString name = member.index >= 0 ? original.name(member.index) : member.name;
            const bool stored = !member.bytes->deflated();
            sources.push_back(std::make_unique<NewMemberSource>(*member.bytes));
            zip_source_t* bytes = zip_source_function(archive, NewMemberSource::callback, sources.back().get());
            if (!bytes)
                throw PackageError(QStringLiteral("the new %1 cannot be read (%2)").arg(name, zip_strerror(archive)));
            zip_int64_t index = member.index;
            if (member.index >= 0) {
                if (zip_file_replace(archive, zip_uint64_t(member.index), bytes, 0) != 0)
                    index = -1;
            } else {
                index = zip_file_add(archive, member.name.toUtf8().constData(), bytes, ZIP_FL_ENC_UTF_8);
            }
            if (index < 0) {
                zip_source_free(bytes);
                throw PackageError(
                    QStringLiteral("the member %1 cannot be written (%2)").arg(name, zip_strerror(archive)));
            }
            const std::time_t time = member.index >= 0 ? original.modified(member.index) : std::time(nullptr);
            if (zip_set_file_compression(archive, zip_uint64_t(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFAULT,
                                         stored ? 0 : deflateLevel)
                    != 0
                || zip_file_set_mtime(archive, zip_uint64_t(index), time, 0) != 0)
                throw PackageError(
                    QStringLiteral("the member %1 cannot be written (%2)").arg(name, zip_strerror(archive)));
        }
        if (zip_close(archive) != 0)
            throw PackageError(QStringLiteral("it cannot be written (%1)").arg(zip_strerror(archive)));
    } catch (...) {
        zip_discard(archive);
        throw;
    }
}

} // namespace ooxml
