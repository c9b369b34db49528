#pragma once

#include <QString>

// The workbooks the engine tests and the benchmark use, made once per process
// by tests/engine/make_workbooks.py into a temporary folder.
class EngineTestFiles
{
public:
    // The folder holding fresh copies of the workbooks; QFAIL-style callers
    // check isValid(). Copies are made on each call so that a test may change them.
    static QString folder();
    static QString path(const QString& name);
    static QString error();
    // A fresh writable copy of a workbook in its own temporary folder.
    static QString copy(const QString& name, const QString& newName = QString());
    // A fresh writable copy of a workbook committed in tests/data.
    static QString copyFromData(const QString& name);
    static QString python();
    static QString sourceDir();
};
