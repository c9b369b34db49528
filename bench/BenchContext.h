#pragma once

#include "engine/calc/CalcBackend.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// What the figures share: the workbooks made for the run and the back-end.
class BenchContext
{
public:
    BenchContext();

    bool isValid() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    // A fresh copy of a bench workbook, so that every figure starts from the same file.
    // Workbooks other than the two made at the start are made on first use.
    QString copy(const QString& name);
    engine::calc::CalcBackend& backend() { return *m_backend; }

private:
    bool make(const QStringList& names);

    QTemporaryDir m_folder;
    std::unique_ptr<engine::calc::CalcBackend> m_backend;
    QString m_error;
    int m_copies = 0;
};
