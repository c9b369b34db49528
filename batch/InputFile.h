#pragma once

#include "batch/FileIdentity.h"

#include <QByteArray>

#include <optional>

// A run's input, open for reading from its first check to the end of its
// edit: what is checked and what is edited are one file, whatever the name
// names meanwhile, and the name is looked up once.
class InputFile
{
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path without waiting on a pipe; false, with errno, when it cannot
    // be opened or asked what it is.
    bool open(const QByteArray& path);
    bool isOpen() const { return m_fd >= 0; }
    // Open for reading, the InputFile's; -1 before open().
    int descriptor() const { return m_fd; }
    // What the file was when it was opened.
    const std::optional<FileIdentity>& read() const { return m_read; }
    // Up to size bytes from its start; false, with errno, when it cannot be read.
    bool head(QByteArray& bytes, int size) const;

private:
    int m_fd = -1;
    std::optional<FileIdentity> m_read;
};
