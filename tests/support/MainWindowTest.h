#pragma once

#include "FakeSpreadsheet.h"
#include "TestServices.h"

#include "app/Form1.h"

#include <QObject>

#include <memory>

// The base of tests that drive the main window: fresh scripted services and a
// fresh window for every test function. Call the set-up from init() and
// tearDownWindow() from cleanup().
class MainWindowTest : public QObject
{
protected:
    // New doubles for every service; with a fake office when asked.
    void setUpServices(bool fakeOffice = false)
    {
        m_services = std::make_unique<TestServices>();
        if (fakeOffice) {
            m_backend = std::make_unique<fake::FakeBackend>();
            m_services->spreadsheet = m_backend.get();
        }
    }

    // A window over the current services, created now.
    Form1& createWindow()
    {
        m_form = std::make_unique<Form1>(m_services->services());
        return *m_form;
    }

    Form1& setUpWindow(bool fakeOffice = false)
    {
        setUpServices(fakeOffice);
        return createWindow();
    }

    // The window first: it holds pointers to the services.
    void tearDownWindow()
    {
        m_form.reset();
        m_backend.reset();
        m_services.reset();
    }

    std::unique_ptr<TestServices> m_services;
    std::unique_ptr<fake::FakeBackend> m_backend;
    std::unique_ptr<Form1> m_form;
};
