#include "app/Form1.h"

// Placeholder until the sample files land.
void Form1::PushButton3_Click() {}
#include "folders/SampleFiles.h"

void prepareSamples(SettingsStore&, const QString&) {}
