// A client of the Calc back-end for the lifecycle tests, run as a child so that
// the test can kill it: calc_instance_driver <cache folder> <visible workbook|-> <hidden workbook>...
// Opens each hidden workbook in an instance of its own, the visible one in a
// shown instance, starts one more instance ahead, reports and waits to be killed
// (with DRIVER_END_INSTANCES not empty, it ends its instances first).
#include "engine/calc/CalcBackend.h"
#include "engine/calc/PrivateFolders.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace engine;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: calc_instance_driver <cache folder> <visible workbook|-> <hidden workbook>...\n");
        return 2;
    }
    try {
        calc::CalcBackend::Options options;
        options.headless = true;
        options.cacheFolder = QString::fromLocal8Bit(argv[1]);
        calc::CalcBackend backend(options);
        std::vector<std::unique_ptr<Application>> applications;
        for (int i = 3; i < argc; ++i) {
            applications.push_back(backend.createApplication());
            applications.back()->openWorkbook(QString::fromLocal8Bit(argv[i]));
            std::printf("hidden %lld\n", static_cast<long long>(calc::CalcBackend::processId(*applications.back())));
        }
        if (QByteArray(argv[2]) != "-") {
            applications.push_back(backend.createApplication());
            applications.back()->openWorkbook(QString::fromLocal8Bit(argv[2]));
            applications.back()->setVisible(true);
            std::printf("visible %lld\n", static_cast<long long>(calc::CalcBackend::processId(*applications.back())));
        }
        backend.prepareApplication(QString());
        std::printf("sockets %s\nready\n", qPrintable(calc::PrivateFolders::socketFolder()));
        std::fflush(stdout);
        if (!qEnvironmentVariableIsEmpty("DRIVER_END_INSTANCES")) {
            // Ends its instances itself, and lives on.
            applications.clear();
            backend.discardPrepared();
            std::printf("ended\n");
            std::fflush(stdout);
        }
        for (;;)
            ::pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "driver: %s\n", e.what());
        return 1;
    }
}
