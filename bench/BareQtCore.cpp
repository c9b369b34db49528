// Starts Qt and ends: the benchmark's floor for a program's start.
#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return 0;
}
