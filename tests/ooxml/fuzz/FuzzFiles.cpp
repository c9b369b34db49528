/*
 * Gives a fuzzing process one scratch folder, writes each input there as book.xlsx, runs the font
 * edit from it into edited.xlsx, and aborts on outcomes the edit should never have. folder() is
 * created on first use, and input() and output() are fixed paths inside it. An exit handler
 * removes both files and then the folder. writeInput() or writePackage() fills the input, then
 * editInput() compares whether an output appeared with whether the outcome was Changed.
 */
#include "FuzzFiles.h"

#include "ooxml/NativeEdit.h"

#include "base/Failure.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace FuzzFiles {

namespace {

const QByteArray& folder()
{
    // The lambda runs once per process, so every input reuses the same folder.
    static const QByteArray path = [] {
        // Memory-backed when the machine has it: a file per input adds up.
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        QByteArray pattern = QByteArray(base) + "/fontvane-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        const QByteArray made = pattern;
        // Files go before the folder, because rmdir removes only an empty folder.
        std::atexit([] {
            ::unlink(input().constData());
            ::unlink(output().constData());
            ::rmdir(folder().constData());
        });
        return made;
    }();
    return path;
}

// Aborting makes the fuzzer record the input as a crash.
[[noreturn]] void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "fuzz: %s %s\n", what, detail.toLocal8Bit().constData());
    std::abort();
}

} // namespace

const QByteArray& input()
{
    static const QByteArray path = folder() + "/book.xlsx";
    return path;
}

const QByteArray& output()
{
    static const QByteArray path = folder() + "/edited.xlsx";
    return path;
}

void writeInput(const char* data, size_t size)
{
    const int fd = ::open(input().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("cannot write the input");
    // Loops because write may accept fewer bytes than asked.
    for (size_t done = 0; done < size;) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put <= 0)
            fail("cannot write the input");
        done += size_t(put);
    }
    ::close(fd);
}

void writePackage(const QList<QPair<const char*, QByteArray>>& members)
{
    int error = 0;
    zip_t* archive = zip_open(input().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        fail("cannot create the package");
    for (const auto& [name, bytes] : members) {
        // libzip takes the copy and frees it; it keeps no empty buffer, so none is made.
        void* copy = nullptr;
        if (!bytes.isEmpty()) {
            copy = std::malloc(size_t(bytes.size()));
            std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
        }
        zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(bytes.size()), copy ? 1 : 0);
        const zip_int64_t index = source ? zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) : -1;
        // Every member is stored, so the edit sees member bytes exactly as given.
        if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0)
            fail("cannot build the package");
    }
    if (zip_close(archive) != 0)
        fail("cannot write the package");
}

QByteArray relationships(const QList<QList<QByteArray>>& each)
{
    static const QByteArray type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    QByteArray out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const QList<QByteArray>& r : each)
        out += "<Relationship Id=\"" + r.value(0) + "\" Type=\"" + type + r.value(1) + "\" Target=\"" + r.value(2)
            + "\"/>";
    return out + "</Relationships>";
}

void editInput(bool activeSheet)
{
    ooxml::FontEdit edit;
    edit.name = QStringLiteral("Liberation Serif");
    edit.size = 13;
    edit.color = 0x563412;
    ::unlink(output().constData());
    const ooxml::EditScope scope = activeSheet ? ooxml::EditScope::ActiveSheet : ooxml::EditScope::Workbook;
    bool changed = false;
    try {
        changed = ooxml::editFonts(input(), output(), edit, scope).status == ooxml::EditOutcome::Status::Changed;
    } catch (const Failure& failure) {
        // A Failure is accepted only when its description names the input file.
        if (!failure.description().contains(QLatin1String("book.xlsx")))
            fail("a failure that does not name the file:", failure.description());
    }
    // Anything else thrown ends the process as an uncaught exception: a finding.
    const bool written = ::access(output().constData(), F_OK) == 0;
    // The edit must write a file exactly when it reports Changed.
    if (written != changed)
        fail(written ? "an output without a Changed outcome" : "a Changed outcome without an output");
    ::unlink(output().constData());
}

} // namespace FuzzFiles
